/*
 * Turns annotation text into positioned glyphs, derives caret positions from the same layout and
 * paints it through ImGui. Text is decoded into characters that remember their byte offsets, split
 * at line breaks and wrapped by words into rows. Drawing and caret placement both read the
 * finished layout, and caret rows must be asked for with the text that layout was made from.
 * `AnnotationFonts` owns the face and the glyph cache that reads it, so the face has to outlive
 * the cache.
 */
#include "canvas_view/render/annotation_text.h"

#include "canvas_view/render/annotation_style.h"
#include "canvas_view/render/font_face.h"
#include "canvas_view/render/glyph_cache.h"

#include "support/utf8.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

// Places where a row may end; the spaces themselves are dropped there.
bool is_break_space(char32_t c) { return c == U' ' || c == U'\t'; }

struct Character {
    std::size_t begin;
    std::size_t end;
    char32_t code_point;
};

// There are no more characters than bytes, so one reservation is enough. The loop relies on the
// decoder reporting a length of at least 1.
std::vector<Character> decode(std::string_view text) {
    std::vector<Character> out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto const decoded = support::utf8::decode(text, at);
        out.push_back({ at, at + decoded.length, decoded.code_point });
        at += decoded.length;
    }
    return out;
}

// The pen advance of one character at `scale` points per font unit: a tab
// is four spaces, a carriage return and a line break take no room.
float character_advance(FontFace const& face, char32_t c, float scale) {
    if (c == U'\r' || c == U'\n') return 0.0f;
    if (c == U'\t') return 4.0f * face.advance(face.glyph_index(U' ')) * scale;
    return face.advance(face.glyph_index(c)) * scale;
}

// Lays out one paragraph (a text without line breaks) into rows.
class RowBuilder {
public:
    // The face and the output are held by reference and must outlive the builder. Rows are
    // appended, so successive paragraphs continue down the same layout.
    RowBuilder(FontFace const& face, float scale, float max_width, float line_height, AnnotationTextLayout& out)
        : face_(face), scale_(scale), max_width_(max_width), line_height_(line_height), out_(out) {}

    void paragraph(std::span<Character const> characters, std::size_t paragraph_begin) {
        start_row(paragraph_begin);
        // The first word stays on the paragraph's first row even if it is too wide, which avoids
        // an empty row above it. Words are not split, so an overlong one runs past the limit.
        bool first_word = true;
        std::size_t i = 0;
        while (i < characters.size()) {
            std::size_t spaces_end = i;
            while (spaces_end < characters.size() && is_break_space(characters[spaces_end].code_point)) ++spaces_end;
            std::size_t word_end = spaces_end;
            while (word_end < characters.size() && !is_break_space(characters[word_end].code_point)) ++word_end;
            auto const spaces = characters.subspan(i, spaces_end - i);
            auto const word = characters.subspan(spaces_end, word_end - spaces_end);
            // With the pen at 50, spaces 5 wide, a word 30 wide and a limit of 80, the word would
            // end at 85 and therefore starts a new row.
            float const fits_until = pen_ + width_of(spaces) + width_of(word);
            if (!first_word && !word.empty() && fits_until > max_width_) {
                // The word goes to a new row whole; the spaces before it are dropped.
                start_row(word.front().begin);
            } else {
                place(spaces);
            }
            place(word);
            if (!word.empty()) {
                // The row is measured up to its last word, so trailing spaces move the pen but
                // count neither in its end nor in its width.
                row().end = word.back().end;
                row().width = pen_;
                first_word = false;
            }
            // Each round consumes at least one space or one word character, so the loop always
            // advances.
            i = word_end;
        }
    }

private:
    TextRow& row() { return out_.rows.back(); }

    void start_row(std::size_t begin) {
        out_.rows.push_back({ begin, begin, 0.0f });
        pen_ = 0.0f;
    }

    float advance(char32_t c) const { return character_advance(face_, c, scale_); }

    float width_of(std::span<Character const> characters) const {
        float width = 0.0f;
        for (auto const& c : characters) width += advance(c.code_point);
        return width;
    }

