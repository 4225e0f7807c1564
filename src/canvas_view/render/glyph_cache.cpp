/*
 * Keeps rasterised glyphs in GL texture pages and hands out where each one lies. `glyph` rounds
 * the size to a step and looks up step and index together; on a miss it rasterises through the
 * face, gets room from `place` and uploads. `place` fills the newest page and opens further ones
 * with `new_page`; at the page limit it moves them all to `retired_`, which `begin_frame` empties
 * in a later frame.
 */
#include "canvas_view/render/glyph_cache.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace render {

namespace {

constexpr int PADDING = 1;          // empty texels between glyphs, so filtering never bleeds
constexpr float STEPS_PER_OCTAVE = 8.0f;

// NaN is replaced first because std::clamp would let it through to the integer cast. The range 4
// to 512 gives steps 16 to 72; for 20 pixels, log2 is about 4.32, times 8 is 34.6, so step 35,
// which `step_size` turns into about 20.7 pixels.
int raster_step(float pixel_size) {
    float const clamped = std::clamp(std::isnan(pixel_size) ? GlyphCache::MIN_RASTER_SIZE : pixel_size,
                                     GlyphCache::MIN_RASTER_SIZE, GlyphCache::MAX_RASTER_SIZE);
    // A hair below the exact step counts as that step (float noise of the zoom).
    return static_cast<int>(std::ceil(std::log2(clamped) * STEPS_PER_OCTAVE - 1e-4f));
}

float step_size(int step) { return std::exp2(static_cast<float>(step) / STEPS_PER_OCTAVE); }

}  // namespace

// Rounds exactly as `glyph` does, so the drawn size divided by this value is the scale for a
// glyph's pixel measures.
float GlyphCache::raster_size(float pixel_size) { return step_size(raster_step(pixel_size)); }

GlyphCache::~GlyphCache() {
    for (auto const& page : pages_) glDeleteTextures(1, &page.texture);
    for (auto const& old : retired_) glDeleteTextures(1, &old.texture);
}

void GlyphCache::begin_frame(int frame) {
    frame_ = frame;
    std::erase_if(retired_, [frame](Retired const& old) {
        if (old.frame >= frame) return false;
        glDeleteTextures(1, &old.texture);
        return true;
    });
}

GlyphCache::Page* GlyphCache::new_page() {
    Page page;
    glGenTextures(1, &page.texture);
    glBindTexture(GL_TEXTURE_2D, page.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);   // no mipmaps: a mip filter would sample black
    GLint const swizzle[] = { GL_ONE, GL_ONE, GL_ONE, GL_RED };
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, PAGE_SIDE, PAGE_SIDE, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    // A freshly allocated texture holds undefined texels; clear it once.
    std::vector<uint8_t> zeros(std::size_t(PAGE_SIDE) * PAGE_SIDE, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, PAGE_SIDE, PAGE_SIDE, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The pointer returned leads into `pages_`, so it holds only until the next page is added or
    // the pages are cleared.
    pages_.push_back(page);
    return &pages_.back();
}

bool GlyphCache::place(int width, int height, Page*& page, int& x, int& y) {
    int const w = width + PADDING;
    int const h = height + PADDING;
    if (w > PAGE_SIDE || h > PAGE_SIDE) return false;
    // Glyphs run left to right on a shelf as high as its tallest one. At `shelf_x` 2000 a glyph
    // 100 wide needs 2101 of 2048, so it starts a new shelf below. A page that refuses a glyph is
    // not tried again, as only the last page is offered.
    auto fits = [&](Page& p) {
        if (p.shelf_x + w > PAGE_SIDE) {   // next shelf
            p.shelf_y += p.shelf_height;
            p.shelf_x = 0;
            p.shelf_height = 0;
        }
        if (p.shelf_y + h > PAGE_SIDE) return false;
        x = p.shelf_x;
        y = p.shelf_y;
        p.shelf_x += w;
        p.shelf_height = std::max(p.shelf_height, h);
        return true;
    };
    if (!pages_.empty() && fits(pages_.back())) {
        page = &pages_.back();
        return true;
    }
    if (pages_.size() >= MAX_PAGES) {
        // Full: start afresh. This frame may already draw from the old pages,
        // so they are freed only in a later frame.
        for (auto const& old : pages_) retired_.push_back({ old.texture, frame_ });
        pages_.clear();
        // The entries name the retired textures, so they must go too. Every `Glyph` pointer handed
        // out earlier dangles from here on, so callers must be done with one before asking for
        // another glyph.
        glyphs_.clear();
    }
    page = new_page();
    // Succeeds on an empty page, because anything larger than a page was turned away at the top.
    return fits(*page);
}

GlyphCache::Glyph const* GlyphCache::glyph(uint32_t glyph_index, float pixel_size) {
    int const step = raster_step(pixel_size);
    uint64_t const key = (uint64_t(uint32_t(step)) << 32) | glyph_index;
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second.texture ? &it->second : nullptr;

    GlyphBitmap const bitmap = face_.rasterise(glyph_index, step_size(step));
    Glyph entry;
    Page* page = nullptr;
    int x = 0;
    int y = 0;
    if (bitmap.width > 0 && bitmap.height > 0 && place(bitmap.width, bitmap.height, page, x, y)) {
        glBindTexture(GL_TEXTURE_2D, page->texture);
        // Coverage rows have no padding: at a width of 13 the default alignment of 4 would step 16
        // bytes per row and skew the glyph.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, bitmap.width, bitmap.height, GL_RED, GL_UNSIGNED_BYTE,
                        bitmap.coverage.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        float const side = static_cast<float>(PAGE_SIDE);
        entry.texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(page->texture));
        entry.uv_min = ImVec2(float(x) / side, float(y) / side);
        entry.uv_max = ImVec2(float(x + bitmap.width) / side, float(y + bitmap.height) / side);
        entry.left = float(bitmap.left);
        entry.top = float(bitmap.top);
        entry.width = float(bitmap.width);
        entry.height = float(bitmap.height);
    }
    // Stored even without a texture, so a space or a failed glyph is not rasterised on every draw.
    // It must come after `place`, which may clear the map.
    auto [it, inserted] = glyphs_.emplace(key, entry);
    return it->second.texture ? &it->second : nullptr;
}

}  // namespace render
