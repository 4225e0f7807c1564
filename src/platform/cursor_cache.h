// The cursors a window shows: SDL's system cursors, the nearest one for each
// icon, and two hands drawn here. Made once each, freed with the window's
// input state while SDL video still runs.
#pragma once

#include "platform/platform.h"

#include <SDL.h>

namespace hobrel {
namespace cursor_detail {

// SDL has a dozen system cursors; every icon takes the nearest one.
inline SDL_SystemCursor nearest_system_cursor(CursorIcon icon) {
    switch (icon) {
    case CursorIcon::PointingHand:
    case CursorIcon::Grab: return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Progress: return SDL_SYSTEM_CURSOR_WAITARROW;
    case CursorIcon::Wait: return SDL_SYSTEM_CURSOR_WAIT;
    case CursorIcon::Cell:
    case CursorIcon::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::Text:
    case CursorIcon::VerticalText: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Move:
    case CursorIcon::Grabbing:
    case CursorIcon::AllScroll: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::NoDrop:
    case CursorIcon::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::ResizeHorizontal:
    case CursorIcon::ResizeEast:
    case CursorIcon::ResizeWest:
    case CursorIcon::ResizeColumn: return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::ResizeVertical:
    case CursorIcon::ResizeNorth:
    case CursorIcon::ResizeSouth:
    case CursorIcon::ResizeRow: return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::ResizeNeSw:
    case CursorIcon::ResizeNorthEast:
    case CursorIcon::ResizeSouthWest: return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorIcon::ResizeNwSe:
    case CursorIcon::ResizeNorthWest:
    case CursorIcon::ResizeSouthEast: return SDL_SYSTEM_CURSOR_SIZENWSE;
    default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

// SDL has no hands for grabbing: these two are drawn here, 16 × 16,
// 'X' black, '.' white, ' ' transparent.
inline constexpr char const* OPEN_HAND[16] = {
    "      XX        ", "   XX X..XXX    ", "  X..XX..X..X   ", "  X..XX..X..X X ",
    "   X..X..X..XX.X", "   X..X..X..X..X", " XX X.......X..X", "X..XX..........X",
    "X...X.........X ", " X............X ", "  X...........X ", "  X..........X  ",
    "   X.........X  ", "    X.......X   ", "     X......X   ", "     XXXXXXXX   ",
};
inline constexpr char const* CLOSED_HAND[16] = {
    "                ", "                ", "                ", "                ",
    "    XX XX XX    ", "   X..X..X..XX  ", "   X........X.X ", "    X..........X",
    "   XX.........X ", "  X...........X ", "  X...........X ", "  X..........X  ",
    "   X.........X  ", "    X.......X   ", "     X......X   ", "     XXXXXXXX   ",
};

inline SDL_Cursor* drawn_cursor(char const* const (&rows)[16]) {
    uint8_t data[32] = {};
    uint8_t mask[32] = {};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            char const c = rows[y][x];
            uint8_t const bit = static_cast<uint8_t>(0x80 >> (x % 8));
            if (c != ' ') mask[y * 2 + x / 8] |= bit;
            if (c == 'X') data[y * 2 + x / 8] |= bit;
        }
    }
    return SDL_CreateCursor(data, mask, 16, 16, 8, 8);
}

}  // namespace cursor_detail

// The cursors a window has shown, made once each and freed with the window's
// input state (SDL keeps using the one set last).
class CursorCache {
public:
    ~CursorCache() {
        if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
        for (SDL_Cursor* cursor : system_) if (cursor) SDL_FreeCursor(cursor);
        if (open_hand_) SDL_FreeCursor(open_hand_);
        if (closed_hand_) SDL_FreeCursor(closed_hand_);
    }

    void show(CursorIcon icon) {
        if (icon == CursorIcon::None) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        SDL_ShowCursor(SDL_ENABLE);
        SDL_Cursor* cursor = nullptr;
        if (icon == CursorIcon::Grab) {
            if (!open_hand_) open_hand_ = cursor_detail::drawn_cursor(cursor_detail::OPEN_HAND);
            cursor = open_hand_;
        } else if (icon == CursorIcon::Grabbing) {
            if (!closed_hand_) closed_hand_ = cursor_detail::drawn_cursor(cursor_detail::CLOSED_HAND);
            cursor = closed_hand_;
        }
        if (!cursor) {
            SDL_SystemCursor const id = cursor_detail::nearest_system_cursor(icon);
            if (!system_[id]) system_[id] = SDL_CreateSystemCursor(id);
            cursor = system_[id];
        }
        if (cursor) SDL_SetCursor(cursor);
    }

private:
    SDL_Cursor* system_[SDL_NUM_SYSTEM_CURSORS] = {};
    SDL_Cursor* open_hand_ = nullptr;
    SDL_Cursor* closed_hand_ = nullptr;
};

}  // namespace hobrel
