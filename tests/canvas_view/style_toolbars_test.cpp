// The style toolbars: where they float, their rows of buttons, and what a
// click does to the document.
#include "canvas_view/render/style_toolbars.h"

#include "canvas/document_fakes.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <numeric>

namespace {

constexpr ScreenRect CANVAS { 0, 0, 800, 600 };   // board origin at (400, 300)

// The points are the start and end in board units. With no pan and at zoom 1, board (x, y) is
// screen (400 + x, 300 + y).
Annotation make(int64_t id, AnnotationKind kind, float x0, float y0, float x1, float y1) {
    return canvas_test::annotation(id, kind, x0, y0, x1, y1);
}

}  // namespace

// The toolbar is 28 high with a gap of 8 below it, so its top lies 36 above the bounds: 200 - 36 =
// 164. It also keeps 8 points from the canvas's left, right and top edges.
TEST(ToolbarRect, FloatsAboveFlushLeftAndStaysInsideTheCanvas) {
    struct Case {
        char const* name;
        ScreenRect bounds;
        ScreenRect canvas;
        float width;
        Point top_left;
    };
    // At the right edge the toolbar is pushed back to 800 - 8 - 388 = 404. In the narrow canvas
    // that limit would be 300 - 396 = -96, left of the left margin; the left margin wins and the
    // toolbar runs out on the right. Near the top, 20 - 36 = -16 is raised to 8, even though the
    // toolbar then overlaps the bounds. In the last case the margins count from the canvas's own
    // corner, not from 0.
    Case const cases[] = {
        { "above and flush left", { 100, 200, 300, 260 }, CANVAS, 300, { 100, 164 } },
        { "3 points from the left edge", { 3, 200, 100, 260 }, CANVAS, 300, { 8, 164 } },
        { "20 points from the left edge", { 20, 200, 100, 260 }, CANVAS, 300, { 20, 164 } },
        { "touching the right edge", { 700, 200, 800, 260 }, CANVAS, 388, { 800 - 396, 164 } },
        { "canvas narrower than the toolbar", { 50, 200, 100, 260 }, { 0, 0, 300, 600 }, 388, { 8, 164 } },
        { "within 36 points of the top", { 100, 20, 300, 80 }, CANVAS, 300, { 100, 8 } },
        { "canvas not at the origin", { 400, 100, 500, 160 }, { 268, 40, 900, 700 }, 300, { 400, 64 } },
    };
    for (Case const& c : cases) {
        ScreenRect const r = render::toolbar_rect_above(c.bounds, c.canvas, c.width);
        EXPECT_FLOAT_EQ(r.min_x, c.top_left.x) << c.name;
        EXPECT_FLOAT_EQ(r.min_y, c.top_left.y) << c.name;
        EXPECT_FLOAT_EQ(r.width(), c.width) << c.name;
        EXPECT_FLOAT_EQ(r.height(), 28.0f) << c.name;
    }
}

TEST(ToolbarRect, ShownForOneSelectedLineOrTheEditedTextbox) {
    CanvasDocument doc;
    doc.annotations = { make(1, AnnotationKind::Line, 0, 0, 100, 0), make(2, AnnotationKind::Arrow, 0, 50, 100, 50),
                        make(3, AnnotationKind::Textbox, -100, -100, 140, -44) };
    struct Case {
        char const* name;
        std::vector<int64_t> selected;
        std::optional<int64_t> editing;
        bool line_toolbar;
        bool textbox_toolbar;
    };
    // The line toolbar wants exactly one selected annotation, a line or an arrow. The textbox
    // toolbar goes by editing_textbox_id, so selecting a box is not enough, and the id must still
    // name an annotation in the document.
    Case const cases[] = {
        { "nothing selected", {}, {}, false, false },
        { "one line", { 1 }, {}, true, false },
        { "one arrow", { 2 }, {}, true, false },
        { "two annotations", { 1, 2 }, {}, false, false },
        { "a textbox not being edited", { 3 }, {}, false, false },
        { "the textbox being edited", { 3 }, 3, false, true },
        { "a gone id", { 9 }, 9, false, false },
    };
    for (Case const& c : cases) {
        doc.selected_annotations = c.selected;
        doc.editing_textbox_id = c.editing;
        EXPECT_EQ(render::line_toolbar_rect(doc, CANVAS).has_value(), c.line_toolbar) << c.name;
        EXPECT_EQ(render::textbox_toolbar_rect(doc, CANVAS).has_value(), c.textbox_toolbar) << c.name;
    }
    // A line and an image selected together: the annotation selection has
    // one entry, so the line toolbar shows. It floats 36 points above the
    // line's bounds (grown by 10).
    doc.selected_annotations = { 1 };
    doc.selected_placements = { 5 };
    // The last case left 9 here.
    doc.editing_textbox_id.reset();
    auto const r = render::line_toolbar_rect(doc, CANVAS);
    ASSERT_TRUE(r);
    // The line starts at screen (400, 300). Its grown bounds start at (390, 290), and 290 - 36
    // puts the toolbar's top at 254.
    EXPECT_FLOAT_EQ(r->min_x, 390.0f);
    EXPECT_FLOAT_EQ(r->min_y, 300.0f - 10.0f - 36.0f);
}

