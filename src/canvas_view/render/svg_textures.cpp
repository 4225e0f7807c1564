/*
 * Turns SVG bytes into GL textures at the exact pixel size asked for and caches them by source and
 * size. A call to texture() limits the size, looks the key up and, on a miss, rasterises with
 * librsvg and Cairo and uploads the result. Each lookup stamps the entry with the current frame
 * number, and end_frame() uses the stamps to drop entries no longer drawn. It must therefore be
 * called once per frame, after the drawing.
 */
#include "canvas_view/render/svg_textures.h"

#include "canvas_view/render/canvas_textures.h"

#include <cairo.h>
#include <epoxy/gl.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>

namespace render {

namespace {

// Frames a raster is kept after it was last drawn: a zoom gesture makes a new
// size every frame, and the old ones go soon after.
constexpr uint64_t KEEP_FRAMES = 3;

GLuint upload(std::vector<uint8_t> const& rgba, uint32_t width, uint32_t height) {
    GLuint const name = bind_new_canvas_texture();
    // Unpack settings are context-wide state that other uploads may have changed; these values
    // match tightly packed RGBA rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

}  // namespace

// Failures are stored too, so an SVG that cannot be drawn is not parsed again every frame while it
// is being asked for.
struct SvgTextures::Entry {
    std::optional<GLuint> name;   // none: the SVG could not be drawn at this size
    uint64_t last_used { 0 };
};

SvgRaster rasterise_svg(std::vector<uint8_t> const& bytes, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return { {}, "empty raster size" };
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(bytes.data(), gsize(bytes.size()), &error);
    if (!handle) {
        std::string reason = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return { {}, fmt::format("failed to parse SVG: {}", reason) };
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle const viewport { 0, 0, double(width), double(height) };
    bool const drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    g_object_unref(handle);
    SvgRaster raster;
    if (!drawn) {
        raster.error = fmt::format("failed to draw SVG: {}", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        cairo_surface_destroy(surface);
        return raster;
    }
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface);
    // Cairo's ARGB32 is premultiplied, one native-endian word per pixel.
    unsigned char const* data = cairo_image_surface_get_data(surface);
    // Rows may be padded, so they are stepped by the stride, not by width * 4.
    int const stride = cairo_image_surface_get_stride(surface);
    raster.rgba.resize(std::size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        auto const* row = reinterpret_cast<uint32_t const*>(data + std::size_t(y) * std::size_t(stride));
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t const word = row[x];
            uint32_t const a = word >> 24;
            uint32_t channels[3] = { (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF };
            uint8_t* out = &raster.rgba[(std::size_t(y) * width + x) * 4];
            // Undoes the premultiplication with rounding: 64 at alpha 128 becomes (64 * 255 + 64)
            // / 128 = 128. Alpha 0 would divide by zero, so it gives black.
            for (int c = 0; c < 3; ++c)
                out[c] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (channels[c] * 255 + a / 2) / a));
            out[3] = uint8_t(a);
        }
    }
    cairo_surface_destroy(surface);
    return raster;
}

SvgTextures::SvgTextures(uint32_t max_texture_side, std::function<void(uint64_t)> release)
    : max_side_(std::max<uint32_t>(max_texture_side, 1)), release_(std::move(release)) {}

SvgTextures::~SvgTextures() {
    for (auto& [key, entry] : entries_)
        if (entry.name) drop(*entry.name);
}

void SvgTextures::drop(uint64_t name) {
    // With a callback, deleting the texture is left to it; otherwise the GL context must be
    // current here, also during destruction.
    if (release_) return release_(name);
    GLuint const gl_name = GLuint(name);
    glDeleteTextures(1, &gl_name);
}

std::optional<uint64_t> SvgTextures::texture(CanvasTexture::Owned const& source, uint32_t width, uint32_t height) {
    if (!source.bytes) return std::nullopt;
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    // Both sides shrink by one factor to keep the proportions: with a limit of 4096, 8192x1024
    // becomes 4096x512. The clamp keeps a very thin image at least 1 pixel wide.
    if (uint32_t const longest = std::max(width, height); longest > max_side_) {
        double const shrink = double(max_side_) / double(longest);
        width = std::clamp<uint32_t>(uint32_t(std::lround(width * shrink)), 1, max_side_);
        height = std::clamp<uint32_t>(uint32_t(std::lround(height * shrink)), 1, max_side_);
    }
    // Built after the limit, so oversized requests that end at the same size share a raster. The
    // bytes are not in the key: a uri must keep its content while its entry lives.
    std::string key = fmt::format("{}@{}x{}", source.uri, width, height);
    auto [it, inserted] = entries_.try_emplace(std::move(key));
    it->second.last_used = frame_;
    if (inserted) {
        SvgRaster raster = rasterise_svg(*source.bytes, width, height);
        if (raster.error.empty()) it->second.name = upload(raster.rgba, width, height);
    }
    if (!it->second.name) return std::nullopt;
    return uint64_t(*it->second.name);
}

void SvgTextures::end_frame() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // An entry last used in frame 10 survives the ends of frames 11 and 12 and goes at the end
        // of 13.
        if (frame_ - it->second.last_used >= KEEP_FRAMES) {
            if (it->second.name) drop(*it->second.name);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    ++frame_;
}

}  // namespace render
