// Duplicate, delete and restack of the selection against a real library.

#include "board_edit_library.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace canvas_test;

namespace {

// Starts each test with images A and B on the board, B on top, and adds a way to store
// annotations.
class CommandsTest : public BoardEditLibrary {
protected:
    // Writes to storage only. The document does not know the annotation until reload() is called,
    // so tests call that before they select it.
    int64_t add_annotation(AnnotationKind kind, float x0, float y0, float x1, float y1) {
        auto made = storage->create_annotation(board_id, kind, x0, y0, x1, y1, "", TextSize::M, StrokeWidth::M,
                                               AnnotationColor::Default, false);
        EXPECT_TRUE(made) << made.error();
        // A failed creation has been reported above; 0 merely lets the caller go on without
        // reading a missing value.
        return made ? made->id : 0;
    }
};

// The copy is moved by the gap in both directions, but by 12 when the gap is smaller or not a
// number: 4 gives 12, 24 gives 24.
TEST_F(CommandsTest, DuplicateAimsOneGapBesideTheSelection) {
    struct Case {
        float gap;
        float offset;
    } const cases[] = { { 4, 12 }, { 24, 24 }, { std::numeric_limits<float>::quiet_NaN(), 12 } };
    for (auto const& c : cases) {
        // A board with an arrow only: nothing takes part in the free-spot
        // search, so the copy lands exactly where the command aims.
        switch_to_new_board();
        int64_t const id = add_annotation(AnnotationKind::Arrow, 0, 0, 100, 50);
        reload();
        std::vector<int64_t> const ids { id };
        doc.set_selection({}, ids);
        // Set before context() is called, since that is where the fixture's gap is handed to the
        // command.
        gap = c.gap;
        auto answer = context().duplicate_selection();
        // The answer has two layers: the outer one is empty when there was nothing to duplicate,
        // the inner one holds the status or an error. Both must be good before the double
        // dereference below.
        ASSERT_TRUE(answer && *answer) << c.gap;
        EXPECT_EQ(**answer, (BoardEditStatus { "Duplicated 1 item", false }));
        auto const stored = stored_annotations();
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[1].start_x, c.offset) << c.gap;
        EXPECT_EQ(stored[1].start_y, c.offset) << c.gap;
        EXPECT_EQ(stored[1].end_x, 100 + c.offset) << c.gap;
        // The selection moves from the original to the copy.
        EXPECT_EQ(doc.selected_annotations, (std::vector<int64_t> { stored[1].id }));
    }
}

TEST_F(CommandsTest, DuplicateAnImageSharesItsTexture) {
    doc.select_single_placement(a.item.id);
    auto answer = context().duplicate_selection();
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "none");
    EXPECT_EQ(**answer, (BoardEditStatus { "Duplicated 1 item", false }));
    ASSERT_EQ(doc.placements.size(), 3u);
    ASSERT_EQ(doc.selected_placements.size(), 1u);
    int64_t const copy = doc.selected_placements[0];
    EXPECT_NE(copy, a.item.id);
    // Finds the raw texture pointer behind a placement. std::get throws for a texture of another
    // kind, which fails the test instead of comparing something unrelated.
    auto texture_of = [&](int64_t id) {
        for (auto const& p : doc.placements)
            if (p.id() == id) return std::get<CanvasTexture::Managed>(p.texture.kind).handle.get();
        return static_cast<ManagedTexture*>(nullptr);
    };
    // Equal pointers show that the copy uses the same texture object, not a second one with equal
    // content.
    EXPECT_EQ(texture_of(copy), texture_of(a.item.id));
    EXPECT_EQ(stored_items().size(), 3u);
}

// Nothing selected is neither a success nor an error: the outer layer is empty, and no row and no
// session is written.
TEST_F(CommandsTest, DuplicateWithNothingSelectedAnswersNone) {
    EXPECT_FALSE(context().duplicate_selection().has_value());
    EXPECT_EQ(stored_items().size(), 2u);
    EXPECT_FALSE(last_saved);
}

// The status names the images when there are some and leaves the annotations out, though they are
// deleted as well. Annotations are counted only when no image was selected.
TEST_F(CommandsTest, DeleteReportsWhatLeftTheBoard) {
    struct Case {
        char const* name;
        bool image_a;
        bool image_b;
        int annotations;
        std::optional<std::string> status;
    } const cases[] = {
        { "two annotations", false, false, 2, "Deleted 2 annotations" },
        { "one annotation", false, false, 1, "Deleted 1 annotation" },
        { "one image and two annotations", true, false, 2, "Deleted 1 image from board" },
        { "two images", true, true, 0, "Deleted 2 images from board" },
        { "nothing", false, false, 0, std::nullopt },
    };
    for (auto const& c : cases) {
        // Each row deletes from the board, so each starts with a fresh library. This also clears
        // last_saved, which the final check of the row relies on.
        open_library();
        std::vector<int64_t> const annotation_ids { add_annotation(AnnotationKind::Line, 0, 0, 10, 10),
                                                    add_annotation(AnnotationKind::Textbox, 0, 0, 300, 100) };
        reload();
        std::vector<int64_t> placements;
        if (c.image_a) placements.push_back(a.item.id);
        if (c.image_b) placements.push_back(b.item.id);
        // Takes the first one or two of the stored annotations, or none, as the row asks.
        std::vector<int64_t> const annotations(annotation_ids.begin(), annotation_ids.begin() + c.annotations);
        doc.set_selection(placements, annotations);

        auto answer = context().delete_selection_from_board();
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.status) << c.name;
        // The board starts with two images and two annotations, four entries in the draw order.
        // One image and two annotations deleted leave one image, no annotation and one entry.
        EXPECT_EQ(doc.placements.size(), 2 - placements.size()) << c.name;
        EXPECT_EQ(doc.annotations.size(), 2u - c.annotations) << c.name;
        EXPECT_EQ(stored_items().size(), 2 - placements.size()) << c.name;
        EXPECT_EQ(stored_annotations().size(), 2u - c.annotations) << c.name;
        // Deleted items leave the stored draw order too.
        EXPECT_EQ(stored_stack().size(), 4 - placements.size() - c.annotations) << c.name;
        // The session is saved exactly when something was deleted.
        EXPECT_EQ(last_saved.has_value(), c.status.has_value()) << c.name;
    }
}

