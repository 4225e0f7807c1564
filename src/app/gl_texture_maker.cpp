/*
 * Puts RGBA bytes into GL textures and hands them out as shared handles. Filtering, wrapping and
 * the single mip level are set once, when the name is made; creation and pixel replacement then go
 * through the same upload, which checks the byte count, respecifies the whole image and unbinds.
 * The upload writes to whatever texture is bound, so both callers bind their own name first. A
 * name stays the same across replacements, even when the size changes, and is deleted with its
 * object.
 */
#include "app/gl_texture_maker.h"

#include <epoxy/gl.h>

namespace app {

namespace {

class GlManagedTexture final : public ManagedTexture {
public:
    GlManagedTexture(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) {
        glGenTextures(1, &name_);
        glBindTexture(GL_TEXTURE_2D, name_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        upload(rgba, width, height);
    }
    ~GlManagedTexture() override { glDeleteTextures(1, &name_); }

    uint64_t texture_id() const override { return name_; }
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }

    void replace_pixels(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) override {
        glBindTexture(GL_TEXTURE_2D, name_);
        upload(rgba, width, height);
    }

private:
    // Pixels of the wrong length leave an empty texture rather than reading
    // past the buffer.
    void upload(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) {
        // Four bytes a pixel, widened before multiplying: 100 by 50 needs exactly 20000 bytes, and
        // 19999 gives a 0 by 0 texture.
        bool const fits = rgba.size() == std::size_t(width) * height * 4;
        width_ = fits ? width : 0;
        height_ = fits ? height : 0;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width_), GLsizei(height_), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     fits ? rgba.data() : nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    GLuint name_ { 0 };
    uint32_t width_ { 0 };
    uint32_t height_ { 0 };
};

class GlTextureMaker final : public TextureMaker {
public:
    std::shared_ptr<ManagedTexture> create_texture(std::string, std::span<uint8_t const> rgba, uint32_t width,
                                                   uint32_t height) override {
        return std::make_shared<GlManagedTexture>(rgba, width, height);
    }
};

}  // namespace

std::unique_ptr<TextureMaker> make_gl_texture_maker() { return std::make_unique<GlTextureMaker>(); }

}  // namespace app
