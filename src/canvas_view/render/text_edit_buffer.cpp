/*
 * Keeps the text of an edit as 32-bit characters and lets stb_textedit, instantiated here on the
 * buffer, do the editing, the undo and the horizontal moves. The engine reaches the text through
 * Callbacks, whose edits mark the row layout stale; layout() rebuilds it through the layouter on
 * the next use. Vertical moves, row ends and clicks work on those rows directly and write caret
 * and selection into the same engine state. Calls that can edit copy the text first and end in
 * commit_change, which refreshes the UTF-8 copy and reports whether anything changed.
 */
#include "canvas_view/render/text_edit_buffer.h"

#include "support/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace render {

namespace {

// Lies above the last Unicode code point, 0x10FFFF, so a command cannot collide with a typed
// character. Base and shift bit must equal the numbers in the STB_TEXTEDIT_K_ macros below.
constexpr int KEY_BASE = 0x200000;
constexpr int KEY_SHIFT = 0x400000;

bool is_space(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\u3000' || c == U'\u00A0';
}

// Word moves stop at blanks and at punctuation, as in most editors.
bool is_separator(char32_t c) {
    if (is_space(c)) return true;
    static constexpr std::u32string_view PUNCTUATION = U",.;:!?'\"()[]{}<>|/\\-+=*&^%$#@~`";
    return PUNCTUATION.find(c) != std::u32string_view::npos;
}

// A code point takes at least one byte, so the byte count is room enough. The loop ends only
// because each decoded length moves `at` forward.
std::u32string decode_all(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        auto const decoded = support::utf8::decode(utf8, at);
        out.push_back(decoded.code_point);
        at += decoded.length;
    }
    return out;
}

std::string encode_all(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) support::utf8::append(out, c);
    return out;
}

}  // namespace

}  // namespace render

namespace render {

struct TextEditBuffer::Callbacks {
    static int length(TextEditBuffer* b) { return static_cast<int>(b->text_.size()); }
    static char32_t character(TextEditBuffer* b, int i) {
        return i >= 0 && std::size_t(i) < b->text_.size() ? b->text_[std::size_t(i)] : U'\0';
    }
    template <typename Row>
    static void layout_row(Row* r, TextEditBuffer* b, int n) {
        CaretLayout const& layout = b->layout();
        std::size_t const row = b->row_of(std::size_t(std::max(n, 0)));
        CaretRow const& caret_row = layout.rows[row];
        std::size_t const count = caret_row.stops.size() - 1;
        r->x0 = 0.0f;
        r->x1 = caret_row.stops.back();
        r->baseline_y_delta = layout.line_height;
        r->ymin = 0.0f;
        r->ymax = layout.line_height;
        // Counted from `n`, not from the start of the row: for a row holding characters 5 to 8 the
        // engine gets 4 with n = 5 and 2 with n = 7.
        r->num_chars = static_cast<int>(caret_row.first + count) - n;
    }
    static float width(TextEditBuffer* b, int row_start, int i) {
        std::size_t const index = std::size_t(row_start + i);
        if (index < b->text_.size() && b->text_[index] == U'\n') return -1.0f;   // the engine's mark for a line break
        CaretRow const& row = b->layout().rows[b->row_of(std::size_t(row_start))];
        std::size_t const at = index - row.first;
        // A character is as wide as the gap between the stops on its two sides; beyond the last
        // stop it has no width.
        return at + 1 < row.stops.size() ? row.stops[at + 1] - row.stops[at] : 0.0f;
    }
    static int erase(TextEditBuffer* b, int i, int n) {
        b->text_.erase(std::size_t(i), std::size_t(n));
        // The rows still describe the old text, so the next layout() must rebuild them before a
        // caret or click uses them. utf8_ is left alone until commit_change, after the engine has
        // finished.
        b->layout_stale_ = true;
        return 1;
    }
    static int insert(TextEditBuffer* b, int i, char32_t const* c, int n) {
        b->text_.insert(std::size_t(i), c, std::size_t(n));
        b->layout_stale_ = true;
        return 1;
    }
};

}  // namespace render

