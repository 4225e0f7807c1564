// The inline textbox editor and its toolbar driven frame by frame through the
// canvas widget, in a real ImGui frame on a hidden window's GL context: what
// typing, keys, clicks on the toolbar, on the canvas and Escape do to the
// document, and how the box grows to its text.
#include "canvas_view/canvas_view.h"
#include "canvas_view/offscreen_imgui.h"
#include "canvas_view/render/annotation_style.h"
#include "canvas_view/render/annotations.h"
#include "canvas_view/render/style_toolbars.h"
#include "canvas_view/render/textbox_editor.h"
#include "font_fixture.h"

#include "canvas/document_fakes.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace {

constexpr ScreenRect WINDOW { 0, 0, 800, 600 };   // board origin at (400, 300)
constexpr int KEY_ESCAPE = 1;
constexpr int KEY_ENTER = 2;
constexpr int KEY_LEFT = 3;
constexpr int KEY_BACKSPACE = 4;
constexpr int KEY_T = 20;

Annotation textbox(int64_t id, std::string text = {}, float x0 = -120, float y0 = -28, float x1 = 120, float y1 = 28) {
    return canvas_test::annotation(id, AnnotationKind::Textbox, x0, y0, x1, y1, std::move(text));
}

Point centre(ScreenRect r) { return { (r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2 }; }

class InlineEditor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl.ready()) GTEST_SKIP() << "no display with OpenGL 3.3";
        auto created = render::AnnotationFonts::create(dm_sans_bytes());
        ASSERT_TRUE(created.has_value()) << created.error();
        fonts = std::move(*created);
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Escape] = KEY_ESCAPE;
        io.KeyMap[ImGuiKey_Enter] = KEY_ENTER;
        io.KeyMap[ImGuiKey_LeftArrow] = KEY_LEFT;
        io.KeyMap[ImGuiKey_Backspace] = KEY_BACKSPACE;
        // Two frames so that the windows exist and hover works from then on.
        frame();
        frame();
    }
    void TearDown() override {
        document = CanvasDocument {};
        fonts.reset();
    }

    // One canvas frame; `before` runs after the frame's input is set.
    void frame(std::function<void(ImGuiIO&)> const& before = {}) {
        ImGuiIO& io = ImGui::GetIO();
        if (before) before(io);
        gl.new_frame();
        canvas::CanvasUi ui;
        ui.fonts = fonts.get();
        ui.textbox_editor = &editor;
        ui.key_stamps = std::exchange(key_stamps, {});
        canvas::show_canvas(ui, WINDOW, WINDOW, document, nullptr, false);
        gl.render({ 0, 0, 0, 255 });
        io.ClearInputCharacters();
    }
    // Presses and releases the primary button at `p`, two frames.
    void click(Point p) {
        frame([p](ImGuiIO& io) {
            io.MousePos = ImVec2(p.x, p.y);
            io.MouseDown[0] = true;
        });
        frame([](ImGuiIO& io) { io.MouseDown[0] = false; });
    }
    void key(int index) {
        frame([index](ImGuiIO& io) { io.KeysDown[index] = true; });
        frame([index](ImGuiIO& io) { io.KeysDown[index] = false; });
    }
    void type(char const* utf8) {
        frame([utf8](ImGuiIO& io) { io.AddInputCharactersUTF8(utf8); });
    }
    Annotation const* note(int64_t id) const {
        for (auto const& a : document.annotations)
            if (a.id == id) return &a;
        return nullptr;
    }
    void edit(Annotation a) {
        int64_t const id = a.id;
        document.annotations.push_back(std::move(a));
        document.stack_order.push_back({ StackItemKind::Annotation, id });
        document.begin_textbox_edit(id);
        frame();
    }

    test::OffscreenImGui gl { 800, 600 };
    std::unique_ptr<render::AnnotationFonts> fonts;
    render::TextboxEditorState editor;
    CanvasDocument document;
    interaction::KeyStamps key_stamps;   // the window system's times of the next frame's keys
};

}  // namespace

TEST(TextboxEditorRect, EmptyTextGetsOneRowOfEightyToOneHundredTwentyPoints) {
    struct Case {
        char const* name;
        ScreenRect area;
        bool empty;
        Point text;
        ScreenRect expected;
    };
    Case const cases[] = {
        { "empty at zoom 1", { 8, 8, 232, 48 }, true, { 4, 26 }, { 8, 8, 128, 34 } },
        { "empty at zoom 0.4: 80 wide", { 8, 8, 88, 14.4f }, true, { 2, 10 }, { 8, 8, 88, 14.4f } },
        { "empty at zoom 0.3: 56 wide", { 8, 8, 64, 8.8f }, true, { 2, 8 }, { 8, 8, 64, 8.8f } },
        { "text: its own size", { 0, 0, 300, 200 }, false, { 120, 52 }, { 0, 0, 120, 52 } },
        { "text larger than the area", { 0, 0, 100, 40 }, false, { 150, 78 }, { 0, 0, 100, 40 } },
        { "blank text is not empty", { 0, 0, 300, 200 }, false, { 5, 26 }, { 0, 0, 5, 26 } },
    };
    for (Case const& c : cases) {
        ScreenRect const r = render::textbox_editor_rect(c.area, c.empty, c.text, 26);
        EXPECT_FLOAT_EQ(r.min_x, c.expected.min_x) << c.name;
        EXPECT_FLOAT_EQ(r.min_y, c.expected.min_y) << c.name;
        EXPECT_FLOAT_EQ(r.max_x, c.expected.max_x) << c.name;
        EXPECT_FLOAT_EQ(r.max_y, c.expected.max_y) << c.name;
    }
}

