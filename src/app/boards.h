// Board naming shared by the App and its tests.
#pragma once

#include "storage/records.h"

#include <span>
#include <string>

namespace app {

// "Board N" with the lowest N from 2 up that no live board is named
// (byte for byte, so "board 2" does not take "Board 2").
std::string next_board_name(std::span<BoardRecord const> boards);

}  // namespace app
