// SVG images as textures, rasterised with librsvg at the pixel size they are
// shown at, so they stay sharp at every zoom. Textures are cached by source
// and size; one not drawn for a while is let go, and GL names are released
// through the caller's queue, after the frame that last drew them.
#pragma once

#include "canvas/texture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace render {

class SvgTextures {
public:
    // `max_texture_side` clamps every raster (GL_MAX_TEXTURE_SIZE); `release`
    // receives the GL names of dropped textures.
    SvgTextures(uint32_t max_texture_side, std::function<void(uint64_t)> release);
    ~SvgTextures();
    SvgTextures(SvgTextures const&) = delete;
    SvgTextures& operator=(SvgTextures const&) = delete;

    // The GL texture of the SVG at `width` × `height` pixels (each clamped to
    // 1..max_texture_side, the aspect kept), rasterised on first use; none
    // when the bytes are not an SVG librsvg can draw. Needs the GL context.
    std::optional<uint64_t> texture(CanvasTexture::Owned const& source, uint32_t width, uint32_t height);

    // Drops the textures not asked for during the last few frames; call once
    // a frame.
    void end_frame();

    std::size_t cached_count() const { return entries_.size(); }

    struct Entry;

private:
    void drop(uint64_t name);

    uint32_t max_side_;
    std::function<void(uint64_t)> release_;
    uint64_t frame_ { 0 };
    std::unordered_map<std::string, Entry> entries_;
};

// The RGBA pixels (straight alpha) of an SVG drawn to fill `width` × `height`,
// or the reason it cannot be drawn.
struct SvgRaster {
    std::vector<uint8_t> rgba;
    std::string error;
};
SvgRaster rasterise_svg(std::vector<uint8_t> const& bytes, uint32_t width, uint32_t height);

}  // namespace render
