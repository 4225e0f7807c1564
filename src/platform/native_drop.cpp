// The window as a drop target for other programs' drags. XDND runs on a
// thread of its own with two connections of its own: the toolkit never sees
// the drag messages, and reading a large drop never stalls a frame.
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/x11_drop_target.h"
#include "platform/x11_errors.h"
#include "support/guarded_work.h"

#include <SDL2/SDL_syswm.h>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace hobrel {
namespace {

class DropThread {
public:
    static std::unique_ptr<DropThread> start(SDL_Window* window, DropHandlers handlers) {
        SDL_SysWMinfo info;
        // SDL reads this version to learn which layout of the struct the caller was built with, so
        // it must be set before the query.
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
        // Opening the display SDL itself uses keeps the toplevel's window id valid on both new
        // connections, as ids belong to the server.
        char const* name = DisplayString(info.info.x11.display);
        Display* display = XOpenDisplay(name);
        Display* reader = display ? XOpenDisplay(name) : nullptr;
        int const wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!display || !reader || wake < 0) {
            if (reader) XCloseDisplay(reader);
            if (display) XCloseDisplay(display);
            if (wake >= 0) close(wake);
            log(LogLevel::Warn, LOG_TARGET, "drops from other programs are off: cannot open X11 display {}", name);
            return nullptr;
        }
        x11::ignore_errors_on(display);
        x11::ignore_errors_on(reader);
        return std::unique_ptr<DropThread>(new DropThread(display, reader, wake, info.info.x11.window,
                                                          std::move(handlers)));
    }

    // The order matters: wake the thread, join it, destroy the target that was given both
    // connections, and close those last. Closing earlier would pull a connection from under run()
    // or the target.
    ~DropThread() {
        uint64_t const one = 1;
        [[maybe_unused]] auto const written = write(wake_, &one, sizeof one);
        thread_.join();
        target_.reset();
        x11::stop_ignoring_errors_on(display_);
        x11::stop_ignoring_errors_on(reader_);
        XCloseDisplay(reader_);
        XCloseDisplay(display_);
        close(wake_);
    }

private:
    DropThread(Display* display, Display* reader, int wake, Window toplevel, DropHandlers handlers)
        : display_(display),
          reader_(reader),
          wake_(wake),
          target_(std::make_unique<x11::DropTarget>(display, reader, toplevel, std::move(handlers))),
          thread_([this] { run(); }) {}

    void run() {
        for (;;) {
            // Drain Xlib's queue before sleeping: events it has already read from the socket no
            // longer make poll return. XPending also flushes requests still waiting to be sent.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                // A drop that cannot be read (memory running out) is lost
                // with a line in the log; the next drag is served.
                support::guarded([&] { target_->handle_event(event); }, [](std::string const& text) {
                    log(LogLevel::Error, LOG_TARGET, "failed to take the drop: {}", text);
                });
            }
            pollfd fds[2] { { ConnectionNumber(display_), POLLIN, 0 }, { wake_, POLLIN, 0 } };
            // Sleeps without limit until the X server or the destructor's write to wake_ ends it.
            // An interrupted poll leaves both revents at 0, and the loop simply goes round again.
            poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) return;
        }
    }

    Display* display_;
    Display* reader_;
    int wake_;
    std::unique_ptr<x11::DropTarget> target_;
    // Declared last because members are initialised in this order: run() starts at once and needs
    // target_ and the descriptors ready.
    std::thread thread_;
};

std::mutex registration_mutex;
std::unique_ptr<DropThread> registered;

}  // namespace

// While a registration stands, another call returns true but keeps the first window and handlers
// and drops the new ones. After a failure nothing is stored, so a later call tries again.
bool register_native_drop(SDL_Window* window, DropHandlers handlers) {
    std::lock_guard lock(registration_mutex);
    if (registered) return true;
    registered = DropThread::start(window, std::move(handlers));
    return registered != nullptr;
}

// Returns once the drop thread has ended, so it must not be called from that thread, which would
// be joining itself. With nothing registered it does nothing.
void unregister_native_drop() {
    std::lock_guard lock(registration_mutex);
    registered.reset();
}

}  // namespace hobrel
