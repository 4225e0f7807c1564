/*
 * Turns one frame's key state into at most one shortcut action by walking a fixed table in order.
 * from_toolkit takes a snapshot of the modifiers and fresh key presses, scan_shortcuts tests it
 * against the rows and the selection, and board_digit looks up the digit keys in such a snapshot
 * on its own. Past the snapshot the code works only on its arguments and constants, so it needs no
 * ImGui context.
 */
#include "app/shortcuts.h"

#include <imgui.h>

namespace app {

using hobrel::Key;

namespace {

constexpr ShortcutAction act(ShortcutActionKind kind, ArrangeMode mode = ArrangeMode::Compact) { return { kind, mode }; }

using enum ShortcutBinding;
using enum ShortcutActionKind;

// Row order matters twice: the help splits the table by index, and the scan stops at the first row
// that runs, so Space wins over Delete when both are pressed without modifiers. A row without an
// action, such as "Undo crop", is skipped by the scan even though it has a key. SHORTCUT_COUNT
// must match the rows: too many fail to compile, too few leave blank entries at the end.
constexpr std::array<ShortcutEntry, SHORTCUT_COUNT> TABLE { {
    { "Copy selection", "Ctrl+C", "\u2318C", std::nullopt, DisplayOnly, false, Key::None },
    { "Paste image", "Ctrl+V", "\u2318V", std::nullopt, DisplayOnly, false, Key::None },
    { "Search images", "Ctrl+F", "\u2318F", std::nullopt, DisplayOnly, false, Key::None },
    { "Crop image", "C + Drag", "C + Drag", std::nullopt, DisplayOnly, false, Key::None },
    { "Draw arrow", "A + Drag", "A + Drag", std::nullopt, DisplayOnly, false, Key::None },
    { "Draw line", "L + Drag", "L + Drag", std::nullopt, DisplayOnly, false, Key::None },
    { "Draw textbox", "T + Click/Drag", "T + Click/Drag", std::nullopt, DisplayOnly, false, Key::None },
    { "Focus selection", "Space", "Space", act(FocusSelection), Plain, false, Key::Space },
    { "Delete selection", "Delete", "Backspace", act(DeleteSelection), DisplayOnly, false, Key::None },
    { "Duplicate selection", "Ctrl+D", "\u2318D", act(DuplicateSelection), Command, false, Key::D },
    { "Move selection to front", "Ctrl+.", "\u2318.", act(MoveSelectionToFront), Command, false, Key::Period },
    { "Move selection to back", "Ctrl+,", "\u2318,", act(MoveSelectionToBack), Command, false, Key::Comma },
    { "Toggle sidebar", "Ctrl+B", "\u2318B", act(ToggleSidebar), Command, false, Key::B },
    { "Compact arrange", "Ctrl+P", "\u2318P", act(Arrange, ArrangeMode::Compact), Command, false, Key::P },
    { "Row arrange", "Ctrl+H", "\u2318H", act(Arrange, ArrangeMode::Row), Command, false, Key::H },
    { "Column arrange", "Ctrl+J", "\u2318J", act(Arrange, ArrangeMode::Column), Command, false, Key::J },
    { "Default avg area", "Ctrl+L", "\u2318L", act(ApplyDefaultAverageArea), Command, false, Key::L },
    { "Selection avg area", "Ctrl+Shift+L", "\u21E7\u2318L", act(AverageSelectionArea), Command, true, Key::L },
    { "Undo crop", "Ctrl+Z", "\u2318Z", std::nullopt, Command, false, Key::Z },
} };

// The position is the board index, so Num0 comes last and stands for index 9.
constexpr std::array<Key, 10> DIGITS { Key::Num1, Key::Num2, Key::Num3, Key::Num4, Key::Num5,
                                       Key::Num6, Key::Num7, Key::Num8, Key::Num9, Key::Num0 };

// Whether the row's action may run with this selection.
bool may_run(ShortcutAction action, SelectionCounts selection) {
    switch (action.kind) {
    case DuplicateSelection:
    case MoveSelectionToFront:
    case MoveSelectionToBack:
    case FocusSelection:
    case DeleteSelection: return selection.any();
    // Arrange and AverageSelectionArea pass here because scan_shortcuts checks their minimum of
    // two placements itself, with a different outcome for each.
    case ToggleSidebar:
    case Arrange:
    case AverageSelectionArea: return true;
    // Annotations do not count here: a selection of annotations alone satisfies any() but has no
    // placement to resize.
    case ApplyDefaultAverageArea: return selection.placements >= 1;
    }
    return false;
}

}  // namespace

std::array<ShortcutEntry, SHORTCUT_COUNT> const& shortcut_table() { return TABLE; }

ShortcutKeys ShortcutKeys::from_toolkit() {
    ImGuiIO const& io = ImGui::GetIO();
    ShortcutKeys keys;
    keys.command = io.KeyCtrl;
    keys.shift = io.KeyShift;
    // The Key value is passed on as the ImGui key index, so the two numberings have to agree.
    for (std::size_t k = 1; k < std::size_t(Key::Count); ++k)
        if (ImGui::IsKeyPressed(int(k), false)) keys.pressed.set(k);
    return keys;
}

bool chord_matches(ShortcutEntry const& entry, ShortcutKeys const& keys) {
    if (entry.binding == DisplayOnly || entry.key == Key::None) return false;
    if (!keys.was_pressed(entry.key)) return false;
    if (keys.command != (entry.binding == Command)) return false;
    // Exact equality keeps the two L rows apart: Ctrl+Shift+L fails the row with shift false and
    // matches the one with shift true.
    return keys.shift == entry.shift;
}

ShortcutScan scan_shortcuts(ShortcutKeys const& keys, SelectionCounts selection) {
    ShortcutScan scan;
    for (auto const& entry : TABLE) {
        if (!entry.action) continue;
        ShortcutAction const action = *entry.action;
        // The Delete row is DisplayOnly, so chord_matches would refuse it; it has to be handled
        // before that call.
        if (action.kind == DeleteSelection) {
            if (keys.was_pressed(Key::Delete) && selection.any()) {
                scan.run = action;
                return scan;
            }
            continue;
        }
        if (!chord_matches(entry, keys)) continue;
        if (!may_run(action, selection)) continue;
        // Too few placements end the whole scan here instead of passing to the next row. With Ctrl
        // held and P and L pressed together on one placement, the scan stops at P and the L row is
        // not reached.
        if (action.kind == Arrange && selection.placements < 2) return scan;
        if (action.kind == AverageSelectionArea && selection.placements < 2) {
            // The flag lets the caller tell "needs two placements" from "nothing pressed", since
            // run stays empty in both cases.
            scan.average_needs_two = true;
            continue;
        }
        scan.run = action;
        return scan;
    }
    return scan;
}

std::optional<std::size_t> board_digit(ShortcutKeys const& keys) {
    if (!keys.command) return std::nullopt;
    // When several digits are pressed in one frame the earliest in DIGITS wins, so 1 beats 0.
    // Shift is not looked at.
    for (std::size_t i = 0; i < DIGITS.size(); ++i)
        if (keys.was_pressed(DIGITS[i])) return i;
    return std::nullopt;
}

}  // namespace app