TEST(ToolbarButtons, RowsFillTheirToolbarsInOrder) {
    struct Case {
        char const* name;
        std::vector<render::ToolbarButton> buttons;
        float width;
        std::vector<std::string_view> labels;
    };
    // The width is zero: the row starts at the left edge and takes the height, and the buttons'
    // own widths decide how far it runs.
    ScreenRect const at { 10, 20, 10, 48 };
    // The totals follow from the buttons and the gaps of 4. The line row is 3 × 44 + 5 × 28 + 7 ×
    // 4 = 300 and the textbox row 4 × 44 + 5 × 28 + 36 + 9 × 4 = 388. Adding or resizing a button
    // changes its sum, and the width used to place that toolbar has to follow, or the row no
    // longer fills its rectangle.
    Case const cases[] = {
        { "line", render::line_toolbar_buttons(at), 300, { "S", "M", "L", "", "", "", "", "" } },
        { "textbox", render::textbox_toolbar_buttons(at), 388, { "S", "M", "L", "XL", "", "", "", "", "", "BG" } },
    };
    for (Case const& c : cases) {
        // This has to stop the test on a mismatch, because the loop below uses the button's index
        // on the labels and would read past their end.
        ASSERT_EQ(c.buttons.size(), c.labels.size()) << c.name;
        EXPECT_FLOAT_EQ(c.buttons.front().rect.min_x, 10.0f) << c.name;
        EXPECT_FLOAT_EQ(c.buttons.back().rect.max_x, 10.0f + c.width) << c.name;
        for (std::size_t i = 0; i < c.buttons.size(); ++i) {
            auto const& b = c.buttons[i];
            EXPECT_EQ(b.label, c.labels[i]) << c.name << " " << i;
            EXPECT_FLOAT_EQ(b.rect.min_y, 20.0f);
            EXPECT_FLOAT_EQ(b.rect.height(), 28.0f);
            // Text sizes and stroke widths share the last branch.
            float const expected = b.kind == render::ToolbarButton::Kind::Color        ? 28.0f
                                   : b.kind == render::ToolbarButton::Kind::Background ? 36.0f
                                                                                        : 44.0f;
            EXPECT_FLOAT_EQ(b.rect.width(), expected) << c.name << " " << i;
            if (i > 0) {
                EXPECT_FLOAT_EQ(b.rect.min_x - c.buttons[i - 1].rect.max_x, 4.0f);
            }
        }
        // Swatches run Default, Coral, Gold, Mint, Sky.
        std::vector<int> colours;
        // A swatch's value is the number of its colour, so the list shows both that the numbers
        // are right and that they stand in this order from left to right.
        for (auto const& b : c.buttons)
            if (b.kind == render::ToolbarButton::Kind::Color) colours.push_back(b.value);
        EXPECT_EQ(colours, (std::vector<int> { 0, 1, 2, 3, 4 })) << c.name;
    }
}

// A click on the textbox toolbar applies the first choice that changes the
// box; the line toolbar applies width and colour independently. Changes
// queue stored annotations for saving and give the editor focus back.
TEST(ToolbarChoice, ReachesTheDocumentThroughItsSetters) {
    struct Case {
        char const* name;
        bool textbox;
        // The fields are text size, stroke width, colour and the background toggle. An empty one
        // means that nothing was chosen there.
        render::ToolbarChoice choice;
        bool changed;
        TextSize size;
        StrokeWidth width;
        AnnotationColor colour;
        bool background;
    };
    // The annotation starts with size M, width M, the Default colour and no background, so the
    // expected values differ from these just where a choice was applied. For a textbox the size is
    // tried first: M changes nothing and the colour gets its turn, while S changes the box and the
    // colour is dropped.
    Case const cases[] = {
        { "size", true, { TextSize::XL, {}, {}, false }, true, TextSize::XL, StrokeWidth::M, AnnotationColor::Default, false },
        { "same size, then colour", true, { TextSize::M, {}, AnnotationColor::Sky, false }, true, TextSize::M,
          StrokeWidth::M, AnnotationColor::Sky, false },
        { "size wins over colour", true, { TextSize::S, {}, AnnotationColor::Sky, false }, true, TextSize::S,
          StrokeWidth::M, AnnotationColor::Default, false },
        { "background", true, { {}, {}, {}, true }, true, TextSize::M, StrokeWidth::M, AnnotationColor::Default, true },
        { "the size it has", true, { TextSize::M, {}, {}, false }, false, TextSize::M, StrokeWidth::M,
          AnnotationColor::Default, false },
        { "line width and colour together", false, { {}, StrokeWidth::L, AnnotationColor::Coral, false }, true,
          TextSize::M, StrokeWidth::L, AnnotationColor::Coral, false },
        { "line colour only", false, { {}, {}, AnnotationColor::Mint, false }, true, TextSize::M, StrokeWidth::M,
          AnnotationColor::Mint, false },
    };
    for (Case const& c : cases) {
        CanvasDocument doc;
        doc.annotations = { make(7, c.textbox ? AnnotationKind::Textbox : AnnotationKind::Line, 0, 0, 240, 56) };
        doc.selected_annotations = { 7 };
        if (c.textbox) doc.editing_textbox_id = 7;
        // The line toolbar's function is called for its effect alone, so for lines this value
        // stays true and is not checked.
        bool changed = true;
        if (c.textbox) changed = render::apply_textbox_toolbar_choice(doc, c.choice);
        else render::apply_line_toolbar_choice(doc, c.choice);
        if (c.textbox) {
            EXPECT_EQ(changed, c.changed) << c.name;
        }
        Annotation const& a = doc.annotations.front();
        EXPECT_EQ(a.text_size, c.size) << c.name;
        EXPECT_EQ(a.stroke_width, c.width) << c.name;
        EXPECT_EQ(a.color, c.colour) << c.name;
        EXPECT_EQ(a.background_enabled, c.background) << c.name;
        // Width and colour changed together still list the id once, not once per setter. A choice
        // that changes nothing must leave the list empty, or an unchanged annotation would be
        // queued for saving.
        EXPECT_EQ(doc.dirty_annotation_ids, c.changed ? std::vector<int64_t> { 7 } : std::vector<int64_t> {}) << c.name;
        if (c.textbox) {
            EXPECT_EQ(doc.focus_editor, c.changed) << c.name;
        }
    }
}

