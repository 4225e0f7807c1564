// A fixture for the window tests: the program over a fresh library folder on
// an X server of the test's own, since keyboard focus and the clipboard are
// shared by everything on one display.
#pragma once

#include <gtest/gtest.h>

#include "test_support/library_query.h"
#include "test_support/poll_until.h"
#include "test_support/running_quorvel.h"
#include "test_support/temp_dir.h"

#include "platform/private_display.h"

#include <X11/Xlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::poll_until;
using test_support::shell;

// The program's window once it takes drops, and its centre.
struct ShownWindow {
    Window window = None;
    int cx = 0;
    int cy = 0;
};

inline std::optional<ShownWindow> wait_for_window(Display* display, test_support::RunningQuorvel const& quorvel) {
    ShownWindow shown;
    if (!poll_until([&] { return (shown.window = quorvel.find_window(display, "XdndProxy")) != None; }, 30s))
        return std::nullopt;
    XWindowAttributes attributes {};
    XGetWindowAttributes(display, shown.window, &attributes);
    shown.cx = attributes.width / 2;
    shown.cy = attributes.height / 2;
    return shown;
}

// The program over a fresh library folder on an X server of the test's
// own: keyboard focus and the clipboard are shared by everything on one
// display.
class OwnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        if (shell("command -v xdotool >/dev/null && command -v xclip >/dev/null") != 0)
            GTEST_SKIP() << "needs xdotool and xclip";
        ASSERT_TRUE(x_server.ready());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // Starts the program and waits for its window.
    std::optional<ShownWindow> start() {
        quorvel.emplace(library, std::vector<std::string> {}, work.path() / "stderr.txt");
        return wait_for_window(display, *quorvel);
    }
    // Closes the window as a person does; the program's exit status.
    int close(Window window) {
        quorvel->close(display, window);
        return quorvel->wait_exit();
    }

    test::PrivateDisplay x_server;
    test_support::TempDir work;
    fs::path const library = work.path() / "library";
    fs::path const database = library / "library.db";
    Display* display = nullptr;
    std::optional<test_support::RunningQuorvel> quorvel;
};

}  // namespace window_test
