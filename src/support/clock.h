// Wall-clock readings in the units the library stores.
#pragma once

#include <cstdint>

namespace support {

// Whole seconds since the Unix epoch; 0 when the clock reads before 1970.
int64_t unix_seconds();
// Milliseconds since the Unix epoch; 0 when the clock reads before 1970.
int64_t unix_millis();

}  // namespace support