// The engine, instantiated on our buffer with 32-bit characters. Its row
// callbacks serve the parts of the engine that walk rows; caret placement,
// vertical moves and clicks are done here on the same rows, so that a
// wrapped row (which has no line break at its end) behaves like one.
namespace render::textedit_engine {

// The macros must precede the include, which expands the engine inside this namespace and so keeps
// it apart from the toolkit's own instance.
#define STB_TEXTEDIT_CHARTYPE char32_t
#define STB_TEXTEDIT_POSITIONTYPE int
#define STB_TEXTEDIT_STRING render::TextEditBuffer
// Undo holds at most 99 records and 999 stored characters, and the oldest go first. A single
// removal of more than 999 characters cannot be recorded and empties the undo history.
#define STB_TEXTEDIT_UNDOSTATECOUNT 99
#define STB_TEXTEDIT_UNDOCHARCOUNT 999
#define STB_TEXTEDIT_GETWIDTH_NEWLINE (-1.0f)
#define STB_TEXTEDIT_memmove std::memmove
#define STB_TEXTEDIT_STRINGLEN(obj) render::TextEditBuffer::Callbacks::length(obj)
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) render::TextEditBuffer::Callbacks::layout_row(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) render::TextEditBuffer::Callbacks::width(obj, n, i)
// Commands yield -1 because the engine inserts a key as text only when this value is positive.
#define STB_TEXTEDIT_KEYTOTEXT(k) ((k) >= 0x200000 ? -1 : (k))
#define STB_TEXTEDIT_GETCHAR(obj, i) render::TextEditBuffer::Callbacks::character(obj, i)
#define STB_TEXTEDIT_NEWLINE U'\n'
// A word starts where a separator is followed by something else, so in "foo, bar" a word move left
// from the end stops at index 5.
#define STB_TEXTEDIT_IS_SPACE(c) render::is_separator(c)
#define STB_TEXTEDIT_DELETECHARS(obj, i, n) render::TextEditBuffer::Callbacks::erase(obj, i, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, i, c, n) render::TextEditBuffer::Callbacks::insert(obj, i, c, n)
// key() sends these as bare offsets from KEY_BASE, so a number changed here must change there too.
#define STB_TEXTEDIT_K_LEFT (0x200000 + 0)
#define STB_TEXTEDIT_K_RIGHT (0x200000 + 1)
#define STB_TEXTEDIT_K_UP (0x200000 + 2)
#define STB_TEXTEDIT_K_DOWN (0x200000 + 3)
#define STB_TEXTEDIT_K_LINESTART (0x200000 + 4)
#define STB_TEXTEDIT_K_LINEEND (0x200000 + 5)
#define STB_TEXTEDIT_K_TEXTSTART (0x200000 + 6)
#define STB_TEXTEDIT_K_TEXTEND (0x200000 + 7)
#define STB_TEXTEDIT_K_DELETE (0x200000 + 8)
#define STB_TEXTEDIT_K_BACKSPACE (0x200000 + 9)
#define STB_TEXTEDIT_K_UNDO (0x200000 + 10)
#define STB_TEXTEDIT_K_REDO (0x200000 + 11)
#define STB_TEXTEDIT_K_WORDLEFT (0x200000 + 12)
#define STB_TEXTEDIT_K_WORDRIGHT (0x200000 + 13)
#define STB_TEXTEDIT_K_PGUP (0x200000 + 14)
#define STB_TEXTEDIT_K_PGDOWN (0x200000 + 15)
#define STB_TEXTEDIT_K_SHIFT 0x400000
#define STB_TEXTEDIT_IMPLEMENTATION

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <imstb_textedit.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace render::textedit_engine

namespace render {

namespace stb = textedit_engine;

struct TextEditBuffer::Engine {
    stb::STB_TexteditState state {};

