// The keyboard shortcuts: one table that both the frame's key scan and the
// shortcut help read, so that what the help shows is what the keys do.
#pragma once

#include "platform/platform.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

namespace app {

enum class ArrangeMode : std::uint8_t { Compact = 0, Row = 1, Column = 2 };

enum class ShortcutActionKind {
    DeleteSelection,
    DuplicateSelection,
    MoveSelectionToFront,
    MoveSelectionToBack,
    ToggleSidebar,
    FocusSelection,
    Arrange,
    ApplyDefaultAverageArea,
    AverageSelectionArea,
};

struct ShortcutAction {
    ShortcutActionKind kind;
    ArrangeMode mode { ArrangeMode::Compact };   // read only by Arrange
    bool operator==(ShortcutAction const&) const = default;
};

// Plain: the command modifier must not be held; Command: it must be held;
// DisplayOnly: the row documents a binding and the scan never matches it.
enum class ShortcutBinding { Plain, Command, DisplayOnly };

struct ShortcutEntry {
    std::string_view label;
    std::string_view windows_text;
    std::string_view macos_text;
    std::optional<ShortcutAction> action;
    ShortcutBinding binding;
    bool shift;
    hobrel::Key key;
};

inline constexpr std::size_t SHORTCUT_COUNT = 19;
// Rows before this index are the help's "Core actions", the rest
// "Layout + history".
inline constexpr std::size_t CORE_SHORTCUT_COUNT = 8;

std::array<ShortcutEntry, SHORTCUT_COUNT> const& shortcut_table();

// The keys of one frame as the scan sees them.
struct ShortcutKeys {
    bool command { false };
    bool shift { false };
    std::bitset<std::size_t(hobrel::Key::Count)> pressed;

    bool was_pressed(hobrel::Key key) const { return pressed.test(std::size_t(key)); }
    void press(hobrel::Key key) { pressed.set(std::size_t(key)); }
    // Read from the toolkit: keys pressed this frame (not repeats) and the
    // modifiers held.
    static ShortcutKeys from_toolkit();
};

// The row's key was pressed this frame, the command modifier is held exactly
// for Command rows, Shift exactly when the row asks for it. DisplayOnly rows
// never match.
bool chord_matches(ShortcutEntry const& entry, ShortcutKeys const& keys);

// What the selection holds when the scan runs.
struct SelectionCounts {
    std::size_t placements { 0 };
    std::size_t annotations { 0 };
    bool any() const { return placements + annotations > 0; }
};

// The outcome of one scan of the table: the action to run, if any, and
// whether the average-area row asked for a bigger selection on its way.
struct ShortcutScan {
    std::optional<ShortcutAction> run;
    bool average_needs_two { false };
    bool operator==(ShortcutScan const&) const = default;
};

// Visits the rows in order; the Delete row answers the Delete key alone,
// whatever the modifiers. A row whose selection condition fails is passed
// over and the scan goes on.
ShortcutScan scan_shortcuts(ShortcutKeys const& keys, SelectionCounts selection);

// Ctrl+1 … Ctrl+9, Ctrl+0: the board index 0 … 9 of the first digit pressed.
std::optional<std::size_t> board_digit(ShortcutKeys const& keys);

}  // namespace app
