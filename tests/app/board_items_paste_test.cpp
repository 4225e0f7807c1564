// Copied board items are pasted from the clipboard's text, which a later
// frame brings: they land at the point of the press and only on the board it
// was pressed on.
#include "app/app.h"
#include "board_library.h"
#include "canvas/clipboard_payload.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace {

app::ContentRect const CONTENT { ImVec2(0, 0), ImVec2(1000, 800) };

float distance(BoardLayoutItem const& item, BoardPoint point) {
    return std::hypot(item.x - point.x, item.y - point.y);
}

// Ctrl+V then Ctrl+2 used to put copied items on Board 2, and a paste
// landed under the pointer of the frame its text came in.
TEST(BoardItemsPaste, ItemsLandWhereThePasteWasPressedOrNowhere) {
    ImGuiContext* context = ImGui::CreateContext();
    app_test::BoardLibrary library;
    // A paste lands beside the board's items, nearest its point: one item
    // up left, one down right.
    auto const copied = library.place("copied.png", -300, -200);
    auto const other_item = library.place("other.png", 300, 200);
    auto app = app_test::app_with_one_worker(library.storage);
    auto const other = library.storage.create_board("Board 2");
    ASSERT_TRUE(other);
    int64_t const first = app->active_board_id;
    app->open_board(first);
    app_test::FrameParts parts;
    auto const frame_with = [&](std::vector<hobrel::UiEvent> events) {
        parts.run(std::move(events), [&](hobrel::Frame& frame) { app->take_intake(frame, CONTENT); });
    };
    auto const layout_of = [&](int64_t board) {
        auto layout = library.storage.load_board_layout(board);
        return layout ? *layout : std::vector<BoardLayoutItem> {};
    };
    ClipboardBoardSelection payload { std::string(CLIPBOARD_KIND), 0, 0, {}, {}, {} };
    payload.items.push_back({ copied.asset.id, 0, 0, 1, 0, 0, 40, 30 });
    std::string const text = payload.serialize();

    // Pressed on the first board, its text comes once the second is open.
    ImGui::GetIO().MousePos = ImVec2(100, 100);
    frame_with({ hobrel::PastePressedEvent {} });
    app->open_board(other->id);
    frame_with({ hobrel::PasteEvent { text } });
    EXPECT_EQ(layout_of(other->id).size(), 0u) << "nothing lands on the board opened since";
    EXPECT_EQ(layout_of(first).size(), 2u);
    EXPECT_EQ(app->status, "Paste not placed: another board was opened before the clipboard was read");
    EXPECT_TRUE(app->paste_presses.empty());

    // Pressed up left, its text comes with the pointer down right.
    app->open_board(first);
    ImGui::GetIO().MousePos = ImVec2(200, 200);
    frame_with({ hobrel::PastePressedEvent {} });
    BoardPoint const pressed = app->screen_to_board(CONTENT, ImVec2(200, 200));
    ImGui::GetIO().MousePos = ImVec2(800, 600);
    BoardPoint const pointer = app->screen_to_board(CONTENT, ImVec2(800, 600));
    frame_with({ hobrel::PasteEvent { text } });
    EXPECT_EQ(app->status, "Pasted 1 item");
    auto const layout = layout_of(first);
    ASSERT_EQ(layout.size(), 3u);
    auto const pasted = *std::find_if(layout.begin(), layout.end(), [&](BoardLayoutItem const& item) {
        return item.item_id != copied.item.id && item.item_id != other_item.item.id;
    });
    EXPECT_LT(distance(pasted, pressed), distance(pasted, pointer));
    EXPECT_EQ(layout_of(other->id).size(), 0u);
    app.reset();
    ImGui::DestroyContext(context);
}

}  // namespace
