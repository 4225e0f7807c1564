/*
 * Plays presses, drags and releases on a Board and checks what they leave in the document: drawn
 * lines and textboxes, resized textboxes, and an opened or closed textbox editor. A press with a
 * tool key held starts a draft, later frames stretch it, and the release turns it into
 * new_annotation or drops it. A textbox resize lives in doc.drag instead and changes the
 * annotation while it runs. Selection and editing state must be set before the press, because the
 * press chooses its gesture from them.
 */
#include "interaction_fixture.h"

#include <functional>

using namespace interaction;
using interaction_test::Board;

namespace {

// A character other than these four, such as the ' ' used in the tables below, leaves every key up
// and so gives a plain press.
CanvasInput holding(char key) {
    CanvasInput in;
    in.key_l = key == 'L';
    in.key_a = key == 'A';
    in.key_t = key == 'T';
    in.key_c = key == 'C';
    return in;
}

TEST(ToolChoice, ArrowBeforeLineBeforeTextboxAndNoneWhileTyping) {
    struct Case { bool a, l, t, typing; CanvasTool tool; };
    // Each row holds more keys than the tool it expects, except where one key is left, so the rows
    // together pin the precedence. The last row shows that typing suppresses all three.
    Case const cases[] = { { false, false, false, false, CanvasTool::None }, { true, true, true, false, CanvasTool::Arrow },
                           { false, true, true, false, CanvasTool::Line }, { false, false, true, false, CanvasTool::Textbox },
                           { true, true, true, true, CanvasTool::None } };
    for (auto const& c : cases) {
        CanvasInput in;
        in.key_a = c.a;
        in.key_l = c.l;
        in.key_t = c.t;
        in.wants_text_input = c.typing;
        EXPECT_EQ(tool_of(in), c.tool);
    }
}

TEST(Draft, LinesLongerThanTwoUnitsAndTextboxesOfAtLeastMinimumSize) {
    struct Case { char const* name; char key; float zoom; Point from; Point to; std::optional<NewAnnotation> made; };
    // Lengths count in board units: at zoom 0.5 one screen point is 2 units, which is not yet more
    // than 2, while 1.5 points make 3. A textbox keeps its smaller corner and grows to at least
    // 240 × 56, so the drag from (10, 20) to (-90, -80) ends at x = -90 + 240 = 150 but keeps its
    // height of 100.
    Case const cases[] = {
        { "click with T", 'T', 1, { 10, 20 }, { 10, 20 },
          NewAnnotation { "", { 10, 20 }, { 250, 76 }, AnnotationKind::Textbox, TextSize::M } },
        { "T dragged up and left", 'T', 1, { 10, 20 }, { -90, -80 },
          NewAnnotation { "", { -90, -80 }, { 150, 20 }, AnnotationKind::Textbox, TextSize::M } },
        { "L click", 'L', 1, { 0, 0 }, { 0, 0 }, std::nullopt },
        { "L of 2 units", 'L', 1, { 0, 0 }, { 2, 0 }, std::nullopt },
        { "A of 2.5 units", 'A', 1, { 0, 0 }, { 2.5f, 0 },
          NewAnnotation { "", { 0, 0 }, { 2.5f, 0 }, AnnotationKind::Arrow, TextSize::M } },
        { "L of 1 point at zoom 0.5", 'L', 0.5f, { 0, 0 }, { 1, 0 }, std::nullopt },
        { "L of 1.5 points at zoom 0.5", 'L', 0.5f, { 0, 0 }, { 1.5f, 0 },
          NewAnnotation { "", { 0, 0 }, { 3, 0 }, AnnotationKind::Line, TextSize::M } },
    };
    for (auto const& c : cases) {
        Board b;
        // Board::screen assumes zoom 1. The zoomed cases still work because they start at the
        // canvas centre, which shows board point (0, 0) at any zoom without pan, and their end
        // points are meant as screen points.
        b.doc.zoom = c.zoom;
        b.add_image(1, 0, 0);   // a draft starts over an image too
        b.doc.new_annotation = NewAnnotation {};   // whatever was left is replaced
        b.press(Board::screen(c.from.x, c.from.y), holding(c.key));
        EXPECT_TRUE(b.doc.selected_placements.empty()) << c.name;
        b.drag_to(Board::screen(c.to.x, c.to.y));   // the key need not stay held
        b.release(Board::screen(c.to.x, c.to.y));
        EXPECT_EQ(b.doc.draft.tool, CanvasTool::None) << c.name;
        // This has to stop the test on a mismatch, since the checks below dereference
        // new_annotation whenever a result is expected.
        ASSERT_EQ(b.doc.new_annotation.has_value(), c.made.has_value()) << c.name;
        if (c.made) {
            EXPECT_EQ(b.doc.new_annotation->kind, c.made->kind) << c.name;
            EXPECT_EQ(b.doc.new_annotation->start, c.made->start) << c.name;
            EXPECT_EQ(b.doc.new_annotation->end, c.made->end) << c.name;
            EXPECT_TRUE(b.doc.new_annotation->text.empty());
        }
        // The image under the press must not have been dragged along with the draft.
        EXPECT_EQ(b.image(1).record.item.x, 0.0f);
    }
}

// A slow frame may bring a drag's last motion together with its release:
// the drag still ends where the button came up.
TEST(DragEnd, TheLastStretchThatComesWithTheReleaseCounts) {
    // The release point differs from the last drag point in every case, so a gesture that ignored
    // the release's own motion would give a smaller value. The drawn textbox is measured by its
    // height, 80, because its width of 100 would be raised to 240. The -1 returned when nothing
    // was made matches no expected value.
    struct Case {
        char const* name;
        char key;
        std::function<void(Board&)> seed;
        Point press, drag, release;   // board points
        std::function<float(Board const&)> measure;
        float after_release;
    } const cases[] = {
        { "textbox drawn with T", 'T', [](Board&) {}, { 0, 0 }, { 50, 30 }, { 100, 80 },
          [](Board const& b) { return b.doc.new_annotation ? b.doc.new_annotation->end.y : -1.0f; }, 80 },
        { "line drawn with L", 'L', [](Board&) {}, { 0, 0 }, { 50, 0 }, { 100, 0 },
          [](Board const& b) { return b.doc.new_annotation ? b.doc.new_annotation->end.x : -1.0f; }, 100 },
        { "line moved", ' ',
          [](Board& b) { b.add_annotation(canvas_test::annotation(1, AnnotationKind::Line, 0, 0, 100, 0)); },
          { 50, 0 }, { 60, 0 }, { 80, 0 }, [](Board const& b) { return b.note(1).start_x; }, 30 },
        { "textbox resized by its right band", ' ',
          [](Board& b) {
              b.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 300, 100, "x"));
              b.doc.selected_annotations = { 1 };
          },
          { 300, 50 }, { 350, 50 }, { 400, 50 }, [](Board const& b) { return b.note(1).end_x; }, 400 },
        // The press's frame, one still within the hold, then the release's.
        { "image held, then moved only in the release's frame", ' ', [](Board& b) { b.add_image(1, 0, 0); },
          { 0, 0 }, { 0, 0 }, { 120, 60 }, [](Board const& b) { return b.image(1).record.item.x; }, 120 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        c.seed(b);
        b.press(Board::screen(c.press.x, c.press.y), holding(c.key));
        b.drag_to(Board::screen(c.drag.x, c.drag.y));
        // The time moves on only after the drag frame, so for the image move the hold has run out
        // for the first time in the release's frame.
        b.time = 0.3;   // past an image move's hold
        b.release(Board::screen(c.release.x, c.release.y));
        EXPECT_EQ(c.measure(b), c.after_release);
    }
}

