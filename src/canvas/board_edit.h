// The board commands that act on the selection as a group: paste a board
// clipboard payload at a point, duplicate, delete from the board, and move to
// the front or back of the draw order. Each changes the document, writes the
// change to the library, and ends with one save of the pending edits and the
// session. Nothing is rolled back: a command that meets an error stops there
// and keeps the work done before it.
#pragma once

#include "canvas/clipboard_payload.h"
#include "canvas/document.h"
#include "storage/storage.h"
#include "support/result.h"

#include <optional>
#include <string>
#include <string_view>

// The answer of a paste or duplicate. `reload_board` asks the shell to load
// the board again: some pasted placements had no texture to share and are
// stored but not yet in the document.
struct BoardEditStatus {
    std::string text;
    bool reload_board { false };
    bool operator==(BoardEditStatus const&) const = default;
};

// The board payload a clipboard text holds, none when it holds none (the
// shell then reads it in other ways).
std::optional<ClipboardBoardSelection> board_payload(std::string_view text);

// Built by the shell for one command and dropped afterwards.
struct BoardEditContext {
    SessionSnapshot snapshot;                           // saved at the end of every change
    CanvasDocument& document;
    std::optional<SessionSnapshot>& last_saved_session;
    std::optional<Storage> const& storage;              // none in the mode without storage
    BoardRect visible_rect;                             // in board units, a proper rectangle
    float image_gap { 24.0f };
    bool continue_without_texture { false };

    // None when the text is not a board payload (the shell then reads it in
    // other ways); otherwise the paste's answer.
    std::optional<Result<BoardEditStatus>> paste_clipboard_text(std::string_view text, float target_x,
                                                                float target_y);
    Result<BoardEditStatus> paste_clipboard_selection(ClipboardBoardSelection const& payload, float target_x,
                                                      float target_y);
    // None when nothing is selected.
    std::optional<Result<BoardEditStatus>> duplicate_selection();
    // The status text, none when nothing was selected.
    Result<std::optional<std::string>> delete_selection_from_board();
    // Whether the draw order changed.
    Result<bool> move_selection_to_back();
    Result<bool> move_selection_to_front();

private:
    Result<bool> move_selection(bool to_back);
};
