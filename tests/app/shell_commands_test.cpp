/*
 * Drives the app's board, dialog, context menu and selection commands directly and checks what
 * each leaves in the status text, the document and storage. Most board and dialog tests build a
 * temporary library, put an app over it, run a command and read the result back. Destructive
 * commands take two steps: a request stores a pending value, and a confirm consumes it and does
 * the work. Large compact arranges also take two steps, since the result is fetched by later calls
 * and dropped if the board, selection or images changed meanwhile. Tests of pure texts and enabled
 * states need no storage.
 */
#include "app/app.h"
#include "app/boards.h"
#include "app/dialogs.h"
#include "app/selection_texts.h"
#include "board_library.h"
#include "canvas/document_fakes.h"
#include "test_support/poll_until.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace {

using app::App;
using app::ContextMenuAction;
using app_test::BoardLibrary;
using canvas_test::record;

// Reads the active board's viewport and the board summaries from storage, so the board commands
// start from what is stored and not from defaults.
std::unique_ptr<App> app_over(Storage const& storage) {
    auto app = app_test::app_with_one_worker(storage);
    app->reload_active_viewport();
    app->refresh_board_summaries();
    return app;
}

// Keeps the order in which storage lists the boards; callers compare the whole list or take its
// first name, so that order matters to them.
std::vector<std::string> live_board_names(Storage const& storage) {
    std::vector<std::string> names;
    // The result needs a name of its own: the loop below walks a vector inside it, and a temporary
    // could be gone before the first step.
    auto const boards = storage.list_boards();
    for (auto const& board : boards.value())
        if (!board.archived) names.push_back(board.name);
    return names;
}

// Places images of the given sizes straight into the document, selected.
void select_images(CanvasDocument& document, std::vector<std::pair<uint32_t, uint32_t>> const& sizes) {
    // Ids start at 100 and each image is offset by id times 3, so the first three get 300, 303 and
    // 306. The ids restart with each call, so call this once per document to keep them unique.
    int64_t id = 100;
    for (auto const& [w, h] : sizes) {
        ImagePlacement placement;
        placement.record = record(id, id, float(id) * 3.0f, 0.0f, 1.0f, 0, w, h);
        document.placements.push_back(std::move(placement));
        document.selected_placements.push_back(id);
        ++id;
    }
}

// The search for a number starts at 2 even with no boards at all. With Board 2 and Board 4 taken
// the answer is 3, the first gap, not 5. Archived boards free their number, and names are compared
// with case.
TEST(BoardNaming, TakesTheLowestFreeNumberFromTwo) {
    struct Case {
        char const* name;
        std::vector<BoardRecord> boards;
        char const* expected;
    } const cases[] = {
        { "only My Board", { { 1, "My Board", false } }, "Board 2" },
        { "a gap at 3", { { 1, "My Board", false }, { 2, "Board 2", false }, { 3, "Board 4", false } }, "Board 3" },
        { "the only Board 2 is archived", { { 1, "My Board", false }, { 2, "Board 2", true } }, "Board 2" },
        { "lower case does not block", { { 1, "board 2", false } }, "Board 2" },
        { "no boards", {}, "Board 2" },
    };
    for (auto const& c : cases) EXPECT_EQ(app::next_board_name(c.boards), c.expected) << c.name;
}

