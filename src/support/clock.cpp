/*
 * Reads the system clock in whole seconds or milliseconds, clamped at 0; a clock set back can make
 * a later reading smaller.
 */
#include "support/clock.h"

#include <algorithm>
#include <chrono>

namespace support {

int64_t unix_seconds() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

int64_t unix_millis() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace support
