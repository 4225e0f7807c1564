// One TrueType face read with FreeType: the metrics and advances that text
// layout needs, and glyph bitmaps at any pixel size for the glyph cache.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace render {

// Coverage of one glyph rasterised at one size: 8 bits per pixel, rows top
// to bottom; `left` and `top` place it from the pen position on the baseline
// (y up), in pixels.
struct GlyphBitmap {
    int width { 0 };
    int height { 0 };
    int left { 0 };
    int top { 0 };
    std::vector<uint8_t> coverage;
};

class FontFace {
public:
    // Keeps its own copy of the bytes. Fails with FreeType's reason.
    static Result<std::unique_ptr<FontFace>> create(std::span<uint8_t const> ttf);
    ~FontFace();
    FontFace(FontFace const&) = delete;
    FontFace& operator=(FontFace const&) = delete;

    // Font units per em, and the vertical metrics of the horizontal header in
    // font units (the descender positive, below the baseline).
    float units_per_em() const { return units_per_em_; }
    float ascender() const { return ascender_; }
    float descender() const { return descender_; }
    float line_gap() const { return line_gap_; }
    // The distance between two baselines of text set at `size` (em) points.
    float line_height(float size) const { return (ascender_ + descender_ + line_gap_) * size / units_per_em_; }

    // 0 (the missing-glyph box) for a character the face lacks.
    uint32_t glyph_index(char32_t character) const;
    // Unhinted advance width, font units.
    float advance(uint32_t glyph_index) const;

    // The glyph rendered with light hinting at an em size of `pixel_size`
    // pixels; an empty bitmap for a glyph without outline or on failure.
    GlyphBitmap rasterise(uint32_t glyph_index, float pixel_size);

private:
    struct Handles;
    explicit FontFace(std::unique_ptr<Handles> handles);

    std::unique_ptr<Handles> handles_;
    std::vector<float> advances_;
    float units_per_em_ { 1000 };
    float ascender_ { 0 };
    float descender_ { 0 };
    float line_gap_ { 0 };
};

}  // namespace render