TEST(Boards, CreatingOpensTheNewBoardAndEachBoardKeepsItsCamera) {
    BoardLibrary library;
    auto app = app_over(library.storage);
    // This camera exists only in the document so far. Leaving board 1 has to save it, or the
    // return to board 1 below could not find it again.
    app->canvas_document.pan = Point { 120.0f, -40.0f };
    app->canvas_document.zoom = 2.0f;

    app->create_board(true);
    EXPECT_EQ(app->status, "Created Board 2");
    EXPECT_TRUE(app->sidebar_open);
    EXPECT_EQ(live_board_names(library.storage), (std::vector<std::string> { "My Board", "Board 2" }));
    int64_t const second = app->active_board_id;
    EXPECT_NE(second, 1);
    EXPECT_EQ(app->canvas_document.zoom, 1.0f) << "a new board opens with its own camera";

    app->canvas_document.pan = Point { -7.0f, 9.0f };
    // Going back and forth checks both directions: the pan set on the new board is saved by this
    // switch, while board 1 gets its own pan and zoom back.
    app->open_board(1);
    EXPECT_EQ(app->active_board_id, 1);
    EXPECT_EQ(app->canvas_document.pan, (Point { 120.0f, -40.0f }));
    EXPECT_EQ(app->canvas_document.zoom, 2.0f);
    app->open_board(second);
    EXPECT_EQ(app->canvas_document.pan, (Point { -7.0f, 9.0f }));

    // Opening the open board changes nothing, not even the document.
    app->canvas_document.selected_annotations = { 5 };
    // The result has two layers. The outer one tells success from an error text; the inner one is
    // empty when the board was already open and there was nothing to switch.
    auto const same = app->switch_board(second);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());
    EXPECT_EQ(app->canvas_document.selected_annotations, (std::vector<int64_t> { 5 }));
}

TEST(Boards, WithoutStorageEveryBoardCommandSaysSo) {
    App app;
    app.create_board(false);
    EXPECT_EQ(app.status, "Storage unavailable");
    EXPECT_EQ(app.switch_board(4).error(), "Storage unavailable");
    // Set directly, without a request, to reach the confirm step. The pending value must be
    // cleared even though the delete fails, or the dialog would stay open.
    app.pending_board_delete = app::PendingBoardDelete { "Trip", 4 };
    app.confirm_board_delete();
    EXPECT_EQ(app.status, "Storage unavailable");
    EXPECT_FALSE(app.pending_board_delete);
}

// One sidebar output can carry both a rename and an action. The rename names board 1 by its id
// while the first two actions concern the other board, so it must not be applied to whichever
// board the action leaves open.
TEST(Boards, ARenameCommittedWithAnotherRowsActionIsWrittenFirst) {
    BoardLibrary library;
    auto second = library.storage.create_board("Board 2");
    ASSERT_TRUE(second);
    auto app = app_over(library.storage);
    struct Case {
        char const* name;
        app::SidebarAction action;
    } const cases[] = {
        { "switch", { app::SidebarAction::Kind::Open, second->id } },
        { "delete request", { app::SidebarAction::Kind::RequestDelete, second->id } },
        { "new board", { app::SidebarAction::Kind::NewBoard, 0 } },
    };
    int n = 0;
    for (auto const& c : cases) {
        // A new name per case, so a rename left over from the case before cannot satisfy the
        // check.
        std::string const name = "Renamed " + std::to_string(++n);
        app::SidebarOutput output;
        output.rename = app::BoardRename { name, 1 };
        output.action = c.action;
        app->run_sidebar_output(output);
        // Board 1 is listed first, also after the last case has created another board.
        EXPECT_EQ(live_board_names(library.storage).front(), name) << c.name;
        // The delete request leaves its dialog pending; clearing it keeps the cases independent.
        app->pending_board_delete.reset();
    }
    EXPECT_EQ(app->pending_board_delete, std::nullopt);
}

// The title turns plural with the number of assets: 1 gives "asset", 3 gives "assets".
TEST(Dialogs, TextsFollowTheRequest) {
    EXPECT_EQ(app::board_delete_question("Trip"), "Delete \"Trip\"?");
    EXPECT_EQ(app::library_removal_title(1), "Remove asset from Library?");
    EXPECT_EQ(app::library_removal_title(3), "Remove assets from Library?");
}