// Here the command works on the document alone: it empties it and answers the usual status, while
// the two stored rows remain. They are read back through the fixture's own storage.
TEST_F(CommandsTest, DeleteWithoutStorageStillEmptiesTheSelection) {
    doc.select_all();
    auto answer = context_without_storage().delete_selection_from_board();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::optional<std::string>("Deleted 2 images from board"));
    EXPECT_TRUE(doc.placements.empty());
    EXPECT_EQ(stored_items().size(), 2u);
}

TEST_F(CommandsTest, DeleteStopsAtAFailedStorageCall) {
    int64_t const line = add_annotation(AnnotationKind::Line, 0, 0, 10, 10);
    reload();
    std::vector<int64_t> const placements { a.item.id };
    std::vector<int64_t> const annotations { line };
    doc.set_selection(placements, annotations);
    // The database file becomes a folder: every later call fails.
    for (char const* suffix : { "", "-wal", "-shm" })
        std::filesystem::remove(storage->database_path.string() + suffix);
    // Works only once the file of that name is gone, hence the removal first. The two suffixes are
    // those of SQLite's side files; removing one that does not exist is no error.
    std::filesystem::create_directory(storage->database_path);
    auto answer = context().delete_selection_from_board();
    ASSERT_FALSE(answer);
    // The annotation left the document, the placements were not touched.
    EXPECT_TRUE(doc.annotations.empty());
    // Shows the order of the steps: annotations are handled before placements, and the failure
    // ends the command between the two.
    EXPECT_EQ(doc.placements.size(), 2u);
    EXPECT_FALSE(last_saved);
}

// The answer tells whether the order changed, and only then is the session saved. The unchanged
// case has to come first, because last_saved is not cleared between the two commands.
TEST_F(CommandsTest, RestackSavesOnlyWhenTheOrderChanges) {
    // B is on top already.
    doc.select_single_placement(b.item.id);
    auto front = context().move_selection_to_front();
    ASSERT_TRUE(front) << front.error();
    EXPECT_FALSE(*front);
    EXPECT_FALSE(last_saved);

    auto back = context().move_selection_to_back();
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back);
    EXPECT_TRUE(last_saved);
    // The draw order lists the lowest item first, so B moved to the back stands before A.
    EXPECT_EQ(stored_stack(), (std::vector<StackEntry> { { StackItemKind::Placement, b.item.id },
                                                         { StackItemKind::Placement, a.item.id } }));
}

// A library that cannot take the session any more (a full disk) fails the
// save that ends every command. Each command answers that failure, also when
// it repeats the last one: a repeated failure once let "Pasted 1 item" through
// although nothing of the paste's end was saved.
TEST_F(CommandsTest, EveryCommandWhoseSaveFailsAnswersTheFailure) {
    // The triggers refuse writes to the session table only, so the items themselves can still be
    // stored and the failure comes from the save. Both events are covered, so it fails whether the
    // row is added or changed.
    for (char const* event : { "INSERT", "UPDATE" })
        library->exec(fmt::format("CREATE TRIGGER full_{0} BEFORE {0} ON user_session "
                                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
                                  event));
    // Brings answers with different value types down to one text. A success becomes "no failure",
    // which lacks the words searched for below and so fails the row.
    auto const error_of = [](auto const& answer) -> std::string {
        if (!answer) return answer.error();
        return "no failure";
    };
    ClipboardBoardSelection copy_of_a;
    copy_of_a.kind = CLIPBOARD_KIND;
    copy_of_a.items = { { a.asset.id, 0, 0, 1, 0, 0, a.asset.width, a.asset.height } };
    struct Case {
        char const* name;
        // Run later, in table order on the same board. Each row therefore selects its item just
        // before its command, as an earlier one may have changed the selection.
        std::function<std::string()> run;
    } const cases[] = {
        { "paste", [&] { return error_of(context().paste_clipboard_selection(copy_of_a, 0, 300)); } },
        { "the same paste again", [&] { return error_of(context().paste_clipboard_selection(copy_of_a, 0, 600)); } },
        { "duplicate",
          [&] {
              doc.select_single_placement(a.item.id);
              auto answer = context().duplicate_selection();
              return answer ? error_of(*answer) : "none";
          } },
        { "move to front",
          [&] {
              doc.select_single_placement(a.item.id);
              return error_of(context().move_selection_to_front());
          } },
        { "delete",
          [&] {
              doc.select_single_placement(b.item.id);
              return error_of(context().delete_selection_from_board());
          } },
    };
    for (auto const& c : cases) {
        std::string const error = c.run();
        // Looks for the trigger's words anywhere in the error, so that text around them does not
        // matter.
        EXPECT_NE(error.find("database or disk is full"), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_FALSE(last_saved);
}

}  // namespace