    void place(std::span<Character const> characters) {
        // The baseline follows from the number of rows so far, so `start_row` must have run before
        // anything is placed.
        float const baseline = static_cast<float>(out_.rows.size() - 1) * line_height_ + face_.ascender() * scale_;
        for (auto const& c : characters) {
            if (!is_break_space(c.code_point) && c.code_point != U'\r')
                out_.glyphs.push_back({ face_.glyph_index(c.code_point), pen_, baseline });
            pen_ += advance(c.code_point);
        }
    }

    FontFace const& face_;
    float scale_;
    float max_width_;
    float line_height_;
    AnnotationTextLayout& out_;
    float pen_ { 0.0f };
};

}  // namespace

float AnnotationTextLayout::width() const {
    float widest = 0.0f;
    for (auto const& row : rows) widest = std::max(widest, row.width);
    return widest;
}

std::shared_ptr<AnnotationTextLayout const> layout_annotation_text(FontFace const& face, std::string_view text,
                                                                   TextSize text_size, AnnotationColor color,
                                                                   float wrap_width, float zoom) {
    auto out = std::make_shared<AnnotationTextLayout>();
    // fmax takes the number when the other side is not one.
    out->size = render::text_size(text_size) * std::fmax(zoom, 0.01f);
    out->line_height = face.line_height(out->size);
    out->color = annotation_color(color);
    // Keeps rows at least 24 points wide, and also replaces a NaN width.
    float const max_width = std::fmax(wrap_width, 24.0f);
    float const scale = out->size / face.units_per_em();

    // Empty text is laid out as one space, which gives a single row without glyphs instead of no
    // rows at all.
    std::string_view const laid_out = text.empty() ? std::string_view(" ") : text;
    std::vector<Character> const characters = decode(laid_out);
    RowBuilder rows(face, scale, max_width, out->line_height, *out);
    std::size_t paragraph_start = 0;
    // The extra round at the end closes the last paragraph. For "a" followed by a line break it
    // adds an empty second row that begins at the end of the text.
    for (std::size_t i = 0; i <= characters.size(); ++i) {
        if (i < characters.size() && characters[i].code_point != U'\n') continue;
        std::size_t const begin = paragraph_start < characters.size() ? characters[paragraph_start].begin
                                                                      : laid_out.size();
        rows.paragraph(std::span(characters).subspan(paragraph_start, i - paragraph_start), begin);
        paragraph_start = i + 1;
    }
    return out;
}

