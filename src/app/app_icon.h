// The window icon, kept in the executable as a PNG.
#pragma once

#include "platform/platform.h"

namespace app {

// The decoded 128 x 128 RGBA icon. A broken embedded image is fatal.
hobrel::IconData app_icon();

}  // namespace app
