// The glue's logging facade: lines go to the installed sink, or nowhere.
#pragma once

#include "platform/platform.h"

#include <fmt/format.h>

namespace hobrel {

inline constexpr std::string_view LOG_TARGET = "hobrel";
inline constexpr std::string_view CLIPBOARD_LOG_TARGET = "hobrel::clipboard";

bool log_enabled();
void write_log(LogLevel level, std::string_view target, std::string_view text);

// Formats only when a sink listens.
template <class... Args>
void log(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (log_enabled()) write_log(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace hobrel