    bool has_selection() const { return state.select_start != state.select_end; }
};

TextEditBuffer::TextEditBuffer() : engine_(std::make_unique<Engine>()) { reset({}); }
// Defaulted here because unique_ptr needs the complete Engine type to delete it.
TextEditBuffer::~TextEditBuffer() = default;

void TextEditBuffer::reset(std::string_view utf8) {
    text_ = decode_all(utf8);
    // Encoded back from text_ instead of copied, so both members hold the same characters even if
    // decoding altered the input.
    utf8_ = encode_all(text_);
    layout_stale_ = true;
    stb::stb_textedit_initialize_state(&engine_->state, 0);
    engine_->state.cursor = engine_->state.select_start = engine_->state.select_end = int(text_.size());
}

// The layouter is not run here but on the next layout(), so whatever it captures must live as long
// as it is installed.
void TextEditBuffer::set_layouter(CaretLayouter layouter) {
    layouter_ = std::move(layouter);
    layout_stale_ = true;
}

// The reference points into layout_, which the next rebuild overwrites; do not hold it across an
// edit or a new layouter.
CaretLayout const& TextEditBuffer::layout() {
    if (layout_stale_) {
        layout_ = layouter_ ? layouter_(encode_all(text_)) : CaretLayout {};
        layout_stale_ = false;
        // Without a layout every character sits on one row of zero width.
        if (layout_.rows.empty()) layout_.rows.push_back({ 0, std::vector<float>(text_.size() + 1, 0.0f) });
        // The negated test also catches NaN. click() divides by this height, so it has to be
        // positive.
        if (!(layout_.line_height > 0.0f)) layout_.line_height = 1.0f;
    }
    return layout_;
}

// Finds the last row starting at or before `index`. With rows starting at 0, 5 and 9, index 4
// gives row 0 and index 5 gives row 1, so a caret on a wrap belongs to the lower row.
std::size_t TextEditBuffer::row_of(std::size_t index) {
    auto const& rows = layout().rows;
    auto it = std::upper_bound(rows.begin(), rows.end(), index,
                               [](std::size_t i, CaretRow const& row) { return i < row.first; });
    return it == rows.begin() ? 0 : std::size_t(it - rows.begin()) - 1;
}

// Compares contents, not actions: typing "a" over a selected "a" returns false, and utf8_ is
// already right.
bool TextEditBuffer::commit_change(std::size_t length_before, std::u32string const& before) {
    if (text_.size() == length_before && text_ == before) return false;
    utf8_ = encode_all(text_);
    return true;
}

namespace {

// The caret stops of a row that a click or a vertical move may land on: a
// row's end is the next row's start, so it belongs to the next row, except
// on the last row.
std::pair<std::size_t, std::size_t> landing_range(CaretLayout const& layout, std::size_t row,
                                                  std::u32string const& text) {
    // With "abcdef" wrapped after "abc", row 0 allows carets 0 to 2 and row 1 carets 3 to 6. Caret
    // 3 on row 0 would be shown on row 1 by row_of. On the last row only a closing line break is
    // kept out, and an empty row has its start as its single stop.
    CaretRow const& r = layout.rows[row];
    std::size_t const count = r.stops.size() - 1;
    bool const last = row + 1 == layout.rows.size();
    std::size_t end = r.first + count;
    if (!last && count > 0) end -= 1;
    else if (last && count > 0 && r.first + count <= text.size() && text[r.first + count - 1] == U'\n') end -= 1;
    return { r.first, end };
}

// `lo` and `hi` are character indices within the row, both included. Stops are stored relative to
// row.first, and on a tie the earlier one wins.
std::size_t nearest_stop(CaretRow const& row, std::size_t lo, std::size_t hi, float x) {
    std::size_t best = lo;
    float best_distance = INFINITY;
    for (std::size_t i = lo; i <= hi; ++i) {
        float const d = std::fabs(row.stops[i - row.first] - x);
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

bool TextEditBuffer::key(EditKey key, bool shift) {
    auto& s = engine_->state;
    std::u32string const before = text_;
    int const shift_bit = shift ? KEY_SHIFT : 0;
    auto send = [&](int code) { stb::stb_textedit_key(this, &s, KEY_BASE + code + shift_bit); };
    switch (key) {
    case EditKey::Left: send(0); break;
    case EditKey::Right: send(1); break;
    case EditKey::TextStart: send(6); break;
    case EditKey::TextEnd: send(7); break;
    case EditKey::Delete: send(8); break;
    case EditKey::Backspace: send(9); break;
    // Sent without the shift bit: the engine knows these two commands only in their plain form.
    case EditKey::Undo: stb::stb_textedit_key(this, &s, KEY_BASE + 10); break;
    case EditKey::Redo: stb::stb_textedit_key(this, &s, KEY_BASE + 11); break;
    case EditKey::WordLeft: send(12); break;
    case EditKey::WordRight: send(13); break;
    case EditKey::Up:
    case EditKey::Down:
    case EditKey::PageUp:
    case EditKey::PageDown:
    case EditKey::LineStart:
    case EditKey::LineEnd: {
        // Moves along the laid-out rows, wrapped or broken alike.
        CaretLayout const& layout = this->layout();
        // select_start is the fixed end and select_end the moving one, so an extending move begins
        // at select_end, or opens a selection at the caret if there is none.
        if (shift) {
            if (!engine_->has_selection()) s.select_start = s.select_end = s.cursor;
            else s.cursor = s.select_end;
        } else if (engine_->has_selection()) {
            // Without Shift a selection collapses to the side the move heads for, and the move
            // then goes on from there.
            bool const forward = key == EditKey::Down || key == EditKey::PageDown || key == EditKey::LineEnd;
            s.cursor = forward ? std::max(s.select_start, s.select_end) : std::min(s.select_start, s.select_end);
            s.select_start = s.select_end = s.cursor;
        }
        std::size_t const row = row_of(std::size_t(s.cursor));
        CaretRow const& current = layout.rows[row];
        // The x of the first vertical move is kept through the following ones. Starting at x = 80,
        // a caret that crosses a row 30 wide returns to about 80 on the next long row.
        float const x = s.has_preferred_x ? s.preferred_x : current.stops[std::size_t(s.cursor) - current.first];
        std::size_t target = row;
        std::size_t const rows = layout.rows.size();
        // A page is one row unless the engine state holds a positive count.
        std::size_t const page = std::max<std::size_t>(1, std::size_t(s.row_count_per_page > 0 ? s.row_count_per_page : 1));
        if (key == EditKey::Up) target = row > 0 ? row - 1 : 0;
        if (key == EditKey::Down) target = std::min(row + 1, rows - 1);
        // Compared before subtracting because the indices are unsigned: with a page of 3, row 5
        // goes to 2 and row 2 goes to 0.
        if (key == EditKey::PageUp) target = row > page ? row - page : 0;
        if (key == EditKey::PageDown) target = std::min(row + page, rows - 1);
        auto const [lo, hi] = landing_range(layout, target, text_);
        if (key == EditKey::LineStart) {
            s.cursor = int(lo);
            s.has_preferred_x = 0;
        } else if (key == EditKey::LineEnd) {
            s.cursor = int(hi);
            s.has_preferred_x = 0;
        } else {
            s.cursor = int(nearest_stop(layout.rows[target], lo, hi, x));
            s.preferred_x = x;
            s.has_preferred_x = 1;
        }
        if (shift) s.select_end = s.cursor;
        break;
    }
    }
    return commit_change(before.size(), before);
}

bool TextEditBuffer::type(std::u32string_view text) {
    std::u32string const before = text_;
    for (char32_t c : text) {
        // Each character is a separate engine key press, and the first one replaces the selection.
        // Unlike paste(), this turns a carriage return into a line break and drops tabs.
        if (c == U'\r') c = U'\n';
        if ((c < 0x20 && c != U'\n') || c == 0x7F) continue;
        stb::stb_textedit_key(this, &engine_->state, int(c));
    }
    return commit_change(before.size(), before);
}

bool TextEditBuffer::type_utf8(std::string_view text) { return type(decode_all(text)); }

bool TextEditBuffer::paste(std::string_view utf8) {
    std::u32string pasted = decode_all(utf8);
    // Turns "a\r\nb" into "a\nb"; a carriage return on its own vanishes without leaving a break.
    std::erase(pasted, U'\r');
    std::erase_if(pasted, [](char32_t c) { return (c < 0x20 && c != U'\n' && c != U'\t') || c == 0x7F; });
    std::u32string const before = text_;
    // If filtering leaves nothing, the paste still removes the selected text.
    if (!pasted.empty()) stb::stb_textedit_paste(this, &engine_->state, pasted.data(), int(pasted.size()));
    else if (engine_->has_selection()) stb::stb_textedit_cut(this, &engine_->state);
    return commit_change(before.size(), before);
}

bool TextEditBuffer::cut() {
    std::u32string const before = text_;
    stb::stb_textedit_cut(this, &engine_->state);
    return commit_change(before.size(), before);
}

void TextEditBuffer::click(Point p) {
    CaretLayout const& layout = this->layout();
    // With rows 20 high, y = 45 gives row 2. Points above the text and non-finite values go to row
    // 0, points below it to the last row.
    float const row_f = std::floor(p.y / layout.line_height);
    std::size_t const row = row_f <= 0.0f || !std::isfinite(row_f)
                                ? 0
                                : std::min(std::size_t(row_f), layout.rows.size() - 1);
    auto const [lo, hi] = landing_range(layout, row, text_);
    auto& s = engine_->state;
    s.cursor = s.select_start = s.select_end = int(nearest_stop(layout.rows[row], lo, hi, p.x));
    // Forgets the column of earlier vertical moves, so the next one starts from the clicked place.
    s.has_preferred_x = 0;
}

void TextEditBuffer::drag(Point p) {
    auto& s = engine_->state;
    // Must be read before click(), which collapses the selection. Since the anchor is select_start
    // even when it lies after the caret, a drag can cross it and go on selecting the other way.
    int const anchor = engine_->has_selection() ? s.select_start : s.cursor;
    click(p);
    s.select_start = anchor;
    s.select_end = s.cursor;
}

// Widens from the clicked caret to the nearest separators: in "foo bar" a caret at 5 selects [4,
// 7). Between two separators the selection stays empty.
void TextEditBuffer::select_word_at(Point p) {
    click(p);
    auto& s = engine_->state;
    std::size_t begin = std::size_t(s.cursor);
    std::size_t end = begin;
    while (begin > 0 && !is_separator(text_[begin - 1])) --begin;
    while (end < text_.size() && !is_separator(text_[end])) ++end;
    s.select_start = int(begin);
    s.select_end = s.cursor = int(end);
}

void TextEditBuffer::select_all() {
    auto& s = engine_->state;
    s.select_start = 0;
    s.select_end = s.cursor = int(text_.size());
    s.has_preferred_x = 0;
}

std::size_t TextEditBuffer::cursor() const { return std::size_t(engine_->state.cursor); }
// The engine's selection may run backwards, so the smaller end is taken, held within the text.
std::size_t TextEditBuffer::selection_begin() const {
    return std::size_t(std::clamp(std::min(engine_->state.select_start, engine_->state.select_end), 0, int(text_.size())));
}
std::size_t TextEditBuffer::selection_end() const {
    return std::size_t(std::clamp(std::max(engine_->state.select_start, engine_->state.select_end), 0, int(text_.size())));
}

std::string TextEditBuffer::selected_utf8() const {
    return encode_all(std::u32string_view(text_).substr(selection_begin(), selection_end() - selection_begin()));
}

CaretPlace TextEditBuffer::caret_place() {
    CaretLayout const& layout = this->layout();
    std::size_t const index = std::min(cursor(), text_.size());
    std::size_t const row = row_of(index);
    CaretRow const& r = layout.rows[row];
    // Keeps the lookup inside the row's stops, whose last one is the row's right edge.
    std::size_t const at = std::min(index - r.first, r.stops.size() - 1);
    return { r.stops[at], float(row) * layout.line_height, layout.line_height };
}

std::vector<ScreenRect> TextEditBuffer::selection_rects() {
    std::vector<ScreenRect> out;
    std::size_t const begin = selection_begin();
    std::size_t const end = selection_end();
    if (begin >= end) return out;
    CaretLayout const& layout = this->layout();
    for (std::size_t row = 0; row < layout.rows.size(); ++row) {
        CaretRow const& r = layout.rows[row];
        std::size_t const count = r.stops.size() - 1;
        // Cuts the selection to this row: [2, 5) over rows of three characters gives stops 2 to 3
        // on row 0 and 0 to 2 on row 1.
        std::size_t const lo = std::max(begin, r.first);
        std::size_t const hi = std::min(end, r.first + count);
        if (lo >= hi) continue;
        float const x0 = r.stops[lo - r.first];
        float x1 = r.stops[hi - r.first];
        // A selected line break shows as a stub a quarter of a row wide.
        if (hi > lo && text_[hi - 1] == U'\n' && x1 - x0 < 1.0f) x1 = x0 + layout.line_height * 0.25f;
        else if (hi > lo && text_[hi - 1] == U'\n') x1 += layout.line_height * 0.25f;
        float const top = float(row) * layout.line_height;
        out.push_back({ x0, top, x1, top + layout.line_height });
    }
    return out;
}

}  // namespace render
