// An ImGui frame drawn by ImGui's own GL3 renderer into an offscreen
// framebuffer of a hidden window's OpenGL 3.3 core context, and read back as
// pixels, so tests see exactly what the window would show.
#pragma once

#include "canvas/canvas.h"
#include "test_support/hidden_gl_window.h"

#include <backends/imgui_impl_opengl3.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace test {

using Rgba = std::array<uint8_t, 4>;

// Pixels with the origin at the top-left, as on screen.
struct Pixels {
    int width { 0 };
    int height { 0 };
    std::vector<uint8_t> rgba;

    Rgba at(int x, int y) const {
        std::size_t const i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        return { rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3] };
    }
};

inline bool near(Rgba a, Rgba b, int tolerance = 2) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

class OffscreenImGui {
public:
    // A display of `width` × `height` points at `scale` pixels per point.
    OffscreenImGui(int width, int height, float scale = 1.0f) : width_(width), height_(height), scale_(scale) {
        if (!gl_.context) return;

        glGenRenderbuffers(1, &colour_);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, pixel_width(), pixel_height());
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;

        IMGUI_CHECKVERSION();
        imgui_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(float(width), float(height));
        io.DisplayFramebufferScale = ImVec2(scale, scale);
        io.DeltaTime = 1.0f / 60.0f;
        renderer_ = ImGui_ImplOpenGL3_Init("#version 330 core");
    }

    ~OffscreenImGui() {
        if (renderer_) ImGui_ImplOpenGL3_Shutdown();
        if (imgui_) ImGui::DestroyContext(imgui_);
        if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
        if (colour_) glDeleteRenderbuffers(1, &colour_);
    }

    OffscreenImGui(OffscreenImGui const&) = delete;
    OffscreenImGui& operator=(OffscreenImGui const&) = delete;

    bool ready() const { return renderer_; }
    int pixel_width() const { return int(std::lround(float(width_) * scale_)); }
    int pixel_height() const { return int(std::lround(float(height_) * scale_)); }

    void new_frame() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
    }

    // Ends the frame, clears the framebuffer to `clear` and renders the
    // frame's draw data over it.
    Pixels render(Rgba clear) {
        ImGui::Render();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glViewport(0, 0, pixel_width(), pixel_height());
        glDisable(GL_SCISSOR_TEST);
        glClearColor(clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, clear[3] / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        Pixels pixels { pixel_width(), pixel_height(), {} };
        pixels.rgba.resize(std::size_t(pixels.width) * std::size_t(pixels.height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.rgba.data());
        // GL's rows run bottom-up.
        std::size_t const row = std::size_t(pixels.width) * 4;
        for (int y = 0; y < pixels.height / 2; ++y)
            std::swap_ranges(pixels.rgba.begin() + std::ptrdiff_t(y * row), pixels.rgba.begin() + std::ptrdiff_t((y + 1) * row),
                             pixels.rgba.end() - std::ptrdiff_t((y + 1) * row));
        return pixels;
    }

private:
    int width_;
    int height_;
    float scale_;
    test_support::HiddenGlWindow gl_ { "offscreen" };
    GLuint framebuffer_ { 0 };
    GLuint colour_ { 0 };
    ImGuiContext* imgui_ { nullptr };
    bool renderer_ { false };
};

enum class MipLevels { OneLevel, Unset };

// A preview texture from RGBA rows, top row first, as the import workers
// upload them. `MipLevels::Unset` leaves GL's defaults (a mipmap filter and
// no level limit), which sample black unless the sampler overrides them.
// The name is deleted when the last holder lets go; `released` is then set.
inline std::shared_ptr<PreviewTexture const> make_preview(uint32_t width, uint32_t height,
                                                          std::vector<uint8_t> const& rgba,
                                                          MipLevels levels = MipLevels::OneLevel,
                                                          std::shared_ptr<bool> released = {}) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    if (levels == MipLevels::OneLevel) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    auto texture = std::make_shared<PreviewTexture>();
    texture->texture_id = name;
    texture->width = width;
    texture->height = height;
    texture->release = [released](uint64_t id) {
        GLuint const n = GLuint(id);
        glDeleteTextures(1, &n);
        if (released) *released = true;
    };
    return texture;
}

// One colour over the whole texture.
inline std::shared_ptr<PreviewTexture const> make_solid_preview(Rgba colour, MipLevels levels = MipLevels::OneLevel,
                                                                std::shared_ptr<bool> released = {}) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), colour.begin(), colour.end());
    return make_preview(2, 2, rgba, levels, std::move(released));
}

}  // namespace test
