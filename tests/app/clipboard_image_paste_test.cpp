// The clipboard's image is read off the main thread and taken by a later
// frame: it lands where the paste was made, whatever the pointer did since,
// and a read that failed says why in the status. The context menu's paste
// waits for the clipboard's text the same way and lands where the menu was.
// The board and point of a paste are taken when it is pressed, and one read
// serves every paste pressed while it ran.
#include "app/app.h"
#include "board_library.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace {

app::ContentRect const CONTENT { ImVec2(0, 0), ImVec2(1000, 800) };

TEST(ClipboardImagePaste, TheFinishedReadLandsAtThePasteOrSaysWhy) {
    struct Case {
        char const* name;
        Result<hobrel::ColorImage> image;
        char const* status;
    };
    Case const cases[] = {
        { "an image", hobrel::ColorImage { 40, 30, support::PixelBytes(40 * 30 * 4, 200) }, "Queued clipboard image" },
        { "a silent owner", fail("clipboard owner did not answer"),
          "Clipboard does not contain an image: clipboard owner did not answer" },
        { "an endless owner", fail("the clipboard holds more than 536870912 bytes"),
          "Clipboard does not contain an image: the clipboard holds more than 536870912 bytes" },
    };
    for (auto const& c : cases) {
        app_test::BoardLibrary library;
        auto app = app_test::app_with_one_worker(library.storage);
        app->clipboard_image_targets.push_back({ app->active_board_id, BoardPoint { 300.0f, -200.0f } });
        app->place_clipboard_image(CONTENT, c.image);
        EXPECT_EQ(app->status, c.status) << c.name;
        EXPECT_TRUE(app->clipboard_image_targets.empty()) << c.name;
        auto const& cards = app->canvas_document.import_placeholders;
        if (!c.image) {
            EXPECT_TRUE(cards.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(cards.size(), 1u) << c.name;
        EXPECT_EQ(cards[0].x, 300.0f) << c.name;
        EXPECT_EQ(cards[0].y, -200.0f) << c.name;
    }
}

// The menu asks for the clipboard's text and the paste event of a later
// frame brings it: an address then lands where the menu was opened, not
// under the pointer; the next paste lands under the pointer again.
TEST(ClipboardImagePaste, TheMenuPasteLandsWhereTheMenuWasOpened) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().MousePos = ImVec2(900, 700);
    app_test::BoardLibrary library;
    auto app = app_test::app_with_one_worker(library.storage);
    app_test::FrameParts parts;
    auto const& commands = parts.commands;
    auto const frame_with = [&](std::vector<hobrel::UiEvent> events, auto step) { parts.run(std::move(events), step); };
    auto const cards = [&] { return app->canvas_document.import_placeholders.size(); };

    app->context_menu_at = ImVec2(100, 100);
    frame_with({}, [&](hobrel::Frame& frame) { app->run_context_action(app::ContextMenuAction::Paste, CONTENT, &frame); });
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<hobrel::command::RequestPaste>(commands[0]));
    EXPECT_EQ(cards(), 0u) << "nothing is pasted before the text arrives";

    app->context_menu_at.reset();
    // A refused port: the import fails later, its card shows now.
    std::string const address = "http://127.0.0.1:9/picture.png";
    frame_with({ hobrel::PasteEvent { address } }, [&](hobrel::Frame& frame) { app->take_intake(frame, CONTENT); });
    ASSERT_EQ(cards(), 1u);
    BoardPoint const menu = app->screen_to_board(CONTENT, ImVec2(100, 100));
    EXPECT_EQ(app->canvas_document.import_placeholders[0].x, menu.x);
    EXPECT_EQ(app->canvas_document.import_placeholders[0].y, menu.y);

    frame_with({ hobrel::PasteEvent { address } }, [&](hobrel::Frame& frame) { app->take_intake(frame, CONTENT); });
    ASSERT_EQ(cards(), 2u);
    BoardPoint const pointer = app->screen_to_board(CONTENT, ImVec2(900, 700));
    EXPECT_EQ(app->canvas_document.import_placeholders[1].x, pointer.x);
    EXPECT_EQ(app->canvas_document.import_placeholders[1].y, pointer.y);
    app.reset();
    ImGui::DestroyContext(context);
}

