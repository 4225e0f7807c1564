// Textbox text: its layout on DM Sans and its drawing.
//
// Crisp text at every zoom: the toolkit's font atlas holds a few fixed sizes
// and magnifying it blurs, so annotation text does not use it. It is laid out
// from the font's own metrics (`FontFace`, FreeType) at the exact laid-out
// size, and drawn from a glyph cache of our own keyed by pixel size
// (`GlyphCache`): glyphs are rasterised with FreeType on first use at the
// nearest size above the drawn one on a ladder of steps of 2^(1/8), so a
// glyph is never magnified and shrunk by at most 9 percent (sizes past 512
// pixels are magnified from 512).
#pragma once

#include "canvas/geometry.h"
#include "canvas/text_layout.h"
#include "storage/records.h"
#include "support/result.h"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace render {

class FontFace;
class GlyphCache;

// One glyph of a laid-out text: the font's glyph index and its pen position
// (left edge on the baseline) from the text's top-left corner, points.
struct PlacedGlyph {
    uint32_t glyph_index { 0 };
    float x { 0 };
    float baseline_y { 0 };
};

// One row of a laid-out text: the byte range of the text it shows (without
// the spaces where it was wrapped and without its line break) and its width.
struct TextRow {
    std::size_t begin { 0 };
    std::size_t end { 0 };
    float width { 0 };
};

// Laid-out textbox text: rows of placed glyphs at one size and colour.
class AnnotationTextLayout final : public LaidOutText {
public:
    float height() const override { return static_cast<float>(rows.size()) * line_height; }
    float width() const;   // the widest row

    std::vector<PlacedGlyph> glyphs;
    std::vector<TextRow> rows;
    float size { 0 };          // em size, points
    float line_height { 0 };   // points
    ImU32 color { IM_COL32_WHITE };
};

// Lays text out on DM Sans at `text_size` × max(zoom, 0.01) points (not a
// number counts as 0.01), wrapped at max(wrap_width, 24) points (not a number
// counts as 24). Words are never broken: a row ends at a space, and a word
// wider than the row stays whole on a row of its own, running past the
// width. Line breaks start new rows; an empty text lays out one row.
std::shared_ptr<AnnotationTextLayout const> layout_annotation_text(FontFace const& face, std::string_view text,
                                                                   TextSize text_size, AnnotationColor color,
                                                                   float wrap_width, float zoom);

// Where the caret can stand in one row of a laid-out text. `first` is the
// index of the row's first character (characters as `support::utf8::decode`
// reads them); `stops` holds the x of the caret before each of the row's
// characters and after its last one, points from the text's left edge. A row
// holds every character up to the next row's first: the spaces a wrap
// dropped and the line break that ended it.
struct CaretRow {
    std::size_t first { 0 };
    std::vector<float> stops;
};

// The caret rows of `text` as `layout_annotation_text` laid it out with the
// same face; one row per laid-out row, so the caret sits on the glyphs.
std::vector<CaretRow> caret_rows(FontFace const& face, std::string_view text, AnnotationTextLayout const& layout);

// The fonts the canvas draws annotation text with: the DM Sans face for
// layout and the glyph cache for drawing. The application makes one from the
// embedded font once its GL context exists and keeps it for the window's
// life; it must be destroyed while that context is still current.
class AnnotationFonts final : public TextLayouter {
public:
    // Fails with a reason when the bytes are not a font FreeType can read.
    static Result<std::unique_ptr<AnnotationFonts>> create(std::span<uint8_t const> ttf);
    ~AnnotationFonts() override;

    std::shared_ptr<LaidOutText const> layout_annotation_text(std::string_view text, TextSize text_size,
                                                              AnnotationColor color, float wrap_width,
                                                              float zoom) override;

    // Draws a laid-out text with its top-left corner at `top_left`, clipped
    // to `clip` (screen points), at `pixels_per_point` framebuffer pixels per
    // point. A text laid out elsewhere than here draws nothing.
    void draw_text(ImDrawList& painter, LaidOutText const& text, Point top_left, ScreenRect clip,
                   float pixels_per_point);

    FontFace const& face() const { return *face_; }
    GlyphCache& glyphs() { return *glyphs_; }

private:
    AnnotationFonts(std::unique_ptr<FontFace> face, std::unique_ptr<GlyphCache> glyphs);
    std::unique_ptr<FontFace> face_;
    std::unique_ptr<GlyphCache> glyphs_;
};

}  // namespace render