TEST(Dialogs, DeletingABoardReloadsOnlyWhenItWasOpen) {
    BoardLibrary library;
    library.fill();
    auto other = library.storage.create_board("Trip");
    ASSERT_TRUE(other);
    auto app = app_over(library.storage);
    // A pan set in the document after loading; it must still be there once the other board is
    // deleted.
    app->canvas_document.pan = Point { 30.0f, 30.0f };

    // Asking names the board; a missing id is called "Board".
    app->request_board_delete(other->id);
    ASSERT_TRUE(app->pending_board_delete);
    EXPECT_EQ(app->pending_board_delete->name, "Trip");
    EXPECT_TRUE(app->dialog_pending());

    app->confirm_board_delete();
    EXPECT_FALSE(app->pending_board_delete);
    EXPECT_EQ(app->status, "Deleted Trip");
    EXPECT_EQ(app->active_board_id, 1);
    EXPECT_EQ(app->canvas_document.pan, (Point { 30.0f, 30.0f })) << "the open board is untouched";
    EXPECT_EQ(live_board_names(library.storage), (std::vector<std::string> { "My Board" }));

    // Board 1 is the only one left now. The request is still accepted; the refusal comes at the
    // confirm step, where the error becomes the status text and the board stays listed.
    app->request_board_delete(1);
    app->confirm_board_delete();
    EXPECT_EQ(app->status, "cannot delete the last board");
    EXPECT_EQ(live_board_names(library.storage), (std::vector<std::string> { "My Board" }));

    app->request_board_delete(999);
    EXPECT_EQ(app->pending_board_delete->name, "Board");
}

// Creating a board also opens it, so the deleted board is the active one and the app has to fall
// back to board 1.
TEST(Dialogs, DeletingTheOpenBoardOpensTheNextOne) {
    BoardLibrary library;
    library.fill();
    auto app = app_over(library.storage);
    app->create_board(false);
    int64_t const created = app->active_board_id;
    // No such annotation is needed; the id only marks the current document, so an empty selection
    // afterwards shows that it was replaced.
    app->canvas_document.selected_annotations = { 77 };
    app->request_board_delete(created);
    app->confirm_board_delete();
    EXPECT_EQ(app->status, "Deleted Board 2");
    EXPECT_EQ(app->active_board_id, 1);
    EXPECT_TRUE(app->canvas_document.selected_annotations.empty()) << "the document was reloaded";
    // The annotations filled into board 1 are back, so the fallback loaded the board's content and
    // did not just change the active id.
    EXPECT_EQ(app->canvas_document.annotations, library.annotations);
}

TEST(Dialogs, RemovingAssetsCountsDistinctAssets) {
    BoardLibrary library;
    library.fill();
    struct Case {
        std::vector<int64_t> assets;
        char const* expected;
    } const cases[] = {
        { { library.items[0].asset.id }, "Removed 1 library asset" },
        { { library.items[1].asset.id, library.items[2].asset.id, library.items[3].asset.id }, "Removed 3 library assets" },
    };
    auto app = app_over(library.storage);
    for (auto const& c : cases) {
        // Fills the pending list directly, as the context menu row would, to test the confirm step
        // alone. Confirming must empty it again.
        app->pending_library_removal = c.assets;
        app->confirm_library_removal();
        EXPECT_FALSE(app->pending_library_removal);
        EXPECT_EQ(app->status, c.expected);
    }
    // The two cases together removed the assets of items 0 to 3. Board 1 ends up empty, so
    // removing an asset also takes its placements off the board.
    EXPECT_TRUE(library.storage.load_board_items(1)->empty());
}

