// The text, caret, selection and undo history of the inline textbox editor,
// edited with the toolkit's own text-edit engine (`imstb_textedit.h`) over
// rows that the annotation text layout gives, so the caret moves exactly as
// the painted text wraps.
//
// The engine is instantiated here on 32-bit characters: the toolkit's own
// instance keeps 16-bit ones in its undo records, which would turn a stored
// character outside the Basic Multilingual Plane into another one on undo.
#pragma once

#include "canvas/geometry.h"
#include "canvas_view/render/annotation_text.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace render {

// The rows of a text as laid out for the screen, and their height.
struct CaretLayout {
    std::vector<CaretRow> rows;
    float line_height { 1 };
};

// Lays a UTF-8 text out; called again whenever the text changed.
using CaretLayouter = std::function<CaretLayout(std::string const& utf8)>;

enum class EditKey {
    Left, Right, Up, Down, LineStart, LineEnd, TextStart, TextEnd, WordLeft, WordRight, PageUp, PageDown,
    Backspace, Delete, Undo, Redo,
};

// The caret as drawn: its x, the top of its row and the row's height, points
// from the text's top-left corner.
struct CaretPlace {
    float x { 0 };
    float top { 0 };
    float height { 0 };
};

class TextEditBuffer {
public:
    TextEditBuffer();
    ~TextEditBuffer();
    TextEditBuffer(TextEditBuffer const&) = delete;
    TextEditBuffer& operator=(TextEditBuffer const&) = delete;

    // Starts over on `utf8`: caret at the end, nothing selected, no history.
    void reset(std::string_view utf8);
    // The layout to move and hit-test with from now on (font size and wrap
    // width change with the zoom).
    void set_layouter(CaretLayouter layouter);

    std::string const& utf8() const { return utf8_; }
    std::size_t length() const { return text_.size(); }

    // Each returns true when the text changed.
    bool key(EditKey key, bool shift);
    // Typed or composed text, character by character, over the selection.
    // Control characters other than the line break are dropped.
    bool type(std::u32string_view text);
    bool type_utf8(std::string_view text);
    // A pasted text in one undo step, over the selection; carriage returns
    // are dropped, a tab stays.
    bool paste(std::string_view utf8);
    bool cut();

    // Pointer positions in points from the text's top-left corner.
    void click(Point p);
    void drag(Point p);
    void select_word_at(Point p);
    void select_all();

    std::size_t cursor() const;
    // The selection as [begin, end) character indices; empty when none.
    std::size_t selection_begin() const;
    std::size_t selection_end() const;
    std::string selected_utf8() const;

    CaretPlace caret_place();
    // One rectangle per row the selection covers, points from the text's
    // top-left corner; a selected line break shows as a small stub.
    std::vector<ScreenRect> selection_rects();

    // The engine's state and its callbacks into the buffer.
    struct Engine;
    struct Callbacks;

private:
    CaretLayout const& layout();
    // The row that shows the caret at character `index`.
    std::size_t row_of(std::size_t index);
    bool commit_change(std::size_t length_before, std::u32string const& before);

    std::u32string text_;
    std::string utf8_;
    CaretLayouter layouter_;
    CaretLayout layout_;
    bool layout_stale_ { true };
    std::unique_ptr<Engine> engine_;
};

}  // namespace render
