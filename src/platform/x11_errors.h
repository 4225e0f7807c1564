// X errors on connections that talk to other programs' windows. Those
// windows may vanish at any moment, and Xlib's default answer to the
// resulting BadWindow is to end the process.
#pragma once

#include <X11/Xlib.h>

namespace hobrel::x11 {

// From now on errors on `display` are dropped; errors on other connections
// still reach the handler that was installed before. For connections that
// live as long as the process or are forgotten with `stop_ignoring_errors`.
void ignore_errors_on(Display* display);
void stop_ignoring_errors_on(Display* display);

}  // namespace hobrel::x11