// Four rules are covered. Paste is enabled even with nothing selected. Copy, Duplicate, Delete and
// the two restacks need any selected item. Search needs exactly one image and no annotation, so
// one image plus one annotation disables it. Remove from Library needs at least one image, so that
// same mixed selection leaves it enabled while a lone annotation does not.
TEST(ContextMenu, RowsAreEnabledByTheSelection) {
    struct Case {
        char const* name;
        std::size_t placements;
        std::size_t annotations;
        std::array<bool, 8> enabled;
    } const cases[] = {
        { "nothing", 0, 0, { false, true, false, false, false, false, false, false } },
        { "one image", 1, 0, { true, true, true, true, true, true, true, true } },
        { "one image and one annotation", 1, 1, { true, true, true, true, true, true, false, true } },
        { "two images", 2, 0, { true, true, true, true, true, true, false, true } },
        { "one annotation", 0, 1, { true, true, true, true, true, true, false, false } },
    };
    char const* const labels[] = { "Copy", "Paste", "Duplicate", "Delete (from board)", "Move to Front", "Move to Back",
                                   "Search using image", "Remove from Library..." };
    char const* const keys[] = { "Ctrl C", "Ctrl V", "Ctrl D", "del", "Ctrl .", "Ctrl ,", "Ctrl F", nullptr };
    for (auto const& c : cases) {
        App app;
        // Only ids are selected, with no placements behind them: the enabled states follow from
        // the two selection counts.
        for (std::size_t i = 0; i < c.placements; ++i) app.canvas_document.selected_placements.push_back(int64_t(i + 1));
        for (std::size_t i = 0; i < c.annotations; ++i) app.canvas_document.selected_annotations.push_back(int64_t(i + 1));
        auto const items = app.context_menu_items();
        for (std::size_t row = 0; row < items.size(); ++row) {
            EXPECT_EQ(items[row].enabled, c.enabled[row]) << c.name << ": " << labels[row];
            EXPECT_EQ(items[row].label, labels[row]);
            // The row number is cast straight to the action, so the enumerators must stay in the
            // order of the menu rows. A row moved in one place must be moved in the other.
            EXPECT_EQ(items[row].action, ContextMenuAction(row));
            // A null entry in the key table stands for a row without a shortcut; here that is just
            // the removal row.
            EXPECT_EQ(items[row].shortcut.has_value(), keys[row] != nullptr);
            if (keys[row]) {
                EXPECT_EQ(*items[row].shortcut, keys[row]);
            }
            // Rows 3 and 7 are the two deletes, from the board and from the Library.
            EXPECT_EQ(items[row].destructive(), row == 3 || row == 7);
        }
    }
}

TEST(ContextMenu, RemoveFromLibraryAsksOnceForEachAsset) {
    BoardLibrary library;
    library.fill();
    auto app = app_over(library.storage);
    auto& doc = app->canvas_document;
    // Three placements over two assets: a and b share the first asset, c has the second. The
    // pending list must therefore hold two asset ids, in the order they are first met.
    ImagePlacement a, b, c;
    a.record = library.items[0];
    b.record = library.items[0];
    b.record.item.id = 9001;   // a second placement of the same asset
    c.record = library.items[1];
    doc.placements = { a, b, c };
    doc.selected_placements = { a.id(), b.id(), c.id() };
    // Choosing the row only fills the pending list; nothing is removed until the confirm step.
    app->run_context_action(ContextMenuAction::RemoveFromLibrary, {}, nullptr);
    EXPECT_EQ(app->pending_library_removal,
              (std::vector<int64_t> { library.items[0].asset.id, library.items[1].asset.id }));

    // A disabled row does nothing.
    app->pending_library_removal.reset();
    // The placements stay in the document; an empty selection alone is enough to disable the row.
    doc.selected_placements.clear();
    app->run_context_action(ContextMenuAction::RemoveFromLibrary, {}, nullptr);
    EXPECT_FALSE(app->pending_library_removal);
}