// Ctrl+V then Ctrl+2 used to put the image on Board 2, and pastes pressed
// while the image was read were dropped: each waiting paste gets its own
// import, on the board and at the point where it was pressed; only the open
// board shows its card now, the other when it is opened again.
TEST(ClipboardImagePaste, OneReadServesEveryWaitingPasteOnItsOwnBoard) {
    app_test::BoardLibrary library;
    auto app = app_test::app_with_one_worker(library.storage);
    auto const other = library.storage.create_board("Board 2");
    ASSERT_TRUE(other);
    int64_t const first = app->active_board_id;
    app->clipboard_image_targets = { { first, { 100.0f, 0.0f } },
                                     { other->id, { -500.0f, 40.0f } },
                                     { first, { 100.0f, 0.0f } } };
    auto const items_on = [&](int64_t board) {
        auto layout = library.storage.load_board_layout(board);
        return layout ? layout->size() : size_t(0);
    };
    size_t const before = items_on(first);
    app->open_board(other->id);
    ASSERT_EQ(app->active_board_id, other->id);
    app->place_clipboard_image(CONTENT, hobrel::ColorImage { 40, 30, support::PixelBytes(40 * 30 * 4, 200) });
    EXPECT_EQ(app->status, "Queued clipboard image");

    auto const& shown = app->canvas_document.import_placeholders;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].x, -500.0f);
    EXPECT_EQ(shown[0].y, 40.0f);
    auto const& waiting = app->pending_imports.by_board[first];
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].center_x, 100.0f);
    EXPECT_TRUE(waiting[1].center_x != 100.0f || waiting[1].center_y != 0.0f)
        << "the second card is placed clear of the first";

    // Every import is stored on the board of its paste.
    EXPECT_TRUE(test_support::poll_until([&] { return items_on(first) == before + 2 && items_on(other->id) == 1; }));
}

// The board and point of a paste are those of its press, not of the frame
// its clipboard text arrives in; a press a text field took pastes nothing
// onto the board.
TEST(ClipboardImagePaste, APasteLandsWhereItWasPressed) {
    ImGuiContext* context = ImGui::CreateContext();
    app_test::BoardLibrary library;
    auto app = app_test::app_with_one_worker(library.storage);
    auto const other = library.storage.create_board("Board 2");
    ASSERT_TRUE(other);
    int64_t const first = app->active_board_id;
    app_test::FrameParts parts;
    auto const frame_with = [&](std::vector<hobrel::UiEvent> events) {
        parts.run(std::move(events), [&](hobrel::Frame& frame) { app->take_intake(frame, CONTENT); });
    };

    ImGui::GetIO().MousePos = ImVec2(100, 100);
    frame_with({ hobrel::PastePressedEvent {} });
    ImGui::GetIO().MousePos = ImVec2(700, 500);
    frame_with({ hobrel::PastePressedEvent {} });
    BoardPoint const pressed_first = app->screen_to_board(CONTENT, ImVec2(100, 100));
    BoardPoint const pressed_second = app->screen_to_board(CONTENT, ImVec2(700, 500));
    app->open_board(other->id);
    ImGui::GetIO().MousePos = ImVec2(400, 300);

    // A refused port: the imports fail later, their cards wait on the first board.
    std::string const address = "http://127.0.0.1:9/picture.png";
    frame_with({ hobrel::PasteEvent { address }, hobrel::PasteEvent { address } });
    EXPECT_TRUE(app->canvas_document.import_placeholders.empty()) << "nothing lands on the board opened since";
    auto const& waiting = app->pending_imports.by_board[first];
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].center_x, pressed_first.x);
    EXPECT_EQ(waiting[0].center_y, pressed_first.y);
    EXPECT_EQ(waiting[1].center_x, pressed_second.x);
    EXPECT_EQ(waiting[1].center_y, pressed_second.y);
    EXPECT_TRUE(app->paste_presses.empty());

    // Typing in a field: the press and its text go to the field.
    ImGui::GetIO().WantTextInput = true;
    frame_with({ hobrel::PastePressedEvent {} });
    ImGui::GetIO().WantTextInput = false;
    frame_with({ hobrel::PasteEvent { address } });
    EXPECT_TRUE(app->canvas_document.import_placeholders.empty());
    EXPECT_EQ(app->pending_imports.by_board[other->id].size(), 0u);
    app.reset();
    ImGui::DestroyContext(context);
}

}  // namespace
