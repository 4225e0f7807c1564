// Worker-side texture uploads through GL contexts that share objects with
// the window's context. Each worker gets its own context, made on the main
// thread and made current on the worker; an upload waits on a fence before
// the texture is handed over, so the main context never draws a texture
// whose pixels are still in flight. Names are deleted only on the main
// thread: releases from any thread queue them.
#include "app/gl_preview_upload.h"
#include "platform/platform.h"

#include <epoxy/gl.h>

#include <fmt/format.h>
#include <algorithm>

#include <string_view>

namespace {

using app::GlPreviewUploads;

constexpr char const* TEXTURE_LABEL = "quorvel_import_preview";
constexpr GLuint64 FENCE_TIMEOUT_NS = 10'000'000'000;

// Rows per upload call: a texture upload holds the driver's lock on the
// textures shared with the window's context for the whole call, so large
// previews go up in strips of about this many bytes and the window's frame
// waits for one strip at most.
constexpr std::size_t STRIP_BYTES = 256 * 1024;

uint32_t strip_rows(uint32_t width) {
    return uint32_t(std::max<std::size_t>(1, STRIP_BYTES / (std::size_t(width) * 4)));
}

class ReleasedNames {
public:
    void push(GLuint name) {
        std::lock_guard lock(mutex_);
        names_.push_back(name);
    }
    std::vector<GLuint> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(names_, {});
    }

private:
    std::mutex mutex_;
    std::vector<GLuint> names_;
};

class GlWorkerContext final : public WorkerGpuContext {
public:
    // `own_surface`, when present, is the hidden window the context is made
    // current on and is destroyed with it.
    GlWorkerContext(SDL_Window* window, SDL_GLContext context, std::shared_ptr<ReleasedNames> released,
                    SDL_Window* own_surface)
        : window_(window), context_(context), released_(std::move(released)), own_surface_(own_surface) {}
    // Destroyed on the main thread after the worker let go of the context.
    ~GlWorkerContext() override {
        SDL_GL_DeleteContext(context_);
        if (own_surface_) SDL_DestroyWindow(own_surface_);
    }

    bool attach_to_current_thread() override {
        attached_ = SDL_GL_MakeCurrent(window_, context_) == 0;
        labels_ = attached_ && (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"));
        return attached_;
    }

    // The worker thread ends after this. SDL keeps the current context (and
    // its error text) in thread-local storage that it frees by itself only
    // on threads it started, so a worker releases it here.
    void detach_from_current_thread() override {
        if (attached_) SDL_GL_MakeCurrent(window_, nullptr);
        attached_ = false;
        SDL_TLSCleanup();
    }

    Result<std::shared_ptr<PreviewTexture const>> upload_rgba(std::span<uint8_t const> rgba, uint32_t width,
                                                              uint32_t height) override {
        if (!attached_) return std::shared_ptr<PreviewTexture const>();
        GLint max_side = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
        if (width == 0 || height == 0 || width > uint32_t(max_side) || height > uint32_t(max_side))
            return fail(fmt::format("failed to upload preview texture: {}x{} exceeds the GPU limit", width, height));
        while (glGetError() != GL_NO_ERROR) {}
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        if (labels_) glObjectLabel(GL_TEXTURE, name, -1, TEXTURE_LABEL);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        uint32_t const rows = strip_rows(width);
        for (uint32_t top = 0; top < height; top += rows) {
            uint32_t const count = std::min(rows, height - top);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, GLint(top), GLsizei(width), GLsizei(count), GL_RGBA, GL_UNSIGNED_BYTE,
                            rgba.data() + std::size_t(top) * width * 4);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        GLenum const error = glGetError();
        GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        GLenum const waited = fence ? glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, FENCE_TIMEOUT_NS)
                                    : GLenum(GL_WAIT_FAILED);
        if (fence) glDeleteSync(fence);
        if (error != GL_NO_ERROR || waited == GL_WAIT_FAILED || waited == GL_TIMEOUT_EXPIRED) {
            glDeleteTextures(1, &name);
            return fail(fmt::format("failed to upload preview texture: GL error 0x{:04x}", unsigned(error)));
        }
        auto texture = std::make_shared<PreviewTexture>();
        texture->texture_id = name;
        texture->width = width;
        texture->height = height;
        texture->release = [released = released_](uint64_t id) { released->push(GLuint(id)); };
        return std::shared_ptr<PreviewTexture const>(std::move(texture));
    }

private:
    SDL_Window* window_;
    SDL_GLContext context_;
    std::shared_ptr<ReleasedNames> released_;
    SDL_Window* own_surface_;
    bool attached_ { false };
    bool labels_ { false };
};

class SdlGlPreviewUploads final : public GlPreviewUploads {
public:
    SdlGlPreviewUploads(SDL_Window* window, SDL_GLContext main_context)
        : window_(window), main_context_(main_context), released_(std::make_shared<ReleasedNames>()) {}

    GpuContextFactory factory() override {
        return [window = window_, main = main_context_, released = released_]() -> std::unique_ptr<WorkerGpuContext> {
            // A worker's context draws nothing, but a context current on the
            // window shares its framebuffer: every flush of the worker would
            // then go through the window's back buffer and the rasterizer the
            // frame waits for. A hidden 1×1 window of its own avoids that;
            // without one the worker uses the window's.
            SDL_Window* surface = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            auto context = hobrel::create_shared_gl_context(window, main);
            if (!context) {
                if (surface) SDL_DestroyWindow(surface);
                return nullptr;
            }
            return std::make_unique<GlWorkerContext>(surface ? surface : window, *context, released, surface);
        };
    }

    void release_texture(uint64_t name) override { released_->push(GLuint(name)); }

    void delete_released_textures() override {
        auto names = released_->take();
        if (!names.empty()) glDeleteTextures(GLsizei(names.size()), names.data());
    }

private:
    SDL_Window* window_;
    SDL_GLContext main_context_;
    std::shared_ptr<ReleasedNames> released_;
};

}  // namespace

namespace app {

bool software_gl_renderer() {
    auto const* renderer = reinterpret_cast<char const*>(glGetString(GL_RENDERER));
    if (!renderer) return false;
    std::string_view const name(renderer);
    for (std::string_view software : { "llvmpipe", "softpipe", "Software Rasterizer", "swrast" })
        if (name.find(software) != std::string_view::npos) return true;
    return false;
}

std::shared_ptr<GlPreviewUploads> GlPreviewUploads::create(SDL_Window* window, SDL_GLContext main_context) {
    return std::make_shared<SdlGlPreviewUploads>(window, main_context);
}

}  // namespace app
