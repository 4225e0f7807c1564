// A real library in a temporary folder with its active board loaded into a
// document, for the board commands: image A (100 x 50) at (0, 0) and image B
// (100 x 50) at (500, 0), each of its own asset.
#pragma once

#include "canvas/board_edit.h"
#include "canvas/canvas.h"
#include "document_fakes.h"
#include "test_support/temp_library.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace canvas_test {

class BoardEditLibrary : public ::testing::Test {
protected:
    void SetUp() override { open_library(); }

    // Opens a fresh library and loads its active board.
    void open_library() {
        last_saved.reset();
        library.emplace();
        storage = library->storage;
        auto active = storage->load_active_board_viewport();
        ASSERT_TRUE(active) << active.error();
        board_id = active->first;
        a = import_image(0, 0);
        b = import_image(500, 0);
        reload();
    }

    BoardItemWithAsset import_image(float x, float y) {
        auto item = storage->import_to_board(board_id, storage->originals_dir / fmt::format("{}-{}.png", x, y),
                                             "image/png", 100, 50, 10, x, y, 1);
        EXPECT_TRUE(item) << item.error();
        return item ? *item : BoardItemWithAsset {};
    }

    // Loads the active board the way the application does after a switch.
    void reload() {
        reload_active_board(doc, *storage, maker);
    }

    // Makes a new empty board the active one and loads it.
    void switch_to_new_board() {
        auto board = storage->create_board("Empty");
        ASSERT_TRUE(board) << board.error();
        ASSERT_TRUE(storage->set_active_board(board->id));
        board_id = board->id;
        reload();
    }

    BoardEditContext context() { return context_with(storage); }
    BoardEditContext context_without_storage() { return context_with(no_storage); }
    BoardEditContext context_with(std::optional<Storage> const& with) {
        SessionSnapshot snapshot;
        snapshot.active_board_id = board_id;
        return BoardEditContext { snapshot, doc, last_saved, with, VIEW, gap, continue_without_texture };
    }

    std::vector<BoardItemWithAsset> stored_items() const {
        auto items = storage->load_board_items(board_id);
        EXPECT_TRUE(items) << items.error();
        return items ? *items : std::vector<BoardItemWithAsset> {};
    }
    std::vector<Annotation> stored_annotations() const {
        auto annotations = storage->load_board_annotations(board_id);
        EXPECT_TRUE(annotations) << annotations.error();
        return annotations ? *annotations : std::vector<Annotation> {};
    }
    std::vector<StackEntry> stored_stack() const {
        auto stack = storage->load_board_stack(board_id);
        EXPECT_TRUE(stack) << stack.error();
        return stack ? *stack : std::vector<StackEntry> {};
    }

    static constexpr BoardRect VIEW { -1000, -1000, 1000, 1000 };

    std::optional<test_support::TempLibrary> library;
    std::optional<Storage> storage;
    std::optional<Storage> const no_storage;
    int64_t board_id { 0 };
    BoardItemWithAsset a;
    BoardItemWithAsset b;
    FakeTextureMaker maker;
    CanvasDocument doc;
    std::optional<SessionSnapshot> last_saved;
    float gap { 24 };
    bool continue_without_texture { false };
};

}  // namespace canvas_test
