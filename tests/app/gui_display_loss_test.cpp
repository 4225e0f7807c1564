// The X server going away under a running window ends the program with one
// error line and exit status 1, not with an abort from a thread that joins
// itself while the process is torn down.
#include <gtest/gtest.h>
#include "test_support/temp_library.h"   // before Xlib
#include "test_support/needs.h"
#include "test_support/poll_until.h"
#include "test_support/running_quorvel.h"
#include "test_support/temp_dir.h"
#include "platform/private_display.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::poll_until;

TEST(GuiDisplayLoss, EndsWithOneErrorLineWhenTheServerGoesAway) {
    QUORVEL_NEEDS_DISPLAY();
    test_support::TempDir work;
    fs::path const library = work.path() / "library";
    {
        test::PrivateDisplay server;
        ASSERT_TRUE(server.ready());
        test_support::open_library(library);
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        test_support::RunningQuorvel quorvel(library, {}, work.path() / "stderr.txt");
        // The drop target's own connection is up once the proxy is set.
        bool const shown = poll_until([&] { return quorvel.find_window(display, "XdndProxy") != None; }, 30s);
        XCloseDisplay(display);
        ASSERT_TRUE(shown);
        server.stop();
        EXPECT_EQ(quorvel.wait_exit(), 1);
    }
    std::ifstream file(work.path() / "stderr.txt");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Error: lost the connection to the X display\n"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("terminate called"), std::string::npos) << text.str();
    EXPECT_TRUE(fs::exists(library / "library.db"));
}

}  // namespace