// The area commands count the images they changed, not those selected. One image of 300 x 300
// already has the default area, so the text says 0; likewise two images of 100 x 100 are already
// at their average. With 100 x 100 and 400 x 400 both have to change, which gives 2. An empty
// selection gets a hint in place of a count.
TEST(SelectionCommands, StatusTextsCountTheImages) {
    struct Case {
        char const* name;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        void (*run)(App&);
        char const* expected;
    } const cases[] = {
        { "compact two", { { 100, 50 }, { 60, 60 } }, [](App& a) { a.arrange_selection(app::ArrangeMode::Compact, 24); },
          "Compacted 2 images" },
        { "row of two", { { 100, 50 }, { 60, 60 } }, [](App& a) { a.arrange_selection(app::ArrangeMode::Row, 24); },
          "Arranged 2 images in a row" },
        { "column of three", { { 100, 50 }, { 60, 60 }, { 20, 30 } },
          [](App& a) { a.arrange_selection(app::ArrangeMode::Column, 24); }, "Arranged 3 images in a column" },
        { "default area on one", { { 100, 50 } }, [](App& a) { a.apply_default_average_area(); },
          "Applied default average area to 1 image" },
        { "default area on one already at it", { { 300, 300 } }, [](App& a) { a.apply_default_average_area(); },
          "Applied default average area to 0 images" },
        { "default area on three", { { 100, 50 }, { 60, 60 }, { 20, 30 } }, [](App& a) { a.apply_default_average_area(); },
          "Applied default average area to 3 images" },
        { "average of two", { { 100, 100 }, { 400, 400 } }, [](App& a) { a.average_selection_area(); },
          "Averaged area across 2 images" },
        { "average of equals", { { 100, 100 }, { 100, 100 } }, [](App& a) { a.average_selection_area(); },
          "Averaged area across 0 images" },
        { "average of nothing", {}, [](App& a) { a.average_selection_area(); },
          "Select 2 or more images to average their area" },
    };
    for (auto const& c : cases) {
        App app;
        // A known old text, so the expected one can only come from the command itself.
        app.status = "before";
        select_images(app.canvas_document, c.sizes);
        c.run(app);
        EXPECT_EQ(app.status, c.expected) << c.name;
    }
    // Asked directly for one image, to check the singular form that none of the arrange cases
    // above reaches.
    EXPECT_EQ(app::arrange_status(app::ArrangeMode::Compact, 1), "Compacted 1 image");
    EXPECT_EQ(app::arrange_status(app::ArrangeMode::Row, 1), "Arranged 1 image in a row");
}

// Many images: the packing runs off the interface thread while frames go
// on, and its result lands only when the board and selection are as they
// were when it started.
TEST(SelectionCommands, ALargeCompactArrangeLandsOnlyOnWhatItWasPlannedFor) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    // Varied but repeatable sizes, 36 more than the count at which packing leaves the interface
    // thread. The remainders keep widths within 40 to 339 and heights within 30 to 279; for i = 50
    // the size is 90 x 180.
    for (uint32_t i = 0; i < app::ARRANGE_OFF_THREAD_FROM + 36; ++i) sizes.push_back({ 40 + i * 7 % 300, 30 + i * 13 % 250 });
    auto positions = [](App const& a) {
        std::vector<std::pair<float, float>> out;
        for (auto const& p : a.canvas_document.placements) out.push_back({ p.record.item.x, p.record.item.y });
        return out;
    };
    // The reference result: the document packs the same images directly, without the app's
    // background path. The worker has to arrive at the same positions.
    App in_frame;
    select_images(in_frame.canvas_document, sizes);
    in_frame.canvas_document.arrange_compact(24);
    auto const arranged = positions(in_frame);

    struct Case {
        char const* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*meanwhile)(App&);
        bool applies;
        std::string status;
    } const cases[] = {
        { "nothing changed", [](App&) {}, true, fmt::format("Compacted {} images", sizes.size()) },
        { "one image left the selection", [](App& a) { a.canvas_document.selected_placements.pop_back(); }, false,
          app::ARRANGE_DROPPED },
        { "an image moved", [](App& a) { a.canvas_document.placements[3].record.item.x += 5; }, false,
          app::ARRANGE_DROPPED },
        { "another board opened", [](App& a) { a.active_board_id += 1; }, false, app::ARRANGE_DROPPED },
        // The newer one replaces it, and its own status stays.
        { "a newer arrange", [](App& a) { a.arrange_selection(app::ArrangeMode::Row, 24); }, false,
          fmt::format("Arranged {} images in a row", sizes.size()) },
    };
    for (auto const& c : cases) {
        App app;
        select_images(app.canvas_document, sizes);
        auto const before = positions(app);
        app.arrange_selection(app::ArrangeMode::Compact, 24);
        // The job has to be pending before the board is changed, or the case would not test a late
        // result.
        ASSERT_TRUE(app.background_arrange) << c.name;
        EXPECT_EQ(app.status, fmt::format("Arranging {} images...", sizes.size())) << c.name;
        EXPECT_EQ(positions(app), before) << c.name;   // the frame went on without the result
        c.meanwhile(app);
        // Taken after the change, so a dropped result must leave the change itself in place, such
        // as the 5 added to one image's x. For the newer arrange this already holds the row, which
        // is laid out within the call.
        auto const changed = positions(app);
        // Frame by frame until the worker is done.
        ASSERT_TRUE(test_support::poll_until([&] { return !app.take_arrange_result(); })) << c.name;
        EXPECT_FALSE(app.background_arrange) << c.name;
        // Either the complete packing lands or none of it does.
        EXPECT_EQ(positions(app), c.applies ? arranged : changed) << c.name;
        EXPECT_EQ(app.status, c.status) << c.name;
    }
}

