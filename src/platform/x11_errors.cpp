#include "platform/x11_errors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include <unistd.h>

namespace hobrel::x11 {
namespace {

// Few connections ever ignore errors; a fixed table keeps the handler free
// of locks, as it may run on any thread that reads a connection.
std::array<std::atomic<Display*>, 16> ignored {};
std::atomic<XErrorHandler> previous { nullptr };
std::once_flag installed;

int filter(Display* display, XErrorEvent* error) {
    for (auto const& entry : ignored)
        if (entry.load() == display) return 0;
    XErrorHandler const next = previous.load();
    return next ? next(display, error) : 0;
}

int on_lost_display(Display*) {
    static constexpr char MESSAGE[] = "Error: lost the connection to the X display\n";
    (void)!write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
    _exit(1);
}

}  // namespace

void end_process_when_display_is_lost() {
    XSetIOErrorHandler(&on_lost_display);
}

void ignore_errors_on(Display* display) {
    std::call_once(installed, [] { previous.store(XSetErrorHandler(&filter)); });
    for (auto& entry : ignored) {
        Display* empty = nullptr;
        if (entry.compare_exchange_strong(empty, display)) return;
    }
}

void stop_ignoring_errors_on(Display* display) {
    for (auto& entry : ignored) {
        Display* expected = display;
        entry.compare_exchange_strong(expected, nullptr);
    }
}

}  // namespace hobrel::x11
