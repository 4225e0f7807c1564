/*
 * Checks how canvas annotations are created, changed, loaded and removed in the database, together
 * with their entries in the draw order. Each test sets up its own AssetLibrary, calls its storage
 * and then reads the tables with plain SQL, so that what is stored is checked apart from what the
 * calls return. Two tables have to stay in step: canvas_annotations holds the rows and
 * canvas_stack_items their place in the drawing. Triggers that raise "boom" make the second table
 * fail, which shows that the first is rolled back with it.
 */
#include "asset_library_fixture.h"

#include <limits>

namespace {

using storage_test::AssetLibrary;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Adds an annotation to board 1 with fixed points and default looks. Since it returns a value, it
// cannot use the ASSERT macros, which return nothing; it records the error and aborts, as callers
// could not go on without an annotation.
Annotation create(AssetLibrary const& library, AnnotationKind kind = AnnotationKind::Line) {
    auto created = library.storage.create_annotation(1, kind, 1, 2, 3, 4, "", TextSize::M, StrokeWidth::M,
                                                     AnnotationColor::Default, false);
    if (!created) {
        ADD_FAILURE() << created.error();
        std::abort();
    }
    return *created;
}

TEST(CreateAnnotation, StoresTheTextsAndGoesOnTopOfTheDrawOrder) {
    AssetLibrary library;
    // Something already lies on the board at index 9, so the new annotation must get 10.
    library.exec("INSERT INTO canvas_stack_items VALUES (1, 'placement', 50, 9)");
    auto textbox = library.storage.create_annotation(1, AnnotationKind::Textbox, 1, 2, 300, 100, "hello", TextSize::XL,
                                                     StrokeWidth::S, AnnotationColor::Sky, true);
    ASSERT_TRUE(textbox) << textbox.error();
    // The id is taken from the result because the database picks it; the other fields must come
    // back as they were passed in.
    EXPECT_EQ(*textbox, (Annotation { .id = textbox->id, .kind = AnnotationKind::Textbox, .start_x = 1, .start_y = 2,
                                      .end_x = 300, .end_y = 100, .text = "hello", .text_size = TextSize::XL,
                                      .stroke_width = StrokeWidth::S, .color = AnnotationColor::Sky,
                                      .background_enabled = true, .archived = false }));
    // Sizes and colors are stored as short lowercase texts and the flags as 1 or 0. Databases on
    // disk hold these spellings, so renaming one would make existing rows unreadable.
    EXPECT_EQ(library.rows("SELECT board_id, kind, text, text_size, stroke_width, color, background_enabled, archived "
                           "FROM canvas_annotations"),
              std::vector<std::string> { "1|textbox|hello|xl|s|sky|1|0" });
    EXPECT_EQ(library.rows(fmt::format("SELECT stack_index FROM canvas_stack_items WHERE item_kind = 'annotation' "
                                       "AND item_id = {}",
                                       textbox->id)),
              std::vector<std::string> { "10" });
}

TEST(CreateAnnotation, AFailingAppendLeavesNoAnnotationRow) {
    AssetLibrary library;
    // The annotation row is written without trouble and only the draw order entry fails, so a row
    // left behind would mean that the two writes are not in one transaction.
    library.fail_on("INSERT", "canvas_stack_items");
    auto created = library.storage.create_annotation(1, AnnotationKind::Arrow, 0, 0, 1, 1, "", TextSize::M,
                                                     StrokeWidth::L, AnnotationColor::Coral, false);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "failed to append canvas stack item: boom");
    // The window got no annotation to show: none may come back at the next open.
    EXPECT_EQ(library.count("canvas_annotations"), 0);
}

// SQLite stores a NaN as NULL, so the value has to be refused before it is bound to the statement.
TEST(CreateAnnotation, RefusesPointsThatAreNotFinite) {
    AssetLibrary library;
    auto created = library.storage.create_annotation(1, AnnotationKind::Line, 0, NaN, 1, 1, "", TextSize::M,
                                                     StrokeWidth::M, AnnotationColor::Default, false);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "failed to create canvas annotation: value is not a finite number");
    EXPECT_EQ(library.count("canvas_annotations"), 0);
}

