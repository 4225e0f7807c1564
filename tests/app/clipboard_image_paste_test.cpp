// The clipboard's image is read off the main thread and taken by a later
// frame: it lands where the paste was made, whatever the pointer did since,
// and a read that failed says why in the status. The context menu's paste
// waits for the clipboard's text the same way and lands where the menu was.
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
        app->clipboard_image_target = BoardPoint { 300.0f, -200.0f };
        app->place_clipboard_image(CONTENT, c.image);
        EXPECT_EQ(app->status, c.status) << c.name;
        EXPECT_FALSE(app->clipboard_image_target) << c.name;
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
    hobrel::ViewportInfo viewport;
    hobrel::PlatformOutput output;
    std::vector<hobrel::ViewportCommand> commands;
    hobrel::SystemClipboard clipboard { nullptr };
    auto const frame_with = [&](std::vector<hobrel::UiEvent> events, auto step) {
        hobrel::RawInput input;
        input.events = std::move(events);
        hobrel::Frame frame { input, viewport, output, commands, clipboard, {}, nullptr };
        step(frame);
    };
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

}  // namespace
