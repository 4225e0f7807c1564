// The built program running beside a test: started with a library folder
// on the test's display, found as an X window by its process id, and
// closed the way a person closes it, through the window manager's message.
#pragma once

#include "test_support/poll_until.h"
#include "test_support/sanitizer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_support {

inline std::filesystem::path quorvel_executable() {
    char const* binary_dir = std::getenv("QUORVEL_BINARY_DIR");
#ifdef QUORVEL_EXECUTABLE
    if (!binary_dir) return QUORVEL_EXECUTABLE;
#endif
    return std::filesystem::path(binary_dir ? binary_dir : ".") / "src" / "quorvel";
}

// The program's standard error goes to `error_file`, which a test may read;
// its failure lines stay out of the test's output. Under a sanitizer they
// reach it all the same, for a report of the program's is seen nowhere else:
// with no file of the test's own the program writes straight to the test's
// standard error, and a file is copied there once the program has ended.
class RunningQuorvel {
public:
    static constexpr char const* NO_ERROR_FILE = "/dev/null";

    RunningQuorvel(std::filesystem::path const& library, std::vector<std::string> args = {},
                   std::filesystem::path const& error_file = NO_ERROR_FILE) {
        if (UNDER_A_SANITIZER && error_file != NO_ERROR_FILE) error_file_ = error_file;
        pid_ = fork();
        if (pid_ == 0) {
            // The program never outlives a test that died on the way.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("QUORVEL_LIBRARY_ROOT", library.c_str(), 1);
            bool const keep_stderr = UNDER_A_SANITIZER && error_file == NO_ERROR_FILE;
            if (!keep_stderr && !std::freopen(error_file.c_str(), "w", stderr)) _exit(126);
            std::string const binary = quorvel_executable().string();
            std::vector<char*> argv { const_cast<char*>(binary.c_str()) };
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
    }
    ~RunningQuorvel() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pass_on_errors();
        }
    }
    RunningQuorvel(RunningQuorvel const&) = delete;
    RunningQuorvel& operator=(RunningQuorvel const&) = delete;

    pid_t pid() const { return pid_; }

    // The program's toplevel on `display`, once it carries `property`
    // (for example "XdndProxy"); None while it does not exist yet.
    Window find_window(Display* display, char const* property = nullptr) const {
        // Other programs' windows may vanish while the tree is walked.
        XSync(display, False);
        XErrorHandler const previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        Window const found = search(display, DefaultRootWindow(display), property);
        XSync(display, False);
        XSetErrorHandler(previous);
        return found;
    }

    // Asks the window to close, as the window manager's close button does.
    void close(Display* display, Window window) const {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

    // The exit status, waiting for it; -1 for a crash.
    int wait_exit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        pass_on_errors();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The exit status, if the program ends within `timeout`; -1 for a crash.
    std::optional<int> wait_exit_within(std::chrono::milliseconds timeout) {
        int status = 0;
        bool const ended = poll_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
        if (!ended) return std::nullopt;
        exited_ = true;
        pass_on_errors();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void pass_on_errors() const {
        // A pipe is the test's own to read.
        if (error_file_.empty() || !std::filesystem::is_regular_file(error_file_)) return;
        std::ifstream file(error_file_);
        std::string const text { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
        if (!text.empty())
            std::cerr << "--- standard error of quorvel " << pid_ << " (" << error_file_.string() << ") ---\n"
                      << text << "--- end of quorvel " << pid_ << " ---" << std::endl;
    }

    Window search(Display* display, Window window, char const* property) const {
        if (long_property(display, window, "_NET_WM_PID") == long(pid_)
            && (!property || long_property(display, window, property) != -1))
            return window;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
        Window found = None;
        for (unsigned i = 0; i < count && found == None; ++i) found = search(display, children[i], property);
        if (children) XFree(children);
        return found;
    }

    static long long_property(Display* display, Window window, char const* name) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, AnyPropertyType, &type,
                               &format, &items, &after, &data) == Success && data) {
            if (items == 1 && format == 32) value = *reinterpret_cast<long const*>(data);
            XFree(data);
        }
        return value;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    std::filesystem::path error_file_;  // copied to the test's output; empty when it is not
};

}  // namespace test_support