TEST(Draft, ToolKeyWinsOverCrop) {
    Board b;
    b.add_image(1, 0, 0);
    // Both keys are held over an image, where C alone would start a crop drag.
    CanvasInput in = holding('C');
    in.key_l = true;
    b.press(Board::screen(0, 0), in);
    EXPECT_EQ(b.doc.draft.tool, CanvasTool::Line);
    EXPECT_FALSE(b.doc.crop_drag);
}

TEST(TextboxResize, HandleOfTheOnlySelectedTextboxResizesElseMoves) {
    Board b;
    b.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 300, 100, "x"));
    b.doc.selected_annotations = { 1 };
    b.press(Board::screen(300, 50));   // the Right band
    auto* resize = std::get_if<DragState::ResizeTextbox>(&b.doc.drag.state);
    ASSERT_TRUE(resize);
    // The anchor is the middle of the side opposite the handle: the left edge at x 0, halfway down
    // the height of 100.
    EXPECT_EQ(resize->anchor, (Point { 0, 50 }));
    b.drag_to(Board::screen(100, 50));
    EXPECT_EQ(b.note(1).end_x, 240.0f);   // never below 240 wide
    b.drag_to(Board::screen(-100, 50));   // past the anchor: flipped
    // The smaller of pointer and anchor becomes the left edge, here -100. The distance to the
    // anchor at 0 is only 100, so the right edge goes to -100 + 240 = 140, past the anchor.
    EXPECT_EQ(b.note(1).start_x, -100.0f);
    EXPECT_EQ(b.note(1).end_x, 140.0f);
    b.release(Board::screen(-100, 50));
    EXPECT_EQ(b.doc.dirty_annotation_ids, (std::vector<int64_t> { 1 }));

    // With two items selected the same press at the edge of box 1 finds no handle and arms a move
    // instead.
    Board shared;
    shared.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 300, 100, "x"));
    shared.add_annotation(canvas_test::annotation(2, AnnotationKind::Textbox, 0, 200, 300, 300, "y"));
    shared.doc.selected_annotations = { 1, 2 };
    shared.press(Board::screen(300, 50));
    EXPECT_TRUE(std::holds_alternative<DragState::PendingTextboxMove>(shared.doc.drag.state));
}