TEST(GrowTextboxToText, GrowsDownwardsOnlyAndQueuesStoredBoxes) {
    struct Case {
        char const* name;
        Annotation box;
        float height;
        bool grew;
        std::array<float, 4> corners;
        bool dirty;
    };
    Annotation line = textbox(4, "", 0, 0, 10, 10);
    line.kind = AnnotationKind::Line;
    Case const cases[] = {
        { "taller text", textbox(1, "", 0, 0, 300, 56), 80, true, { 0, 0, 300, 80 }, true },
        { "within half a unit", textbox(1, "", 0, 0, 300, 56), 56.5f, false, { 0, 0, 300, 56 }, false },
        { "never shrinks", textbox(1, "", 0, 0, 300, 120), 60, false, { 0, 0, 300, 120 }, false },
        { "corners flipped and narrow", textbox(1, "", 100, 90, 0, 10), 100, true, { 0, 10, 240, 110 }, true },
        { "not stored yet", textbox(-3, "", 0, 0, 300, 56), 90, true, { 0, 0, 300, 90 }, false },
        { "a line", line, 90, false, { 0, 0, 10, 10 }, false },
        { "not a number", textbox(1, "", 0, 0, 300, 56), NAN, false, { 0, 0, 300, 56 }, false },
    };
    for (Case const& c : cases) {
        CanvasDocument doc;
        doc.annotations = { c.box };
        EXPECT_EQ(render::grow_textbox_to_text(doc, 0, c.height), c.grew) << c.name;
        Annotation const& a = doc.annotations[0];
        EXPECT_EQ((std::array { a.start_x, a.start_y, a.end_x, a.end_y }), c.corners) << c.name;
        EXPECT_EQ(doc.dirty_annotation_ids.size(), c.dirty ? 1u : 0u) << c.name;
    }
    CanvasDocument doc;
    EXPECT_FALSE(render::grow_textbox_to_text(doc, 0, 100)) << "an index past the list";
}

TEST_F(InlineEditor, TypedTextGoesIntoTheTextboxAndGrowsIt) {
    edit(textbox(5));
    type("Hi");
    EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "the edit asks for the keyboard";
    EXPECT_EQ(note(5)->text, "Hi");
    EXPECT_EQ(document.dirty_annotation_ids, std::vector<int64_t> { 5 });
    // Four rows of size M need more than 56 units: the box grows in the
    // same frame, downwards, and stays grown when they go.
    type("\nb\nc\nd");
    EXPECT_EQ(note(5)->text, "Hi\nb\nc\nd");
    float const rows = 4 * dm_sans().line_height(render::text_size(TextSize::M));
    EXPECT_NEAR(note(5)->end_y - note(5)->start_y, rows + 16, 0.01f);
    EXPECT_FLOAT_EQ(note(5)->start_y, -28);
    for (int i = 0; i < 6; ++i) key(KEY_BACKSPACE);
    EXPECT_EQ(note(5)->text, "Hi");
    EXPECT_NEAR(note(5)->end_y - note(5)->start_y, rows + 16, 0.01f);
    key(KEY_LEFT);
    type("!");
    EXPECT_EQ(note(5)->text, "H!i");
    key(KEY_ENTER);
    EXPECT_EQ(note(5)->text, "H!\ni");
}

TEST_F(InlineEditor, EscapeEndsTheEditAndABlankBoxGoes) {
    edit(textbox(5, "kept"));
    key(KEY_ESCAPE);
    EXPECT_FALSE(document.editing_textbox_id);
    ASSERT_NE(note(5), nullptr);
    EXPECT_EQ(note(5)->text, "kept");
    frame();
    EXPECT_FALSE(ImGui::GetIO().WantTextInput) << "the keyboard is the canvas's again";

    edit(textbox(6, "  "));
    key(KEY_ESCAPE);
    EXPECT_EQ(note(6), nullptr);
    EXPECT_EQ(document.archived_annotation_ids, std::vector<int64_t> { 6 });
}

