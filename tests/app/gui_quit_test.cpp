// Closing the real window while imports wait on a dead server: the program
// ends at once instead of when its downloads time out, and the library it
// leaves is sound.
// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "own_display.h"

#include "test_support/silent_server.h"
#include "test_support/xdnd_source.h"

#include <png.h>

#include <chrono>

namespace {

using namespace own_display;
using test_support::query;

class ClosingDuringImports : public OwnDisplay {
protected:
    // Closes the window as a person does; the program must end soon after,
    // cleanly, on a sound library holding no asset of the unfinished imports.
    void close_expecting_prompt_exit(Window window) {
        auto const closed_at = std::chrono::steady_clock::now();
        quorvel->close(display, window);
        // Generous beside the half second it takes; the unfinished imports
        // would have taken 15 s and more.
        auto const status = quorvel->wait_exit_within(8s);
        auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
        ASSERT_TRUE(status) << "still running " << took << " s after the window was closed";
        EXPECT_EQ(*status, 0);
        RecordProperty("seconds_to_exit", std::to_string(took));
        EXPECT_EQ(query(database, "PRAGMA integrity_check"), std::vector<std::string> { "ok" });
        EXPECT_EQ(query(database, "SELECT COUNT(*) FROM assets"), std::vector<std::string> { "0" });
    }
};

// Used to keep the closed window on screen, frozen, for 37–39 s.
TEST_F(ClosingDuringImports, WhileDownloadsWaitForADeadServerEndsAtOnce) {
    test_support::SilentServer server;
    auto const shown = start();
    ASSERT_TRUE(shown);
    // A browser drags two links of a server that never answers, one by one.
    for (char const* target : { "/a.png", "/b.png" }) {
        std::string const link = server.url(target) + "\r\n";
        test::XdndSource source(display, { { "text/uri-list", { link.begin(), link.end() } } });
        EXPECT_TRUE(source.drag(shown->window, shown->cx, shown->cy, true).finished_accepted) << target;
    }
    ASSERT_TRUE(poll_until([&] { return server.requests() == 2; }, 30s)) << server.requests();

    ASSERT_NO_FATAL_FAILURE(close_expecting_prompt_exit(shown->window));
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM board_items"), std::vector<std::string> { "0" });
    // The session was still saved on the way out.
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM user_session"), std::vector<std::string> { "1" });
    EXPECT_TRUE(fs::is_empty(library / "originals"));
}

// A large pasted picture is still being stored when the window closes: the
// program does not wait for it, and what it was writing stays a temporary
// file that the next opening sweeps.
TEST_F(ClosingDuringImports, WhileALargePasteIsStoredLeavesOnlyATemporaryFile) {
    constexpr uint32_t SIDE = 6000;
    fs::path const shot = work.path() / "large.png";
    {
        std::vector<uint8_t> pixels(size_t(SIDE) * SIDE * 4, 0x80);
        png_image png {};
        png.version = PNG_IMAGE_VERSION;
        png.width = SIDE;
        png.height = SIDE;
        png.format = PNG_FORMAT_RGBA;
        ASSERT_TRUE(png_image_write_to_file(&png, shot.c_str(), 0, pixels.data(), 0, nullptr));
    }
    auto const shown = start();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shell("xclip -selection clipboard -t image/png -i '" + shot.string() + "'"), 0);
    ASSERT_EQ(shell("xdotool windowfocus --sync " + std::to_string(shown->window) + " keydown ctrl+v sleep 0.1 keyup ctrl+v"),
              0);
    fs::path const originals = library / "originals";
    auto const only_temporary = [&] {
        bool any = false;
        for (auto const& entry : fs::directory_iterator(originals)) {
            if (entry.path().extension() != ".tmp") return false;
            any = true;
        }
        return any;
    };
    ASSERT_TRUE(poll_until(only_temporary, 60s)) << "the pasted picture was never being stored";

    ASSERT_NO_FATAL_FAILURE(close_expecting_prompt_exit(shown->window));
    // Nothing took a final name; a temporary file may be left for the sweep.
    for (auto const& entry : fs::directory_iterator(originals)) EXPECT_EQ(entry.path().extension(), ".tmp") << entry.path();
    StorageOptions sweep_now;
    sweep_now.leftover_min_age = std::chrono::seconds(0);
    ASSERT_TRUE(Storage::open(library, sweep_now));
    EXPECT_TRUE(fs::is_empty(originals));
}

}  // namespace