TEST(TextboxEditing, DoubleClickAndEnterOpenTheEditor) {
    Board b;
    b.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 240, 56, "x"));
    b.add_annotation(canvas_test::annotation(2, AnnotationKind::Line, 0, 200, 100, 200));
    CanvasInput dbl;
    dbl.primary_double_clicked = true;
    // The double click is reported in the frame of a release, with no press played before it.
    b.release(Board::screen(100, 28), dbl);
    EXPECT_EQ(b.doc.editing_textbox_id, 1);
    EXPECT_TRUE(b.doc.focus_editor);
    EXPECT_EQ(b.doc.selected_annotations, (std::vector<int64_t> { 1 }));

    // A line lying later in the list over the textbox is hit first.
    Board covered;
    // The line runs through the textbox at y 28, exactly under the pointer, so the double click
    // goes to the line and no editor opens.
    covered.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 240, 56, "x"));
    covered.add_annotation(canvas_test::annotation(2, AnnotationKind::Line, 0, 28, 200, 28));
    covered.release(Board::screen(100, 28), dbl);
    EXPECT_FALSE(covered.doc.editing_textbox_id);

    struct Case { std::vector<int64_t> selected; std::optional<int64_t> editing; };
    // Enter opens the editor only for a single selected textbox: neither a line nor a selection of
    // two will do. The pointer stays away from both items, so the selection alone decides.
    Case const cases[] = { { { 1 }, 1 }, { { 2 }, std::nullopt }, { { 1, 2 }, std::nullopt } };
    for (auto const& c : cases) {
        Board e;
        e.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 240, 56, "x"));
        e.add_annotation(canvas_test::annotation(2, AnnotationKind::Line, 0, 200, 100, 200));
        e.doc.selected_annotations = c.selected;
        e.frame({ .pointer = Board::screen(-300, -200), .enter_pressed = true });
        EXPECT_EQ(e.doc.editing_textbox_id, c.editing) << c.selected.size();
    }
}

TEST(TextboxEditing, PressesOnTheEditedBox) {
    // In screen points the box covers 400..640 by 300..356. The text takes only part of it, which
    // leaves padding to press on.
    ScreenRect const text_rect { 408, 308, 460, 330 };
    EditorTextRect const editor = [&](CanvasDocument&, Annotation const&, ScreenRect) {
        return std::optional<ScreenRect>(text_rect);
    };
    auto setup = [](Board& b) {
        b.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 240, 56, ""));
        b.doc.begin_textbox_edit(1);
        b.doc.focus_editor = false;
    };
    // On the text: everything stays as it is.
    Board b;
    setup(b);
    // These frames call the handler directly because Board::frame has no way to pass the editor's
    // text rectangle. The same input is reused below with primary_pressed still set, so the second
    // call counts as a new press.
    CanvasInput in { .pointer = Point { 420, 320 }, .primary_pressed = true, .primary_down = true };
    handle_canvas_input(in, b.canvas, b.visible, std::nullopt, b.doc, {}, editor);
    EXPECT_EQ(b.doc.editing_textbox_id, 1);
    EXPECT_TRUE(b.doc.drag.is_none());
    // In the padding: editing stops, the blank box stays, a move is armed.
    in.pointer = Point { 600, 330 };
    handle_canvas_input(in, b.canvas, b.visible, std::nullopt, b.doc, {}, editor);
    EXPECT_FALSE(b.doc.editing_textbox_id);
    EXPECT_EQ(b.doc.annotations.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<DragState::PendingTextboxMove>(b.doc.drag.state));
    // Inside another textbox: the blank edited one is removed.
    Board other;
    // A press elsewhere ends the edit as well, but here the box is left behind while blank. One
    // annotation remaining and box 2 selected show that box 1 was the one removed.
    setup(other);
    other.add_annotation(canvas_test::annotation(2, AnnotationKind::Textbox, 0, 200, 240, 256, "y"));
    other.press(Board::screen(100, 228));
    EXPECT_EQ(other.doc.annotations.size(), 1u);
    EXPECT_EQ(other.doc.selected_annotations, (std::vector<int64_t> { 2 }));
}

}  // namespace