// Gives each row the index of its first character and its caret stops: one at 0 and one after
// every character. Advances come from the same function as in the layout, so stops line up with
// the glyphs.
std::vector<CaretRow> caret_rows(FontFace const& face, std::string_view text, AnnotationTextLayout const& layout) {
    std::vector<Character> const characters = decode(text);
    // The character a row's first byte belongs to; the end for a row that
    // starts past the last character (the empty row after a final break).
    auto index_of = [&](std::size_t byte) {
        auto it = std::lower_bound(characters.begin(), characters.end(), byte,
                                   [](Character const& c, std::size_t b) { return c.begin < b; });
        return static_cast<std::size_t>(it - characters.begin());
    };
    float const scale = face.units_per_em() > 0.0f ? layout.size / face.units_per_em() : 0.0f;
    std::vector<CaretRow> rows;
    rows.reserve(layout.rows.size());
    for (std::size_t r = 0; r < layout.rows.size(); ++r) {
        std::size_t const first = text.empty() ? 0 : index_of(layout.rows[r].begin);
        // A row reaches to the start of the next one, so spaces dropped at a wrap still have
        // stops. If "ab cd" wraps after the space, the first row covers three characters and has
        // four stops. A line break adds a stop without width.
        std::size_t const next = r + 1 < layout.rows.size() && !text.empty() ? index_of(layout.rows[r + 1].begin)
                                                                              : characters.size();
        CaretRow row { first, { 0.0f } };
        float pen = 0.0f;
        for (std::size_t i = first; i < std::max(first, next); ++i) {
            pen += character_advance(face, characters[i].code_point, scale);
            row.stops.push_back(pen);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

AnnotationFonts::AnnotationFonts(std::unique_ptr<FontFace> face, std::unique_ptr<GlyphCache> glyphs)
    : face_(std::move(face)), glyphs_(std::move(glyphs)) {}

AnnotationFonts::~AnnotationFonts() {
    glyphs_.reset();   // the cache reads the face
}

Result<std::unique_ptr<AnnotationFonts>> AnnotationFonts::create(std::span<uint8_t const> ttf) {
    auto face = FontFace::create(ttf);
    if (!face) return fail(face.error());
    // The cache is built on the face object itself. Moving the owning pointer afterwards does not
    // move that object, so the cache's view of it stays valid.
    auto glyphs = std::make_unique<GlyphCache>(**face);
    return std::unique_ptr<AnnotationFonts>(new AnnotationFonts(std::move(*face), std::move(glyphs)));
}

std::shared_ptr<LaidOutText const> AnnotationFonts::layout_annotation_text(std::string_view text,
                                                                           TextSize text_size,
                                                                           AnnotationColor color,
                                                                           float wrap_width, float zoom) {
    return render::layout_annotation_text(*face_, text, text_size, color, wrap_width, zoom);
}

void AnnotationFonts::draw_text(ImDrawList& painter, LaidOutText const& text, Point top_left, ScreenRect clip,
                                float pixels_per_point) {
    // Other kinds of laid-out text draw nothing, as do empty clip rectangles.
    auto const* layout = dynamic_cast<AnnotationTextLayout const*>(&text);
    if (!layout || clip.width() <= 0.0f || clip.height() <= 0.0f) return;
    float const ppp = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
    float const pixel_size = layout->size * ppp;
    float const raster = GlyphCache::raster_size(pixel_size);
    // For text 30 pixels high, rasterised at 32 on a display with 2 pixels per point, one glyph
    // pixel covers 30 / 32 / 2, about 0.47 points.
    float const to_points = pixel_size / raster / ppp;   // glyph pixels to screen points

    painter.PushClipRect(ImVec2(clip.min_x, clip.min_y), ImVec2(clip.max_x, clip.max_y), true);
    // The push intersects the new clip with the one already active, so the top of the stack is the
    // area that can really be seen.
    ImVec4 const visible = painter._ClipRectStack.back();
    glyphs_->begin_frame(ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0);
    bool pushed = false;
    ImTextureID current {};
    for (PlacedGlyph const& placed : layout->glyphs) {
        // Pen position snapped to whole framebuffer pixels keeps the stems sharp.
        float const pen_x = std::round((top_left.x + placed.x) * ppp) / ppp;
        float const baseline = std::round((top_left.y + placed.baseline_y) * ppp) / ppp;
        // Glyphs that cannot reach the clip rectangle are not even rasterised.
        float const reach = layout->line_height * 2.0f;
        if (pen_x > visible.z || pen_x + reach < visible.x || baseline - reach > visible.w || baseline + reach < visible.y)
            continue;
        GlyphCache::Glyph const* glyph = glyphs_->glyph(placed.glyph_index, pixel_size);
        if (!glyph) continue;
        ImVec2 const min(pen_x + glyph->left * to_points, baseline - glyph->top * to_points);
        ImVec2 const max(min.x + glyph->width * to_points, min.y + glyph->height * to_points);
        // The texture is switched only when it differs from the last one, which keeps draw calls
        // together. `pushed` makes the first glyph push its texture even if it equals the initial
        // value, and leaves exactly one to pop at the end.
        if (!pushed || glyph->texture != current) {
            if (pushed) painter.PopTextureID();
            painter.PushTextureID(glyph->texture);
            current = glyph->texture;
            pushed = true;
        }
        // A quad takes six indices and four vertices; `PrimRectUV` writes into this reservation,
        // so the two calls belong together.
        painter.PrimReserve(6, 4);
        painter.PrimRectUV(min, max, glyph->uv_min, glyph->uv_max, layout->color);
    }
    if (pushed) painter.PopTextureID();
    painter.PopClipRect();
}

}  // namespace render
