// Drops onto the real window: the program runs on the test display, our own
// XDND source drags files and web addresses onto it as file managers and
// browsers do, and the library must hold each as an asset and a placement.
// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "canvas/clipboard_payload.h"
#include "storage/storage.h"

#include "gui_run.h"
#include "test_support/loopback_http_server.h"
#include "test_support/library_query.h"
#include "test_support/poll_until.h"
#include "test_support/running_quorvel.h"
#include "test_support/temp_dir.h"
#include "test_support/xdnd_source.h"

#include "own_display.h"
#include "window_shot.h"

#include "platform/private_display.h"

#include <X11/Xutil.h>
#include <png.h>

#include <fstream>
#include <optional>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::poll_until;
using test_support::query;
using test_support::shell;
using namespace own_display;

DropFormat utf8(std::string type, std::string_view text) { return { std::move(type), { text.begin(), text.end() } }; }

DropFormat utf16(std::string type, std::string_view ascii) {
    DropFormat format { std::move(type), {} };
    for (char c : ascii) {
        format.bytes.push_back(uint8_t(c));
        format.bytes.push_back(0);
    }
    return format;
}

// A screenshot taken from another program (xclip owns the clipboard) and
// pasted with Ctrl+V becomes an asset with the same pixels. The test has an
// X server of its own: keyboard focus is shared by everything on a display.
TEST_F(OwnDisplay, PastedClipboardImageBecomesAnAsset) {
    fs::path const shot = work.path() / "shot.png";
    std::ofstream(shot, std::ios::binary) << png_of(50, 20, { 10, 200, 30, 255 });

    auto const shown_window = start();
    ASSERT_TRUE(shown_window);
    Window const window = shown_window->window;
    ASSERT_EQ(shell("xclip -selection clipboard -t image/png -i '" + shot.string() + "'"), 0);
    ASSERT_EQ(shell("xdotool windowfocus --sync " + std::to_string(window) + " keydown ctrl+v sleep 0.1 keyup ctrl+v"), 0);

    bool const pasted = poll_until(
        [&] { return query(database, "SELECT COUNT(*) FROM board_items") == std::vector<std::string> { "1" }; }, 30s);
    EXPECT_EQ(close(window), 0);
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

// A person drags an image with the mouse: the new position is stored.
TEST_F(OwnDisplay, DraggedImageKeepsItsNewPosition) {
    seed_one_image(library, "red.png", 200, 150, { 230, 20, 20, 255 });

    auto const shown_window = start();
    ASSERT_TRUE(shown_window);
    auto const [window, cx, cy] = *shown_window;
    // The image is centred on the board origin, which the window centre shows.
    bool const shown = poll_until([&] { return window_pixel(display, window, cx, cy)[0] > 200; }, 30s);
    auto const id = std::to_string(window);
    // Pauses between the steps let the window see each as a frame of its own,
    // as a hand's drag is.
    std::string const drag = "xdotool mousemove --window " + id + " " + std::to_string(cx) + " " + std::to_string(cy)
        + " sleep 0.2 mousedown 1 sleep 0.2 mousemove --window " + id + " " + std::to_string(cx + 60) + " "
        + std::to_string(cy + 30) + " sleep 0.2 mousemove --window " + id + " " + std::to_string(cx + 120) + " "
        + std::to_string(cy + 60) + " sleep 0.2 mouseup 1";
    EXPECT_EQ(shell(drag), 0);
    bool const moved = poll_until([&] { return window_pixel(display, window, cx + 120, cy + 60)[0] > 200
                                               && window_pixel(display, window, cx - 90, cy - 70)[0] < 50; }, 10s);
    // The image follows the pointer while the button is still down: the move
    // is done once the release's frame has written it.
    auto const position = [&] {
        return query(database, "SELECT CAST(x AS INTEGER) || ',' || CAST(y AS INTEGER) FROM board_items");
    };
    bool const stored = poll_until([&] { return position() == std::vector<std::string> { "120,60" }; }, 10s);
    EXPECT_EQ(close(window), 0);
    ASSERT_TRUE(shown) << "the seeded image never appeared";
    EXPECT_TRUE(moved);
    EXPECT_TRUE(stored);
    EXPECT_EQ(position(), std::vector<std::string> { "120,60" });
}


// A crop dragged with C held makes a new asset of the marked part; Ctrl+Z
// gives the placement its original back and deletes only the cropped file.
TEST_F(OwnDisplay, CropWithCAndUndoWithCtrlZ) {
    fs::path const original = seed_one_image(library, "green.png", 200, 160, { 20, 220, 20, 255 });
    auto const asset_width = [&] {
        return query(database, "SELECT a.width FROM board_items i JOIN assets a ON a.id = i.asset_id");
    };

    auto const shown_window = start();
    ASSERT_TRUE(shown_window);
    auto const [window, cx, cy] = *shown_window;
    bool const shown = poll_until([&] { return window_pixel(display, window, cx, cy)[1] > 200; }, 30s);
    auto const id = std::to_string(window);
    // The image's top-left quarter: from its corner (−100, −80) to its centre.
    std::string const crop = "xdotool windowfocus --sync " + id + " mousemove --window " + id + " "
        + std::to_string(cx - 100) + " " + std::to_string(cy - 80) + " keydown c sleep 0.2 mousedown 1 sleep 0.2"
        + " mousemove --window " + id + " " + std::to_string(cx - 50) + " " + std::to_string(cy - 40)
        + " sleep 0.2 mousemove --window " + id + " " + std::to_string(cx) + " " + std::to_string(cy)
        + " sleep 0.2 mouseup 1 sleep 0.2 keyup c";
    EXPECT_EQ(shell(crop), 0);
    bool const cropped = poll_until([&] { return asset_width() == std::vector<std::string> { "100" }; }, 30s);
    auto const cropped_paths = query(database, "SELECT a.original_path FROM board_items i JOIN assets a ON a.id = i.asset_id");
    EXPECT_EQ(shell("xdotool windowfocus --sync " + id + " keydown ctrl+z sleep 0.1 keyup ctrl+z"), 0);
    bool const undone = poll_until([&] { return asset_width() == std::vector<std::string> { "200" }; }, 30s);
    EXPECT_EQ(close(window), 0);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(cropped) << "no crop was stored";
    EXPECT_TRUE(undone) << "Ctrl+Z did not restore the original";
    ASSERT_EQ(cropped_paths.size(), 1u);
    EXPECT_FALSE(fs::exists(cropped_paths[0])) << "the cropped file stays";
    EXPECT_TRUE(fs::is_regular_file(original)) << "the original went";
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM assets"), std::vector<std::string> { "1" });
}


// Ctrl+C on a selected image and Ctrl+V on a new board (Ctrl+N) reproduce
// it there: the board payload goes through the real X11 clipboard, and the
// pasted picture shows on the new board at once. (A paste onto another board
// once stored its row but drew nothing until the board was opened again.)
TEST_F(OwnDisplay, CopiedItemsArePastedOnAnotherBoard) {
    seed_one_image(library, "red.png", 200, 150, { 230, 20, 20, 255 });

    auto const shown_window = start();
    ASSERT_TRUE(shown_window);
    auto const [window, cx, cy] = *shown_window;
    auto const red = [](std::array<int, 3> p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; };
    bool const shown = poll_until([&] { return red(window_pixel(display, window, cx, cy)); }, 30s);
    auto const id = std::to_string(window);
    auto const xdo = [&](std::string const& steps) { return shell("xdotool windowfocus --sync " + id + " " + steps); };
    // Select the image with a click, copy, open a new board.
    EXPECT_EQ(xdo("mousemove --window " + id + " " + std::to_string(cx) + " " + std::to_string(cy)
                  + " sleep 0.2 click 1 sleep 0.3 keydown ctrl+c sleep 0.1 keyup ctrl+c sleep 0.3"
                  + " keydown ctrl+n sleep 0.1 keyup ctrl+n"),
              0);
    auto const live_boards = [&] { return query(database, "SELECT COUNT(*) FROM boards WHERE archived = 0"); };
    bool const new_board = poll_until([&] { return live_boards() == std::vector<std::string> { "2" }; }, 30s);
    bool const emptied = poll_until([&] { return !red(window_pixel(display, window, cx, cy)); }, 30s);
    // Paste under the pointer, still at the window's centre.
    EXPECT_EQ(xdo("keydown ctrl+v sleep 0.1 keyup ctrl+v"), 0);
    bool const drawn = poll_until([&] { return red(window_pixel(display, window, cx, cy)); }, 30s);
    auto const shot = window_test::screenshot(window, fs::current_path() / "gui_drop_pasted_on_new_board.png");
    auto const on_new_board = [&] {
        return query(database, "SELECT COUNT(*) FROM board_items i JOIN boards b ON b.id = i.board_id "
                               "WHERE b.id <> 1 AND i.archived = 0");
    };
    auto const pasted_rows = on_new_board();
    EXPECT_EQ(close(window), 0);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(new_board) << "Ctrl+N made no board";
    ASSERT_TRUE(emptied) << "the new board still shows the image";
    EXPECT_TRUE(drawn) << "the pasted image is not drawn on the new board";
    EXPECT_EQ(pasted_rows, std::vector<std::string> { "1" });
    // The pasted placement shows the same asset: nothing was imported again.
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM assets"), std::vector<std::string> { "1" });
    // The whole 200 x 150 picture, centred under the pointer.
    ASSERT_TRUE(shot);
    for (auto [dx, dy] : { std::pair { -95, -70 }, { 95, -70 }, { -95, 70 }, { 95, 70 } })
        EXPECT_TRUE(red(shot->at(cx + dx, cy + dy))) << "inside the picture at " << dx << "," << dy;
    for (auto [dx, dy] : { std::pair { -110, 0 }, { 110, 0 }, { 0, -85 }, { 0, 85 } })
        EXPECT_FALSE(red(shot->at(cx + dx, cy + dy))) << "outside the picture at " << dx << "," << dy;
}


// A paste that fails (a board payload with a colour the program does not
// know) shows its reason for a few seconds in a small line beside the
// collapsed-sidebar chip; the canvas above that line stays as it was. (Such
// failures once reached nothing but the screenshot notes.)
TEST_F(OwnDisplay, AFailedPasteIsShownBesideTheChipForAFewSeconds) {
    auto const shown_window = start();
    ASSERT_TRUE(shown_window);
    Window const window = shown_window->window;
    auto const shot = [&](char const* name) { return window_test::screenshot(window, fs::current_path() / name); };
    auto const background = [](std::array<int, 3> p) { return p[0] < 20 && p[1] < 20 && p[2] < 20; };
    // The line's text is the theme's text colour, far lighter than the chip's.
    auto const light = [](std::array<int, 3> p) { return p[0] > 160 && p[1] > 160 && p[2] > 160; };
    // The chip's band: from 50 to 10 pixels above the window's bottom edge.
    std::optional<window_test::Shot> before;
    ASSERT_TRUE(poll_until([&] {
        before = shot("gui_drop_failure_before.png");
        return before && before->at(24, before->height - 30) == std::array<int, 3> { 0x22, 0x21, 0x1F };
    }, 30s)) << "the chip never showed";
    int const width = before->width;
    int const bottom = before->height;
    int chip_right = 0;
    for (int y = bottom - 50; y < bottom - 10; ++y)
        for (int x = 0; x < width; ++x)
            if (!background(before->at(x, y))) chip_right = std::max(chip_right, x);
    ASSERT_GT(chip_right, 24);
    ASSERT_LT(chip_right, width / 2);
    // What lies right of the chip in its band: the line's light text pixels,
    // and any pixel that is not the canvas's background.
    struct Band {
        int light = 0;
        int drawn = 0;
    };
    auto const beside_chip = [&](window_test::Shot const& s) {
        Band band;
        for (int y = bottom - 50; y < bottom - 10; ++y)
            for (int x = chip_right + 1; x < width; ++x) {
                band.light += light(s.at(x, y));
                band.drawn += !background(s.at(x, y));
            }
        return band;
    };
    auto const canvas_unchanged = [&](window_test::Shot const& s) {
        for (int y = 0; y < bottom - 60; y += 4)
            for (int x = 0; x < width; x += 4)
                if (s.at(x, y) != before->at(x, y)) return false;
        return true;
    };

    ClipboardBoardSelection payload;
    payload.kind = CLIPBOARD_KIND;
    payload.annotations = { { "arrow", 0, 0, 80, 40, "", "m", "l", "PINK", false } };
    fs::path const text = work.path() / "payload.json";
    std::ofstream(text) << payload.serialize();
    ASSERT_EQ(shell("xclip -selection clipboard -i '" + text.string() + "'"), 0);
    ASSERT_EQ(shell("xdotool windowfocus --sync " + std::to_string(window) + " keydown ctrl+v sleep 0.1 keyup ctrl+v"), 0);

    std::optional<window_test::Shot> during;
    bool const shown = poll_until([&] {
        during = shot("gui_drop_failure_shown.png");
        return during && beside_chip(*during).light > 20;
    }, 30s);
    bool const gone = shown && poll_until([&] {
        auto const after = shot("gui_drop_failure_gone.png");
        return after && beside_chip(*after).drawn == 0;
    }, 30s);
    EXPECT_EQ(close(window), 0);
    ASSERT_TRUE(shown) << "no failure line beside the chip";
    EXPECT_TRUE(canvas_unchanged(*during)) << "the line covers the canvas";
    EXPECT_TRUE(gone) << "the failure line stays";
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM canvas_annotations"), std::vector<std::string> { "0" });
}


// Drops from a file manager and a browser: each file and each address
// becomes an asset and a placement.
TEST_F(OwnDisplay, DroppedFilesAndAddressesBecomePlacements) {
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

    auto const shown_window = start();
    ASSERT_TRUE(shown_window) << "the window never became a drop target";
    Window const window = shown_window->window;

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

    bool const all_in = poll_until(
        [&] { return query(database, "SELECT COUNT(*) FROM board_items") == std::vector<std::string> { "4" }; }, 60s);
    EXPECT_EQ(close(window), 0);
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