TEST_F(InlineEditor, AClickOnTheCanvasEndsTheEditAClickOnTheToolbarDoesNot) {
    edit(textbox(5, "text"));
    auto const toolbar = render::textbox_toolbar_rect(document, WINDOW);
    ASSERT_TRUE(toolbar);
    // "XL" is the fourth button.
    auto const xl = render::textbox_toolbar_buttons(*toolbar)[3].rect;
    click(centre(xl));
    EXPECT_EQ(document.editing_textbox_id, std::optional<int64_t>(5));
    EXPECT_EQ(note(5)->text_size, TextSize::XL);
    EXPECT_EQ(document.dirty_annotation_ids, std::vector<int64_t> { 5 });
    type("s");
    EXPECT_EQ(note(5)->text, "texts") << "typing goes on in the box after the toolbar click";
    // The background toggle: the edit stays.
    click(centre(render::textbox_toolbar_buttons(*render::textbox_toolbar_rect(document, WINDOW)).back().rect));
    EXPECT_TRUE(note(5)->background_enabled);
    click({ 700, 550 });
    EXPECT_FALSE(document.editing_textbox_id) << "a click on the empty canvas ends the edit";
    EXPECT_EQ(note(5)->text, "texts");
}

TEST_F(InlineEditor, TheEditEndsWhenItsTextboxIsGone) {
    edit(textbox(5, "x"));
    document.annotations.clear();
    frame();
    EXPECT_FALSE(document.editing_textbox_id);
    EXPECT_FALSE(document.focus_editor);
}

// The T held while a box was drawn repeats into the new box unless the
// editor ignores keys that were down when it opened. X11 repeats a held key
// as a release and a press: a key is released once it stayed up a while.
TEST_F(InlineEditor, AKeyHeldWhenTheEditOpensTypesNothingUntilReleased) {
    ImGui::GetIO().KeysDown[KEY_T] = true;
    edit(textbox(5));
    type("ttt");
    frame([](ImGuiIO& io) { io.KeysDown[KEY_T] = false; });
    frame([](ImGuiIO& io) {
        io.KeysDown[KEY_T] = true;
        io.AddInputCharactersUTF8("t");
    });
    EXPECT_EQ(note(5)->text, "") << "a repeat's release and press";
    frame([](ImGuiIO& io) { io.KeysDown[KEY_T] = false; });
    frame([](ImGuiIO& io) { io.DeltaTime = float(render::KEY_RELEASE_SECONDS); });
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    type("t");
    EXPECT_EQ(note(5)->text, "t");
}

// Keys that waited behind a slow frame reach the editor moments apart in
// its own time: the held T counts as let go by the window system's times of
// its release and of the keys after it. Letters typed 0.3 s after the
// release are typed; letters within KEY_RELEASE_SECONDS of it are not, as
// at any frame rate.
TEST_F(InlineEditor, AKeyHeldWhenTheEditOpensIsLetGoByTheTimesOfItsEvents) {
    struct Case {
        char const* name;
        double typed_after;   // seconds from the T's release to the letters
        char const* text;
    } const cases[] = {
        { "typed 0.3 s after the release", 0.3, "Hi" },
        { "typed 0.05 s after the release", 0.05, "" },
    };
    int64_t id = 10;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ImGui::GetIO().KeysDown[KEY_T] = true;
        edit(textbox(++id));
        type("tt");
        key_stamps = { 50.0 + c.typed_after, { { KEY_T, 50.0 } } };
        frame([](ImGuiIO& io) {
            io.KeysDown[KEY_T] = false;
            io.AddInputCharactersUTF8("Hi");
        });
        EXPECT_EQ(note(id)->text, c.text);
        document.end_textbox_edit();
        frame();
    }
}

// A stored box lower than its wrapped text, or one that wraps into more rows
// at a smaller zoom, grows when painted instead of cutting the text off.
TEST_F(InlineEditor, PaintingGrowsABoxLowerThanItsText) {
    struct Case {
        char const* name;
        float zoom;
    };
    for (Case const c : { Case { "zoom 1", 1.0f }, Case { "zoom 0.5", 0.5f } }) {
        document = CanvasDocument {};
        document.zoom = c.zoom;
        document.annotations = { textbox(9, "one two three four five six seven eight nine ten eleven twelve") };
        document.stack_order = { { StackItemKind::Annotation, 9 } };
        frame();
        Annotation const& a = document.annotations.front();
        auto const entry = document.text_layouts.at(9);
        float const rows = entry.text->height() / dm_sans().line_height(render::text_size(TextSize::M) * c.zoom);
        EXPECT_GE(rows, 3.0f) << c.name;
        EXPECT_NEAR(a.end_y - a.start_y, (entry.text->height() + 16) / c.zoom, 0.01f) << c.name;
        EXPECT_EQ(document.dirty_annotation_ids, std::vector<int64_t> { 9 }) << c.name;
        float const height = a.end_y;
        frame();
        EXPECT_EQ(document.annotations.front().end_y, height) << c.name << ": grown once";
    }
}