TEST(UpdateAnnotation, RewritesEverythingButKindAndBoard) {
    AssetLibrary library;
    auto line = create(library);
    Annotation edited = line;
    // Changed on purpose although it must not be saved: the row below still says "line".
    edited.kind = AnnotationKind::Textbox;
    edited.start_x = -5;
    edited.end_y = 0.5f;
    edited.text = "note";
    edited.text_size = TextSize::L;
    edited.stroke_width = StrokeWidth::S;
    edited.color = AnnotationColor::Mint;
    edited.background_enabled = true;
    edited.archived = true;
    ASSERT_TRUE(library.storage.update_annotation(edited));
    // The points that were not edited, 2.0 and 3.0, keep the values that create() gave them.
    EXPECT_EQ(library.rows("SELECT kind, start_x, start_y, end_x, end_y, text, text_size, stroke_width, color, "
                           "background_enabled, archived FROM canvas_annotations"),
              std::vector<std::string> { "line|-5.0|2.0|3.0|0.5|note|l|s|mint|1|1" });
    EXPECT_EQ(library.count("canvas_stack_items"), 1);

    // Archived, the row takes no edit any more, the flag included.
    edited.archived = false;
    // The call reports success although it changes nothing, so a caller cannot tell from the
    // result that the row was archived.
    ASSERT_TRUE(library.storage.update_annotation(edited));
    // The text is more than a table name here: count() also takes a WHERE clause after it.
    EXPECT_EQ(library.count("canvas_annotations WHERE archived = 0"), 0);

    // The points are checked even when the row could no longer be changed, so a value that is not
    // finite is an error for an archived row too.
    edited.end_x = std::numeric_limits<float>::infinity();
    auto refused = library.storage.update_annotation(edited);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("failed to update canvas annotation {}: value is not a finite number", line.id));

    edited = line;
    // An id without a row is no error either, just as for an archived row.
    edited.id = 999;
    EXPECT_TRUE(library.storage.update_annotation(edited));
}

// A window still showing an annotation that another window removed moves
// it. The newest annotation's id used to be given again after its delete,
// and the move then wrote over the annotation drawn after it.
TEST(UpdateAnnotation, AStaleCopyNeitherLandsOnAnotherNorComesBack) {
    struct Case {
        std::string_view name;
        // A pointer to the member function lets the same steps run for deleting and for archiving.
        Result<void> (Storage::*remove)(std::span<int64_t const>) const;
    } const cases[] = {
        { "deleted", &Storage::delete_annotations },
        { "archived", &Storage::archive_annotations },
    };
    for (auto const& c : cases) {
        AssetLibrary library;
        create(library);
        // The stale copy has to be the newest annotation, as only the highest id could be handed
        // out again after its row is gone.
        Annotation const stale = create(library, AnnotationKind::Arrow);
        int64_t const ids[] = { stale.id };
        ASSERT_TRUE((library.storage.*c.remove)(std::span<int64_t const>(ids))) << c.name;
        Annotation const drawn = create(library, AnnotationKind::Arrow);
        // Ids must keep growing after a removal; otherwise the move below would land on the
        // annotation just drawn.
        EXPECT_GT(drawn.id, stale.id) << c.name;
        // Taken before the move. For the archived case it includes the archived row, so writing to
        // that one would be noticed as well.
        auto const before = library.rows("SELECT * FROM canvas_annotations ORDER BY id");

        Annotation moved = stale;
        moved.start_x += 100;
        moved.end_x += 100;
        EXPECT_TRUE(library.storage.update_annotation(moved)) << c.name;
        EXPECT_EQ(library.rows("SELECT * FROM canvas_annotations ORDER BY id"), before) << c.name;
    }
}

TEST(LoadActiveBoardAnnotations, ReturnsLiveAnnotationsOfTheActiveBoardById) {
    AssetLibrary library;
    int64_t second = library.add_board();
    auto first = create(library);
    auto archived = create(library, AnnotationKind::Arrow);
    auto third = create(library, AnnotationKind::Textbox);
    // Archived by plain SQL, so this test of loading does not depend on archive_annotations.
    library.exec(fmt::format("UPDATE canvas_annotations SET archived = 1 WHERE id = {}", archived.id));
    // The columns left out take their defaults from the table. The row is live, so only its board
    // keeps it out of the result.
    library.exec(fmt::format("INSERT INTO canvas_annotations (board_id, kind, start_x, start_y, end_x, end_y) "
                             "VALUES ({}, 'line', 0, 0, 1, 1)",
                             second));
    auto loaded = library.storage.load_board_annotations(1);
    ASSERT_TRUE(loaded) << loaded.error();
    // Two of the four rows remain: the archived one and the one on the second board are left out.
    EXPECT_EQ(*loaded, (std::vector { first, third }));
}

