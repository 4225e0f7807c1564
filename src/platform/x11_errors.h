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

// When the X server goes away, Xlib calls `exit` from whichever thread
// notices first; destructors then run on that thread and may join it from
// itself. From this call on, a lost display ends the process at once with
// one "Error: …" line instead. Nothing is lost by it: every edit is already
// its own committed transaction.
void end_process_when_display_is_lost();

}  // namespace hobrel::x11
