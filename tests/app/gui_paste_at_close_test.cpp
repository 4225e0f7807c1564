// Pastes pressed just before the window is closed. A paste of the
// window's own copied board items is stored, and the close does not wait on
// the clipboard: copied items are clipboard text that the program itself
// offers, from a window only its main loop serves, and reading it through
// the X server at close once waited out two timeouts (about 2 s) and then
// dropped the paste. The program is stopped while Ctrl+V and the close
// arrive, so that both reach it in one batch. Another program that answers
// a paste slowly, without end, is given up within a few seconds of the close,
// and the paste named as not stored.
// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "own_display.h"

#include "test_support/clipboard_owner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace own_display;
using test_support::query;

enum class CloseBy { WindowManager, Terminate };

bool red(std::array<int, 3> p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }

class PasteAtClose : public OwnDisplay {
protected:
    void request_close(Window window, CloseBy by) {
        if (by == CloseBy::WindowManager) quorvel->close(display, window);
        else kill(quorvel->pid(), SIGTERM);
    }
    // How many seconds after `since` the program ended, with `expected_status`,
    // or absent when it was still running 30 s later.
    std::optional<double> seconds_to_exit(std::chrono::steady_clock::time_point since, CloseBy by,
                                          int expected_status = 0) {
        auto const status = quorvel->wait_exit_within(30s);
        double const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        if (!status) return std::nullopt;
        EXPECT_EQ(*status, expected_status);
        RecordProperty(std::string("seconds_to_exit_") + (by == CloseBy::Terminate ? "terminated" : "closed"),
                       std::to_string(took));
        return took;
    }
    std::string standard_error() {
        std::ifstream in(work.path() / "stderr.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

struct CloseCase {
    char const* name;
    CloseBy by;
};
constexpr CloseCase EACH_CLOSE[] = {
    { "closed by the window manager", CloseBy::WindowManager },
    { "terminated", CloseBy::Terminate },
};

TEST_F(PasteAtClose, OwnCopiedItemsAreStored) {
    for (auto const& c : EACH_CLOSE) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        seed_one_image(library, "red.png", 200, 150, { 230, 20, 20, 255 });
        auto const shown = start();
        ASSERT_TRUE(shown);
        auto const [window, cx, cy] = *shown;
        ASSERT_TRUE(poll_until([&] { return red(window_pixel(display, window, cx, cy)); }, 30s))
            << "the picture never showed";
        // The copy lands beside the picture, where the pointer is at the paste.
        int const paste_x = cx + 260;
        ASSERT_FALSE(red(window_pixel(display, window, paste_x, cy)));
        ASSERT_EQ(shell(focus(window) + at(window, cx, cy) + " sleep 0.2 click 1 sleep 0.3 keydown ctrl+c sleep 0.1"
                        + " keyup ctrl+c " + at(window, paste_x, cy)),
                  0);
        // The program offers its copy itself.
        ASSERT_TRUE(poll_until([] {
            return shell("timeout 5 xclip -selection clipboard -o 2>/dev/null | grep -q asset_id") == 0;
        }, 30s)) << "nothing was copied";
        ASSERT_EQ(shell(focus(window)), 0);

        kill(quorvel->pid(), SIGSTOP);
        int const pressed = shell("xdotool keydown ctrl+v keyup ctrl+v");
        request_close(window, c.by);
        auto const continued_at = std::chrono::steady_clock::now();
        kill(quorvel->pid(), SIGCONT);
        auto const took = seconds_to_exit(continued_at, c.by);
        ASSERT_EQ(pressed, 0);
        ASSERT_TRUE(took) << "still running 30 s after the close";
        std::printf("%s: ended %.2f s after it went on\n", c.name, *took);
        // Generous for a loaded machine; the close waits on no clipboard.
        EXPECT_LT(*took, 10.0);

        EXPECT_EQ(query(database, "SELECT COUNT(*) FROM board_items WHERE archived = 0"),
                  std::vector<std::string> { "2" })
            << "the paste was not stored";
        EXPECT_EQ(query(database, "SELECT COUNT(*) FROM assets"), std::vector<std::string> { "1" });

        // Reopened, the board shows the copy where it was pasted.
        auto const reopened = start();
        ASSERT_TRUE(reopened);
        bool const both = poll_until([&] {
            return red(window_pixel(display, reopened->window, cx, cy))
                && red(window_pixel(display, reopened->window, paste_x, cy));
        }, 30s);
        EXPECT_EQ(close(reopened->window), 0);
        EXPECT_TRUE(both) << "the reopened board does not show the picture and its copy";
    }
}

// An owner that sends its text a few bytes a second, for ever: the read a
// paste started keeps waiting for the next piece. The close gives it up.
TEST_F(PasteAtClose, ASlowClipboardOwnerIsGivenUp) {
    for (auto const& c : EACH_CLOSE) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        auto const shown = start();
        ASSERT_TRUE(shown);
        test::ClipboardOwner owner({ { "UTF8_STRING", std::vector<uint8_t>(64, 'a') } }, 16, test::IncrEnd::Never,
                                   UINT64_MAX, 500ms);
        ASSERT_TRUE(owner.owned());
        ASSERT_EQ(shell(focus(shown->window) + at(shown->window, shown->cx, shown->cy)
                        + " keydown ctrl+v sleep 0.1 keyup ctrl+v"),
                  0);
        ASSERT_TRUE(poll_until([&] { return owner.bytes_sent() > 0; }, 30s)) << "the paste never read the clipboard";
        auto const closed_at = std::chrono::steady_clock::now();
        request_close(shown->window, c.by);
        // A paste left unstored fails the run, as an import does.
        auto const took = seconds_to_exit(closed_at, c.by, 1);
        ASSERT_TRUE(took) << "still running 30 s after the close";
        std::printf("%s: ended %.2f s after the close\n", c.name, *took);
        EXPECT_LT(*took, 10.0);
        EXPECT_NE(standard_error().find("failed to store 1 paste pressed before the close: "), std::string::npos)
            << standard_error();
        EXPECT_EQ(query(database, "SELECT COUNT(*) FROM board_items"), std::vector<std::string> { "0" });
    }
}

}  // namespace