// The stored texts must match exactly. "XL" and " m" fail for their capitals and the leading
// space, and "xl" is a text size but not a stroke width.
TEST(LoadActiveBoardAnnotations, AnUnknownStoredTextFailsTheLoad) {
    struct Case { std::string_view column, value, expected; } const cases[] = {
        { "text_size", "XL", "failed to collect canvas annotations: unknown canvas text size" },
        { "text_size", " m", "failed to collect canvas annotations: unknown canvas text size" },
        { "stroke_width", "xl", "failed to collect canvas annotations: unknown canvas stroke width" },
        { "kind", "Line", "failed to collect canvas annotations: unknown canvas annotation kind: Line" },
        { "color", "red", "failed to collect canvas annotations: unknown canvas annotation color" },
    };
    for (auto const& c : cases) {
        AssetLibrary library;
        create(library);
        create(library);
        // Only the second of two rows is damaged, yet the whole load fails instead of returning
        // the first alone. Id 2 relies on a new library counting from 1.
        library.exec(fmt::format("UPDATE canvas_annotations SET {} = '{}' WHERE id = 2", c.column, c.value));
        auto loaded = library.storage.load_board_annotations(1);
        ASSERT_FALSE(loaded) << c.value;
        EXPECT_EQ(loaded.error(), c.expected);
    }
}

TEST(RemoveAnnotations, DeleteDropsTheRowArchiveKeepsItAndBothLeaveTheDrawOrder) {
    AssetLibrary library;
    auto deleted = create(library);
    auto archived = create(library);
    auto kept = create(library);
    // The id 999 has no row; it must neither fail the call nor keep the other id from being
    // handled.
    int64_t const delete_ids[] = { deleted.id, 999 };
    int64_t const archive_ids[] = { archived.id, 999 };
    ASSERT_TRUE(library.storage.delete_annotations(delete_ids));
    ASSERT_TRUE(library.storage.archive_annotations(archive_ids));
    EXPECT_EQ(library.rows("SELECT id, archived FROM canvas_annotations ORDER BY id"),
              (std::vector { fmt::format("{}|1", archived.id), fmt::format("{}|0", kept.id) }));
    EXPECT_EQ(library.rows("SELECT item_id FROM canvas_stack_items"), std::vector { std::to_string(kept.id) });

    Storage unreachable = library.unreachable();
    // An empty list succeeds even on a storage that cannot reach its database, so the call has to
    // return before it opens one.
    EXPECT_TRUE(unreachable.delete_annotations({}));
    EXPECT_TRUE(unreachable.archive_annotations({}));
}

TEST(RemoveAnnotations, AFailingDrawOrderDeleteRollsBackEveryRow) {
    using Remove = Result<void> (Storage::*)(std::span<int64_t const>) const;
    // The braces in the expected text stand for the id of the failing annotation, which is known
    // only once the rows exist.
    struct Case { std::string_view name; Remove remove; std::string_view expected; } const cases[] = {
        { "delete", &Storage::delete_annotations, "failed to remove deleted canvas annotation {} from stack: boom" },
        { "archive", &Storage::archive_annotations, "failed to remove canvas annotation {} from stack: boom" },
    };
    for (auto const& c : cases) {
        AssetLibrary library;
        auto first = create(library);
        auto second = create(library);
        // The trigger fires only for the second annotation. The first is handled before it without
        // an error, so the test shows that finished work is undone too.
        library.exec(fmt::format("CREATE TRIGGER fail_second BEFORE DELETE ON canvas_stack_items WHEN old.item_id = {} "
                                 "BEGIN SELECT RAISE(ABORT, 'boom'); END",
                                 second.id));
        int64_t const ids[] = { first.id, second.id };
        auto removed = (library.storage.*c.remove)(std::span<int64_t const>(ids));
        ASSERT_FALSE(removed) << c.name;
        // fmt::runtime is needed because the format text comes from the table and cannot be
        // checked at compile time.
        EXPECT_EQ(removed.error(), fmt::format(fmt::runtime(c.expected), second.id)) << c.name;
        // Both annotations must still be live and, below, both must still have their draw order
        // entries, as if the call had never been made.
        EXPECT_EQ(library.count("canvas_annotations WHERE archived = 0"), 2) << c.name;
        EXPECT_EQ(library.count("canvas_stack_items"), 2) << c.name;
    }
}

}  // namespace