TEST(SelectionCommands, BoardEditsReportTheirOutcome) {
    BoardLibrary library;
    library.fill();
    auto app = app_over(library.storage);
    canvas_test::FakeTextureMaker maker;
    // Loads the board's items into the document, so that the ids selected below refer to real
    // placements and annotations.
    canvas_test::reload_active_board(app->canvas_document, library.storage, maker);
    auto& doc = app->canvas_document;

    // Nothing selected: duplicate and restacks leave the status alone.
    app->status = "before";
    app->duplicate_selection();
    app->move_selection_to_front();
    EXPECT_EQ(app->status, "before");

    // The cases share one board and run in order. Items and annotations are duplicated or
    // restacked before a later case deletes them, and each delete uses an id that is still there,
    // so new cases must respect what earlier ones removed. Duplicates count images and annotations
    // together: two images and one annotation make 3 items.
    struct Case {
        char const* name;
        std::vector<int64_t> placements;
        std::vector<int64_t> annotations;
        void (*run)(App&);
        char const* expected;
    } const cases[] = {
        { "duplicate one", { library.items[0].item.id }, {}, [](App& a) { a.duplicate_selection(); }, "Duplicated 1 item" },
        { "duplicate three", { library.items[1].item.id, library.items[2].item.id }, { library.annotations[0].id },
          [](App& a) { a.duplicate_selection(); }, "Duplicated 3 items" },
        { "to front", { library.items[1].item.id }, {}, [](App& a) { a.move_selection_to_front(); }, "before" },
        { "to back", { library.items[1].item.id }, {}, [](App& a) { a.move_selection_to_back(); }, "before" },
        { "delete an annotation", {}, { library.annotations[0].id }, [](App& a) { a.delete_selection({}); },
          "Deleted 1 annotation" },
        { "delete one image", { library.items[3].item.id }, {}, [](App& a) { a.delete_selection({}); },
          "Deleted 1 image from board" },
        // The images' text is the last one written.
        { "delete an image and an annotation", { library.items[0].item.id }, { library.annotations[1].id },
          [](App& a) { a.delete_selection({}); }, "Deleted 1 image from board" },
        { "delete nothing", {}, {}, [](App& a) { a.delete_selection({}); }, "before" },
    };
    for (auto const& c : cases) {
        // Cases that expect "before" check that the command writes no status: the restacks stay
        // silent even when they have something to move.
        app->status = "before";
        doc.set_selection(c.placements, c.annotations);
        c.run(*app);
        EXPECT_EQ(app->status, c.expected) << c.name;
    }
}

}  // namespace
