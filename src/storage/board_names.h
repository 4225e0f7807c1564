// Trimming of names typed by the user. Internal to storage.
#pragma once

#include <string_view>

namespace db {

// `text` without Unicode white space at either end. Invalid UTF-8 is kept as it is.
std::string_view trim_white_space(std::string_view text);

}  // namespace db