TEST(ToolbarChoice, CurrentValuesShowWhatTheAnnotationHas) {
    CanvasDocument doc;
    Annotation line = make(1, AnnotationKind::Arrow, 0, 0, 50, 50);
    line.stroke_width = StrokeWidth::S;
    line.color = AnnotationColor::Gold;
    Annotation box = make(2, AnnotationKind::Textbox, 0, 0, 240, 56);
    box.text_size = TextSize::L;
    box.background_enabled = true;
    doc.annotations = { line, box };
    doc.selected_annotations = { 1 };
    // The line values come from the selected annotation, here the arrow, since lines and arrows
    // share this toolbar.
    auto values = render::line_toolbar_values(doc);
    EXPECT_EQ(values.stroke_width, StrokeWidth::S);
    EXPECT_EQ(values.color, AnnotationColor::Gold);
    auto const buttons = render::line_toolbar_buttons({ 0, 0, 0, 28 });
    // The arrow's S and Gold should mark one button in each group. A higher count would mean that
    // a group shows two choices at once, a lower one that a current value is not marked.
    int selected = 0;
    for (auto const& b : buttons) selected += render::is_selected(b, values) ? 1 : 0;
    EXPECT_EQ(selected, 2) << "one width and one swatch";
    // The arrow stays selected, but the textbox values follow the edited id instead.
    doc.editing_textbox_id = 2;
    values = render::textbox_toolbar_values(doc);
    EXPECT_EQ(values.text_size, TextSize::L);
    EXPECT_TRUE(values.background);
    // The id exists but names the arrow, so the values stay empty rather than showing the arrow's
    // colour.
    doc.editing_textbox_id = 1;   // not a textbox
    values = render::textbox_toolbar_values(doc);
    EXPECT_FALSE(values.text_size || values.color || values.background);
}

TEST(PointerPressedInRect, PressHoldOrReleaseOverTheRectangle) {
    // ImGui::GetIO needs a current context. No frame is begun, so the input state written below
    // stays as it is until the call reads it.
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    ScreenRect const rect { 10, 10, 50, 38 };
    struct Case {
        char const* name;
        ImVec2 pointer;
        bool clicked;
        bool down;
        bool released;
        bool expected;
    };
    // A press, a hold or a release is each enough while the pointer is over the rectangle. The
    // edge counts: x 50 is inside and 51 is not. -FLT_MAX is how ImGui marks a mouse position that
    // is not available, and it has to fail even with the button down.
    Case const cases[] = {
        { "pressed inside", { 20, 20 }, true, true, false, true },
        { "held on the edge", { 50, 38 }, false, true, false, true },
        { "released inside", { 20, 20 }, false, false, true, true },
        { "hovering only", { 20, 20 }, false, false, false, false },
        { "held outside", { 51, 20 }, false, true, false, false },
        { "pointer unknown", { -FLT_MAX, -FLT_MAX }, true, true, false, false },
    };
    for (Case const& c : cases) {
        io.MousePos = c.pointer;
        // Index 1 is ImGui's right mouse button. Each case sets all three flags, or the state of
        // the one before would carry over.
        io.MouseClicked[1] = c.clicked;
        io.MouseDown[1] = c.down;
        io.MouseReleased[1] = c.released;
        EXPECT_EQ(render::pointer_pressed_in_rect(io, rect), c.expected) << c.name;
    }
    // io refers to data inside the context, so this has to come after its last use.
    ImGui::DestroyContext(context);
}
