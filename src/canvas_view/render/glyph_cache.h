// Glyphs of annotation text rasterised on first use at the size they are
// drawn at, packed into GL textures of our own. Sizes step by 2^(1/8) and a
// glyph is taken from the nearest step at or above the drawn size, so it is
// only ever shrunk a little, never magnified, up to MAX_RASTER_SIZE pixels;
// larger text is magnified from that size.
//
// Textures hold one 8-bit coverage channel read as white with that alpha, so
// the toolkit's renderer tints them with the vertex colour. When the pages
// are full the cache starts afresh; the old pages stay alive until a later
// frame, since the frame that filled them may still draw from them.
#pragma once

#include "canvas_view/render/font_face.h"

#include <imgui.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace render {

class GlyphCache {
public:
    static constexpr float MIN_RASTER_SIZE = 4.0f;
    static constexpr float MAX_RASTER_SIZE = 512.0f;
    static constexpr int PAGE_SIDE = 2048;
    static constexpr std::size_t MAX_PAGES = 6;

    // Where a glyph lies in a texture and how it sits on the pen position, in
    // pixels of its raster size.
    struct Glyph {
        ImTextureID texture { nullptr };
        ImVec2 uv_min;
        ImVec2 uv_max;
        float left { 0 };
        float top { 0 };
        float width { 0 };
        float height { 0 };
    };

    // The pixel size a glyph drawn at `pixel_size` is rasterised at: the
    // nearest step 2^(k/8) at or above it, within [MIN, MAX]_RASTER_SIZE.
    static float raster_size(float pixel_size);

    explicit GlyphCache(FontFace& face) : face_(face) {}
    ~GlyphCache();   // needs the GL context current
    GlyphCache(GlyphCache const&) = delete;
    GlyphCache& operator=(GlyphCache const&) = delete;

    // Frees pages retired in frames before `frame`; call once per frame
    // before drawing.
    void begin_frame(int frame);

    // The glyph rasterised at `raster_size(pixel_size)`; null for a glyph
    // with nothing to draw (a space). Rasterises and uploads on first use;
    // needs the GL context current.
    Glyph const* glyph(uint32_t glyph_index, float pixel_size);

    std::size_t page_count() const { return pages_.size(); }

private:
    struct Page {
        unsigned texture { 0 };
        int shelf_x { 0 };
        int shelf_y { 0 };
        int shelf_height { 0 };
    };
    struct Retired {
        unsigned texture;
        int frame;
    };

    bool place(int width, int height, Page*& page, int& x, int& y);
    Page* new_page();

    FontFace& face_;
    std::vector<Page> pages_;
    std::vector<Retired> retired_;
    std::unordered_map<uint64_t, Glyph> glyphs_;   // key: raster step << 32 | glyph index
    int frame_ { 0 };
};

}  // namespace render
