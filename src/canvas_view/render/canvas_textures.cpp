#include "canvas_view/render/canvas_textures.h"

#include <epoxy/gl.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace render {

namespace {

using Release = std::shared_ptr<std::function<void(uint64_t)> const>;
using Clock = std::chrono::steady_clock;

// The frame's allowance for first-draw uploads, shared by the maker and every
// texture it made: the time spent on them, not on the rest of the frame.
// Without a budget every upload is made at once.
struct UploadBudget {
    std::optional<std::chrono::microseconds> budget;
    Clock::duration spent { 0 };
    bool spent_one { false };
    bool left_waiting { false };

    bool allows_upload() {
        if (!budget || !spent_one || spent < *budget) return true;
        left_waiting = true;
        return false;
    }
    void count(Clock::duration upload) {
        spent += upload;
        spent_one = true;
    }
};

class GlManagedTexture final : public ManagedTexture {
public:
    GlManagedTexture(std::span<uint8_t const> rgba, uint32_t width, uint32_t height, Release release)
        : release_(std::move(release)) {
        name_ = bind_new_canvas_texture();
        upload(rgba, width, height);
    }
    // Made without a GL name: the pixels go up when the texture is first drawn.
    GlManagedTexture(SharedPixels rgba, uint32_t width, uint32_t height, Release release,
                     std::shared_ptr<UploadBudget> budget)
        : release_(std::move(release)), budget_(std::move(budget)), waiting_(std::move(rgba)) {
        bool const fits = waiting_ && waiting_->size() == std::size_t(width) * height * 4;
        width_ = fits ? width : 0;
        height_ = fits ? height : 0;
        if (!fits) waiting_.reset();
    }
    ~GlManagedTexture() override {
        if (name_ == 0) return;
        if (release_ && *release_) (*release_)(name_);
        else glDeleteTextures(1, &name_);
    }

    uint64_t texture_id() const override {
        if (name_ == 0 && (waiting_ || width_ == 0) && (!budget_ || budget_->allows_upload())) make_waiting_texture();
        return name_;
    }
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }

    // The texture keeps its name, so every draw of this frame that names it
    // shows the new pixels; a frame of the same size is written in place.
    void replace_pixels(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) override {
        waiting_.reset();
        if (name_ != 0 && width == width_ && height == height_ && width_ > 0 &&
            rgba.size() == std::size_t(width) * height * 4) {
            glBindTexture(GL_TEXTURE_2D, name_);
            set_unpack_layout();
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE,
                            rgba.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            return;
        }
        if (name_ == 0) name_ = bind_new_canvas_texture();
        upload(rgba, width, height);
    }

private:
    static void set_unpack_layout() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

    void make_waiting_texture() const {
        auto const started = Clock::now();
        name_ = bind_new_canvas_texture();
        upload(waiting_ ? std::span<uint8_t const>(*waiting_) : std::span<uint8_t const>(), width_, height_);
        waiting_.reset();
        if (budget_) budget_->count(Clock::now() - started);
    }

    // Pixels of the wrong length leave an empty texture rather than reading
    // past the buffer.
    void upload(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) const {
        bool const fits = rgba.size() == std::size_t(width) * height * 4;
        width_ = fits ? width : 0;
        height_ = fits ? height : 0;
        glBindTexture(GL_TEXTURE_2D, name_);
        set_unpack_layout();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width_), GLsizei(height_), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     fits ? rgba.data() : nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    Release release_;
    std::shared_ptr<UploadBudget> budget_;
    // Made on first use from a const draw path: the GL side is a cache of
    // the pixels, not part of what the texture is.
    mutable SharedPixels waiting_;
    mutable GLuint name_ { 0 };
    mutable uint32_t width_ { 0 };
    mutable uint32_t height_ { 0 };
};

class GlTextureMaker final : public TextureMaker {
public:
    explicit GlTextureMaker(std::function<void(uint64_t)> release)
        : release_(std::make_shared<std::function<void(uint64_t)> const>(std::move(release))),
          budget_(std::make_shared<UploadBudget>()) {}

    std::shared_ptr<ManagedTexture> create_texture(std::string, std::span<uint8_t const> rgba, uint32_t width,
                                                   uint32_t height) override {
        return std::make_shared<GlManagedTexture>(rgba, width, height, release_);
    }

    std::shared_ptr<ManagedTexture> create_texture_for_first_draw(std::string, SharedPixels rgba, uint32_t width,
                                                                  uint32_t height) override {
        return std::make_shared<GlManagedTexture>(std::move(rgba), width, height, release_, budget_);
    }

    void begin_frame(std::optional<std::chrono::microseconds> budget) override {
        *budget_ = UploadBudget { .budget = budget };
    }

    bool uploads_waiting() const override { return budget_->left_waiting; }

private:
    // Shared with every texture, which may outlive the maker.
    Release release_;
    std::shared_ptr<UploadBudget> budget_;
};

}  // namespace

uint32_t bind_new_canvas_texture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return name;
}

std::unique_ptr<TextureMaker> make_gl_texture_maker(std::function<void(uint64_t)> release) {
    return std::make_unique<GlTextureMaker>(std::move(release));
}

}  // namespace render
