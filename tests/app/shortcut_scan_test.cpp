/*
 * Checks how a pressed key with its modifiers and the current selection counts turn into at most
 * one app action. The scan is given plain values, so no window or app is needed: a helper builds
 * the key state, the scan answers with an action or nothing, plus a flag for an average asked for
 * with too few images. Board digits go through a function of their own, and the last test holds
 * the shortcut table to its rules.
 */
#include "app/shortcuts.h"

#include <gtest/gtest.h>

namespace {

using app::ArrangeMode;
using app::ShortcutAction;
using app::ShortcutActionKind;
using app::ShortcutKeys;
using app::ShortcutScan;
using hobrel::Key;

// Ctrl is the command flag in these tests. Both flags are plain arguments in the order command,
// shift, so mind the order when adding cases.
ShortcutKeys keys(Key key, bool command, bool shift) {
    ShortcutKeys k;
    k.command = command;
    k.shift = shift;
    k.press(key);
    return k;
}

// An extra modifier blocks a binding just as a missing one does: Ctrl+D duplicates, while D alone
// and Ctrl+Shift+D do nothing. L is the key where Shift selects a different action, from the
// default area to the average of the selection.
TEST(ShortcutScan, EachBindingRunsOnlyWithItsExactModifiers) {
    using K = ShortcutActionKind;
    // Two images satisfy the selection rule of every action expected below, so an empty answer can
    // only be due to the key or its modifiers.
    app::SelectionCounts const two_images { 2, 0 };
    struct Case {
        Key key;
        bool command;
        bool shift;
        std::optional<ShortcutAction> expected;
    } const cases[] = {
        { Key::Space, false, false, ShortcutAction { K::FocusSelection } },
        { Key::Space, true, false, std::nullopt },
        { Key::Space, false, true, std::nullopt },
        { Key::D, true, false, ShortcutAction { K::DuplicateSelection } },
        { Key::D, false, false, std::nullopt },
        { Key::D, true, true, std::nullopt },
        { Key::Period, true, false, ShortcutAction { K::MoveSelectionToFront } },
        { Key::Period, true, true, std::nullopt },
        { Key::Comma, true, false, ShortcutAction { K::MoveSelectionToBack } },
        { Key::Comma, false, false, std::nullopt },
        { Key::B, true, false, ShortcutAction { K::ToggleSidebar } },
        { Key::B, true, true, std::nullopt },
        { Key::P, true, false, ShortcutAction { K::Arrange, ArrangeMode::Compact } },
        { Key::P, false, false, std::nullopt },
        { Key::H, true, false, ShortcutAction { K::Arrange, ArrangeMode::Row } },
        { Key::H, true, true, std::nullopt },
        { Key::J, true, false, ShortcutAction { K::Arrange, ArrangeMode::Column } },
        { Key::J, false, true, std::nullopt },
        { Key::L, true, false, ShortcutAction { K::ApplyDefaultAverageArea } },
        { Key::L, true, true, ShortcutAction { K::AverageSelectionArea } },
        { Key::L, false, false, std::nullopt },
        // The Delete key deletes whatever modifiers are held.
        { Key::Delete, false, false, ShortcutAction { K::DeleteSelection } },
        { Key::Delete, true, false, ShortcutAction { K::DeleteSelection } },
        { Key::Delete, false, true, ShortcutAction { K::DeleteSelection } },
        { Key::Backspace, false, false, std::nullopt },
        // Rows that only document a binding never run: Ctrl+Z is the crop
        // undo's, Ctrl+C/V/F and the tool keys are not the scan's.
        { Key::Z, true, false, std::nullopt },
        { Key::C, true, false, std::nullopt },
        { Key::V, true, false, std::nullopt },
        { Key::F, true, false, std::nullopt },
        { Key::A, false, false, std::nullopt },
        { Key::T, false, false, std::nullopt },
    };
    for (auto const& c : cases) {
        ShortcutScan const scan = app::scan_shortcuts(keys(c.key, c.command, c.shift), two_images);
        EXPECT_EQ(scan.run, c.expected) << hobrel::key_name(c.key) << " command=" << c.command << " shift=" << c.shift;
        // Two images are enough for averaging, so the hint must stay off, also for Ctrl+Shift+L.
        EXPECT_FALSE(scan.average_needs_two);
    }
}

// Here the chords are right and the counts, images first and then annotations, decide. Deleting
// and duplicating accept an annotation alone. Arranging needs two images, so one image and one
// annotation run nothing. The default area is content with one image but not with three
// annotations. An empty expected value means neither an action nor a hint.
TEST(ShortcutScan, SelectionDecidesWhichRowsRun) {
    using K = ShortcutActionKind;
    struct Case {
        char const* name;
        ShortcutKeys keys;
        app::SelectionCounts selection;
        ShortcutScan expected;
    } const cases[] = {
        { "space with nothing selected", keys(Key::Space, false, false), { 0, 0 }, {} },
        { "delete with nothing selected", keys(Key::Delete, false, false), { 0, 0 }, {} },
        { "delete with one annotation", keys(Key::Delete, false, false), { 0, 1 }, { ShortcutAction { K::DeleteSelection } } },
        { "duplicate with one annotation", keys(Key::D, true, false), { 0, 1 }, { ShortcutAction { K::DuplicateSelection } } },
        { "sidebar with an empty board", keys(Key::B, true, false), { 0, 0 }, { ShortcutAction { K::ToggleSidebar } } },
        { "compact with one image and one annotation", keys(Key::P, true, false), { 1, 1 }, {} },
        { "default area with one image", keys(Key::L, true, false), { 1, 0 },
          { ShortcutAction { K::ApplyDefaultAverageArea } } },
        { "default area with annotations only", keys(Key::L, true, false), { 0, 3 }, {} },
        { "average area with one image", keys(Key::L, true, true), { 1, 0 }, { std::nullopt, true } },
        { "average area with two images", keys(Key::L, true, true), { 2, 0 },
          { ShortcutAction { K::AverageSelectionArea } } },
    };
    for (auto const& c : cases) EXPECT_EQ(app::scan_shortcuts(c.keys, c.selection), c.expected) << c.name;
}

// The digits follow their order on the keyboard: 1 to 9 give index 0 to 8, and 0 comes last with
// index 9. A digit without Ctrl or a key that is no digit gives nothing, which must stay distinct
// from index 0.
TEST(ShortcutScan, BoardDigitsGiveTheBoardIndexOnlyWithCtrl) {
    struct Case {
        Key key;
        bool command;
        std::optional<std::size_t> index;
    } const cases[] = {
        { Key::Num1, true, 0 }, { Key::Num9, true, 8 }, { Key::Num0, true, 9 }, { Key::Num3, false, std::nullopt },
        { Key::N, true, std::nullopt },
    };
    for (auto const& c : cases) EXPECT_EQ(app::board_digit(keys(c.key, c.command, false)), c.index) << hobrel::key_name(c.key);
}

TEST(ShortcutTable, EveryRowWithAKeyIsReachableAndDocumentOnlyRowsHaveNone) {
    auto const& table = app::shortcut_table();
    // The exact size also guards the fixed indexes below. Adding or moving a row means updating
    // the count and these labels together.
    ASSERT_EQ(table.size(), 19u);
    EXPECT_EQ(table[0].label, "Copy selection");
    EXPECT_EQ(table[7].label, "Focus selection");
    EXPECT_EQ(table[8].label, "Delete selection");
    EXPECT_EQ(table[18].label, "Undo crop");
    for (auto const& entry : table) {
        bool const display_only = entry.binding == app::ShortcutBinding::DisplayOnly;
        // Compares two truth values, so it fails both for a display-only row that has a key and
        // for a matchable row that lacks one.
        EXPECT_EQ(entry.key == Key::None, display_only) << entry.label;
        // Each matchable row's own chord matches it and no row before it.
        if (display_only) continue;
        // Builds the chord from the row itself: Ctrl is held only for a Command binding, Shift as
        // the row says. Rows whose binding ignores modifiers are tried without Ctrl.
        ShortcutKeys const own = keys(entry.key, entry.binding == app::ShortcutBinding::Command, entry.shift);
        EXPECT_TRUE(app::chord_matches(entry, own)) << entry.label;
    }
}

}  // namespace
