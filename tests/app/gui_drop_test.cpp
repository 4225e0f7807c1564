// Drops onto the real window: the program runs on the test display, our own
// XDND source drags files and web addresses onto it as file managers and
// browsers do, and the library must hold each as an asset and a placement.
// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "test_support/loopback_http_server.h"
#include "test_support/library_query.h"
#include "test_support/poll_until.h"
#include "test_support/running_quorvel.h"
#include "test_support/temp_dir.h"
#include "test_support/xdnd_source.h"

#include "platform/private_display.h"

#include <png.h>
#include <sqlite3.h>

#include <fstream>

extern "C" unsigned char* stbi_write_png_to_mem(unsigned char const* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::poll_until;
using test_support::query;
using test_support::shell;

std::string png_of(uint32_t width, uint32_t height, std::array<uint8_t, 4> colour) {
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels.data(), int(width) * 4, int(width), int(height), 4, &length);
    std::string bytes(reinterpret_cast<char const*>(png), size_t(length));
    std::free(png);
    return bytes;
}

DropFormat utf8(std::string type, std::string_view text) { return { std::move(type), { text.begin(), text.end() } }; }

DropFormat utf16(std::string type, std::string_view ascii) {
    DropFormat format { std::move(type), {} };
    for (char c : ascii) {
        format.bytes.push_back(uint8_t(c));
        format.bytes.push_back(0);
    }
    return format;
}

TEST(GuiDrop, DroppedFilesAndAddressesBecomePlacements) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    test::PrivateDisplay x_server;
    ASSERT_TRUE(x_server.ready());
    test_support::TempDir work;
    fs::path const library = work.path() / "library";
    fs::path const pictures = work.path() / "pictures with spaces";
    fs::create_directories(pictures);
    std::ofstream(pictures / "red one.png", std::ios::binary) << png_of(64, 48, { 255, 0, 0, 255 });
    std::ofstream(pictures / "green.png", std::ios::binary) << png_of(40, 30, { 0, 255, 0, 255 });
    std::string const blue = png_of(32, 32, { 0, 0, 255, 255 });
    std::string const yellow = png_of(20, 10, { 255, 255, 0, 255 });
    test_support::LoopbackHttpServer server([&](std::string const& path) {
        test_support::HttpResponse response;
        response.headers["Content-Type"] = "image/png";
        if (path == "/img/blue.png") response.body = blue;
        else if (path == "/img/yellow.png") response.body = yellow;
        else response.status = 404;
        return response;
    });

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    test_support::RunningQuorvel quorvel(library, {}, work.path() / "stderr.txt");
    Window window = None;
    ASSERT_TRUE(poll_until([&] { return (window = quorvel.find_window(display, "XdndProxy")) != None; }, 30s))
        << "the window never became a drop target";

    {
        // A file manager: a CRLF uri list with an escaped space.
        std::string list;
        for (char const* name : { "red%20one.png", "green.png" })
            list += "file://" + work.path().string() + "/pictures%20with%20spaces/" + name + "\r\n";
        test::XdndSource files(display, { utf8("text/uri-list", list), utf8("UTF8_STRING", "two files") });
        auto const dropped_files = files.drag(window, 100, 100, true);
        EXPECT_TRUE(dropped_files.status_accepted);
        EXPECT_TRUE(dropped_files.finished_accepted);

        // A browser dragging an image: its address as text/x-moz-url (UTF-16).
        test::XdndSource link(display, { utf16("text/x-moz-url", server.url("/img/blue.png") + "\nBlue") });
        EXPECT_TRUE(link.drag(window, 120, 120, true).finished_accepted);

        // A page fragment with the image inside, its link pointing at a page.
        std::string const html = "<a href=\"" + server.url("/gallery.html") + "\"><img src=\"" + server.url("/img/yellow.png")
            + "\"></a>";
        test::XdndSource fragment(display, { utf8("text/html", html) });
        EXPECT_TRUE(fragment.drag(window, 140, 140, true).finished_accepted);
    }

    fs::path const database = library / "library.db";
    bool const all_in = poll_until(
        [&] { return query(database, "SELECT COUNT(*) FROM board_items") == std::vector<std::string> { "4" }; }, 60s);
    quorvel.close(display, window);
    EXPECT_EQ(quorvel.wait_exit(), 0);
    XCloseDisplay(display);
    ASSERT_TRUE(all_in) << "placements: " << query(database, "SELECT COUNT(*) FROM board_items").front();

    auto const sizes = query(database, "SELECT a.width || 'x' || a.height FROM board_items i JOIN assets a "
                                       "ON a.id = i.asset_id ORDER BY a.width");
    EXPECT_EQ(sizes, (std::vector<std::string> { "20x10", "32x32", "40x30", "64x48" }));
    for (auto const& path : query(database, "SELECT original_path FROM assets")) {
        fs::path const original = fs::path(path).is_absolute() ? fs::path(path) : library / path;
        EXPECT_TRUE(fs::is_regular_file(original)) << original;
    }
    auto const requests = server.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/gallery.html"), 0) << "the page is not the image";
}

}  // namespace

namespace {

// Runs a shell command on the test's display; its exit status.
// A screenshot taken from another program (xclip owns the clipboard) and
// pasted with Ctrl+V becomes an asset with the same pixels. The test has an
// X server of its own: keyboard focus is shared by everything on a display.
TEST(GuiPaste, ClipboardImageBecomesAnAsset) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    if (shell("command -v xclip >/dev/null && command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xclip and xdotool";
    test::PrivateDisplay server;
    ASSERT_TRUE(server.ready());
    test_support::TempDir work;
    fs::path const library = work.path() / "library";
    fs::path const shot = work.path() / "shot.png";
    std::ofstream(shot, std::ios::binary) << png_of(50, 20, { 10, 200, 30, 255 });

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    test_support::RunningQuorvel quorvel(library, {}, work.path() / "stderr.txt");
    Window window = None;
    ASSERT_TRUE(poll_until([&] { return (window = quorvel.find_window(display, "XdndProxy")) != None; }, 30s));
    ASSERT_EQ(shell("xclip -selection clipboard -t image/png -i '" + shot.string() + "'"), 0);
    ASSERT_EQ(shell("xdotool windowfocus --sync " + std::to_string(window) + " key ctrl+v"), 0);

    fs::path const database = library / "library.db";
    bool const pasted = poll_until(
        [&] { return query(database, "SELECT COUNT(*) FROM board_items") == std::vector<std::string> { "1" }; }, 30s);
    quorvel.close(display, window);
    EXPECT_EQ(quorvel.wait_exit(), 0);
    XCloseDisplay(display);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(query(database, "SELECT width || 'x' || height FROM assets"), std::vector<std::string> { "50x20" });
    auto const originals = query(database, "SELECT original_path FROM assets");
    ASSERT_EQ(originals.size(), 1u);
    fs::path const original = fs::path(originals[0]).is_absolute() ? fs::path(originals[0]) : library / originals[0];
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, original.c_str())) << original;
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint8_t> { 10, 200, 30, 255 }));
}

}  // namespace
