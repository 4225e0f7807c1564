#include "canvas_view/render/canvas_textures.h"

#include "image_formats/image_formats.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace render {

namespace {

using Release = std::shared_ptr<std::function<void(uint64_t)> const>;
using Clock = std::chrono::steady_clock;

// A first-draw texture is never reduced more than this many halvings.
constexpr int MAX_SHIFT = 12;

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

// A level of a first-draw texture: its pixels halved `shift` times, each side
// rounded up.
uint32_t reduced(uint32_t side, int shift) { return (side + (1u << shift) - 1) >> shift; }

// The most halvings that keep the larger side at `screen_pixels` or more,
// and above one pixel.
int shift_for_side(uint32_t largest, float screen_pixels) {
    float const wanted = std::max(2.0f, screen_pixels);
    int shift = 0;
    while (shift < MAX_SHIFT && float(reduced(largest, shift + 1)) >= wanted) ++shift;
    return shift;
}

class GlManagedTexture final : public ManagedTexture {
public:
    GlManagedTexture(std::span<uint8_t const> rgba, uint32_t width, uint32_t height, Release release)
        : release_(std::move(release)) {
        name_ = bind_new_canvas_texture();
        take_size(upload(rgba, width, height), width, height);
    }
    // Made without a GL name: the pixels go up when the texture is first
    // drawn, at the size it is drawn at, and again larger when drawn larger.
    GlManagedTexture(SharedPixels rgba, uint32_t width, uint32_t height, Release release,
                     std::shared_ptr<UploadBudget> budget, std::shared_ptr<ManagedTexture> stand_in)
        : release_(std::move(release)), budget_(std::move(budget)), stand_in_(std::move(stand_in)),
          pixels_(std::move(rgba)) {
        bool const fits = pixels_ && pixels_->size() == std::size_t(width) * height * 4;
        width_ = fits ? width : 0;
        height_ = fits ? height : 0;
        if (!fits) pixels_.reset();
    }
    ~GlManagedTexture() override {
        if (name_ == 0) return;
        if (release_ && *release_) (*release_)(name_);
        else glDeleteTextures(1, &name_);
    }

    // Whole: no side is too large for it.
    uint64_t texture_id() const override { return texture_id_for_side(std::numeric_limits<float>::infinity()); }
    uint64_t texture_id_for_side(float screen_pixels) const override {
        uint64_t const id = id_at_shift(shift_for_side(std::max(width_, height_), screen_pixels));
        return id != 0 || !stand_in_ ? id : stand_in_->texture_id_for_side(screen_pixels);
    }
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }

    // The texture keeps its name, so every draw of this frame that names it
    // shows the new pixels; a frame of the same size is written in place.
    void replace_pixels(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) override {
        pixels_.reset();
        if (name_ != 0 && shift_ == 0 && width == width_ && height == height_ && width_ > 0 &&
            rgba.size() == std::size_t(width) * height * 4) {
            glBindTexture(GL_TEXTURE_2D, name_);
            set_unpack_layout();
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE,
                            rgba.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            return;
        }
        if (name_ == 0) name_ = bind_new_canvas_texture();
        take_size(upload(rgba, width, height), width, height);
        shift_ = 0;
    }

private:
    static void set_unpack_layout() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

    // The name, made or remade with at most `shift` halvings while the
    // frame's budget lasts; past it, a smaller level already made is drawn
    // for now.
    uint64_t id_at_shift(int shift) const {
        bool const made = name_ != 0;
        if (made && (!pixels_ || shift_ <= shift)) return name_;
        if (budget_ && !budget_->allows_upload()) return name_;
        auto const started = Clock::now();
        if (!made) name_ = bind_new_canvas_texture();
        upload_level(shift);
        stand_in_.reset();   // released after the frames that drew it
        if (budget_) budget_->count(Clock::now() - started);
        return name_;
    }

    // Width and height stay those of the whole picture whatever level is up.
    void upload_level(int shift) const {
        if (pixels_ && shift > 0) {
            TargetSize const target { reduced(width_, shift), reduced(height_, shift) };
            if (auto level = resize_exact(width_, height_, *pixels_, target)) {
                upload(level->rgba, level->width, level->height);
                shift_ = shift;
                return;
            }
        }
        upload(pixels_ ? std::span<uint8_t const>(*pixels_) : std::span<uint8_t const>(), width_, height_);
        shift_ = 0;
        pixels_.reset();   // whole: nothing larger to make
    }

    void take_size(bool fits, uint32_t width, uint32_t height) const {
        width_ = fits ? width : 0;
        height_ = fits ? height : 0;
    }

    // Uploads into the bound name; pixels of the wrong length leave an empty
    // texture rather than reading past the buffer. True when they fitted.
    bool upload(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) const {
        bool const fits = rgba.size() == std::size_t(width) * height * 4;
        glBindTexture(GL_TEXTURE_2D, name_);
        set_unpack_layout();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(fits ? width : 0), GLsizei(fits ? height : 0), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, fits ? rgba.data() : nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        return fits;
    }

    Release release_;
    std::shared_ptr<UploadBudget> budget_;
    // Drawn until this texture's first upload: the one it replaced.
    mutable std::shared_ptr<ManagedTexture> stand_in_;
    // Made on first use from a const draw path: the GL side is a cache of
    // the pixels, not part of what the texture is.
    mutable SharedPixels pixels_;   // kept while a larger level may be needed
    mutable GLuint name_ { 0 };
    mutable uint32_t width_ { 0 };
    mutable uint32_t height_ { 0 };
    mutable int shift_ { 0 };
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
                                                                  uint32_t height,
                                                                  std::shared_ptr<ManagedTexture> stand_in) override {
        return std::make_shared<GlManagedTexture>(std::move(rgba), width, height, release_, budget_,
                                                  std::move(stand_in));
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
