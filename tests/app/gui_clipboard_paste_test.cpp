// Images that other programs put on the clipboard, pasted into the running
// window with Ctrl+V: full-screen screenshots from xclip and from an owner
// that offers several targets as a browser does arrive whole, show on the
// canvas and are stored; an owner that sends INCR chunks for ever is cut off
// while the window goes on drawing. Text is read while the window draws too:
// an owner silent on its text or sending it for ever stalls no frame, plain
// text is told to hold no image, and an address pasted as text is imported.
// Quick presses each paste, and a paste lands on the board where it was
// pressed, whatever board is open when the clipboard has been read.
// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "own_display.h"
#include "image_formats/image_formats.h"
#include "storage/storage.h"
#include "test_support/clipboard_owner.h"
#include "test_support/loopback_http_server.h"
#include "test_support/memory_ceiling.h"
#include "test_support/sanitizer.h"
#include "window_shot.h"

#include <X11/Xutil.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace own_display;
using test_support::query;

// Opaque noise, so the file is about three bytes a pixel whatever the
// compressor tries.
std::vector<uint8_t> noise_png(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    std::mt19937 random(7);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : uint8_t(random());
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), int(width) * 4, int(width), int(height), 4, &length);
    std::vector<uint8_t> bytes(png, png + length);
    std::free(png);
    return bytes;
}

// How many different colours a 32 × 32 box of the window around (x, y)
// shows: the plain canvas shows one, a noise picture hundreds.
size_t colours_around(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x - 16, y - 16, 32, 32, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> colours;
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i) colours.insert(XGetPixel(image, i, j));
    XDestroyImage(image);
    return colours.size();
}

// A reader that gave up closes its connection, and its window goes with it.
bool window_exists(Display* display, Window window) {
    XSync(display, False);
    XErrorHandler const previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes {};
    bool const exists = XGetWindowAttributes(display, window, &attributes) != 0;
    XSync(display, False);
    XSetErrorHandler(previous);
    return exists;
}

size_t frame_lines(fs::path const& log) {
    std::ifstream in(log);
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("[perf] frame ")) ++count;
    return count;
}

// How many pixels of the band of the collapsed-sidebar chip, from 50 to 10
// pixels above the window's bottom edge, are as light as the failure line's
// text (the chip's own label is darker).
int light_pixels_beside_chip(Window window, fs::path const& file) {
    auto const shot = window_test::screenshot(window, file);
    if (!shot) return -1;
    int count = 0;
    for (int y = int(shot->height) - 50; y < int(shot->height) - 10; ++y)
        for (int x = 0; x < int(shot->width); ++x) {
            auto const p = shot->at(x, y);
            count += p[0] > 160 && p[1] > 160 && p[2] > 160;
        }
    return count;
}

class ClipboardPaste : public OwnDisplay {
protected:
    // Ctrl+V with the pointer over the window's centre, where the image lands.
    void paste_at_centre(ShownWindow const& shown) {
        auto const id = std::to_string(shown.window);
        ASSERT_EQ(shell("xdotool windowfocus --sync " + id + " mousemove --window " + id + " "
                        + std::to_string(shown.cx) + " " + std::to_string(shown.cy)
                        + " keydown ctrl+v sleep 0.1 keyup ctrl+v"),
                  0);
    }
    std::vector<std::string> items() { return query(database, "SELECT COUNT(*) FROM board_items"); }
    // The program's window, with a 4 MB screenshot put on the clipboard by xclip.
    std::optional<ShownWindow> start_with_screenshot_on_clipboard() {
        fs::path const shot = work.path() / "shot.png";
        auto const png = noise_png(1200, 1150);
        std::ofstream(shot, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));
        auto shown = start();
        if (shown && shell("xclip -selection clipboard -t image/png -i '" + shot.string() + "'") != 0) return std::nullopt;
        return shown;
    }
};

TEST_F(ClipboardPaste, LargeScreenshotsArePastedWhole) {
    struct Case {
        char const* name;
        uint32_t width, height;  // 4 MB and 20 MB of PNG
        bool by_xclip;           // else a browser-like owner of several targets
    } const cases[] = {
        { "4 MB by xclip", 1200, 1150, true },
        { "20 MB by xclip", 2600, 2600, true },
        { "4 MB by a browser-like owner", 1200, 1150, false },
    };
    for (auto const& c : cases) {
        fs::remove_all(library);
        auto const png = noise_png(c.width, c.height);
        fs::path const shot = work.path() / "shot.png";
        std::ofstream(shot, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));

        auto const shown = start();
        ASSERT_TRUE(shown) << c.name;
        std::unique_ptr<test::ClipboardOwner> owner;
        if (c.by_xclip) {
            ASSERT_EQ(shell("xclip -selection clipboard -t image/png -i '" + shot.string() + "'"), 0) << c.name;
        } else {
            owner = std::make_unique<test::ClipboardOwner>(
                std::vector<test::OfferedTarget> { { "text/html", { '<', 'i', 'm', 'g', '>' } },
                                                   { "text/_moz_htmlcontext", { '<', 'p', '>' } },
                                                   { "image/png", png } },
                256 * 1024);
            ASSERT_TRUE(owner->owned()) << c.name;
        }
        paste_at_centre(*shown);

        // A sanitizer build reads, decodes and stores the 20 MB picture many
        // times slower: on a busy machine, for over a minute.
        bool const stored = poll_until([&] { return items() == std::vector<std::string> { "1" }; },
                                       test_support::UNDER_A_SANITIZER ? 300s : 60s);
        bool const shows = poll_until([&] { return colours_around(display, shown->window, shown->cx, shown->cy) > 200; },
                                      test_support::UNDER_A_SANITIZER ? 120s : 30s);
        EXPECT_EQ(close(shown->window), 0) << c.name;
        EXPECT_TRUE(stored) << c.name << ": nothing was imported";
        EXPECT_TRUE(shows) << c.name << ": the pasted picture is not on the canvas";
        EXPECT_EQ(query(database, "SELECT width || 'x' || height FROM assets"),
                  std::vector<std::string> { std::to_string(c.width) + "x" + std::to_string(c.height) })
            << c.name;
    }
}

// A large paste where the address space left to the program is small: its
// bytes are gathered as they arrive. Reserving the whole read budget
// (512 MiB) up front failed there, and the failure ended the program.
TEST_F(ClipboardPaste, ALargePasteFitsASmallAddressSpace) {
    QUORVEL_NEEDS_ADDRESS_SPACE_CEILING();
    auto const png = noise_png(1000, 1000);  // 3 MB of PNG
    fs::path const shot = work.path() / "shot.png";
    std::ofstream(shot, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));
    auto const shown = start();
    ASSERT_TRUE(shown);
    auto const used = test_support::address_space_bytes(quorvel->pid());
    ASSERT_TRUE(used);
    rlimit const ceiling { *used + (360u << 20), *used + (360u << 20) };
    ASSERT_EQ(::prlimit(quorvel->pid(), RLIMIT_AS, &ceiling, nullptr), 0);

    ASSERT_EQ(shell("xclip -selection clipboard -t image/png -i '" + shot.string() + "'"), 0);
    paste_at_centre(*shown);
    bool const stored = poll_until([&] { return items() == std::vector<std::string> { "1" }; }, 60s);
    bool const shows = poll_until([&] { return colours_around(display, shown->window, shown->cx, shown->cy) > 200; }, 30s);
    EXPECT_EQ(close(shown->window), 0) << "the program did not run on to a clean exit";
    EXPECT_TRUE(stored) << "nothing was imported";
    EXPECT_TRUE(shows) << "the pasted picture is not on the canvas";
}

// An owner whose INCR chunks never end: the window keeps drawing while the
// bytes arrive, the read is cut off at the decoders' budget with no more
// than that budget of memory taken, nothing is stored, and the next paste
// works. (The gathered bytes once grew as a vector does, holding the old
// and the new buffer at once: the budget and a half.)
TEST_F(ClipboardPaste, EndlessOwnerIsCutOffWhileTheWindowDraws) {
    fs::path const log = work.path() / "stderr.txt";
    quorvel.emplace(library, std::vector<std::string> { "--perf-log" }, log);
    auto const shown = wait_for_window(display, *quorvel);
    ASSERT_TRUE(shown);
    // A buffer that doubled from the first chunk would copy 384 MiB of
    // these into its last room.
    std::vector<uint8_t> chunk(3 << 20);
    std::mt19937 random(3);
    for (auto& b : chunk) b = uint8_t(random());
    auto owner = std::make_unique<test::ClipboardOwner>(std::vector<test::OfferedTarget> { { "image/png", chunk } },
                                                        chunk.size(), test::IncrEnd::Never, 64 << 20);
    ASSERT_TRUE(owner->owned());
    auto const resident_before = test_support::resident_bytes(quorvel->pid());
    paste_at_centre(*shown);

    // The owner stops in the middle of its transfer: frames must go on. Its
    // first 64 MiB, like the budget's bytes below, take minutes to pass
    // through a sanitizer build on a busy machine.
    ASSERT_TRUE(poll_until([&] { return owner->holding(); }, test_support::UNDER_A_SANITIZER ? 300s : 30s))
        << "the window never asked for the image";
    size_t const frames_before = frame_lines(log);
    auto const id = std::to_string(shown->window);
    bool drew = false;
    for (int step = 0; step < 20 && !drew; ++step) {
        shell("xdotool mousemove --window " + id + " " + std::to_string(shown->cx + 10 + step) + " "
              + std::to_string(shown->cy));
        drew = poll_until([&] { return frame_lines(log) > frames_before + 2; }, 500ms);
    }
    EXPECT_TRUE(drew) << "no frame was drawn";
    EXPECT_TRUE(owner->holding() && window_exists(display, owner->incr_requestor()))
        << "the read had given up before the window drew again";

    // Sent on, the transfer is cut off at the budget: the owner is no longer
    // asked.
    owner->release();
    uint64_t last = 0;
    bool const cut_off = poll_until(
        [&] {
            uint64_t const sent = owner->bytes_sent();
            bool const still = sent == last;
            last = sent;
            if (!still) std::this_thread::sleep_for(300ms);
            return still && sent >= MAX_DECODED_PIXEL_BYTES;
        },
        test_support::UNDER_A_SANITIZER ? 600s : 60s);
    EXPECT_TRUE(cut_off) << owner->bytes_sent() << " bytes sent";
    // The chunk that passed the budget was taken, which asked for one more.
    EXPECT_LE(owner->bytes_sent(), MAX_DECODED_PIXEL_BYTES + 2 * chunk.size());
    auto const peak = test_support::peak_resident_bytes(quorvel->pid());
    ASSERT_TRUE(resident_before && peak);
    // Room for the frames drawn meanwhile and the chunks in flight.
    constexpr uint64_t MARGIN = 64u << 20;
    if (test_support::RESIDENT_MEMORY_MEASURES_THE_PROCESS) {
        EXPECT_LE(*peak, *resident_before + MAX_DECODED_PIXEL_BYTES + MARGIN)
            << "resident memory grew from " << (*resident_before >> 20) << " MiB to a peak of " << (*peak >> 20)
            << " MiB";
    }
    RecordProperty("peak_resident_mib_over_start", std::to_string((*peak - std::min(*peak, *resident_before)) >> 20));
    EXPECT_EQ(items(), std::vector<std::string> { "0" });
    owner.reset();

    fs::path const small = work.path() / "small.png";
    std::ofstream(small, std::ios::binary) << png_of(60, 40, { 20, 200, 40, 255 });
    ASSERT_EQ(shell("xclip -selection clipboard -t image/png -i '" + small.string() + "'"), 0);
    bool const pasted = poll_until(
        [&] {
            paste_at_centre(*shown);
            return poll_until([&] { return items() == std::vector<std::string> { "1" }; }, 2s);
        },
        30s);
    EXPECT_EQ(close(shown->window), 0);
    EXPECT_TRUE(pasted) << "the window took no paste after the endless one";
    EXPECT_EQ(query(database, "SELECT width || 'x' || height FROM assets"), std::vector<std::string> { "60x40" });
}

// The clipboard's text is read off the window's thread. Plain text from
// xclip holds no image, as the failure line beside the chip says. Owners
// that keep the text from coming (one silent when asked for it, one sending
// it in INCR chunks for ever) leave the window drawing while the read waits
// on them, and nothing is stored. An address pasted as text is imported.
// (The text was once read on the window's thread, which stood still for as
// long as the owner kept it waiting.)
TEST_F(ClipboardPaste, TextIsReadWhileTheWindowDraws) {
    fs::path const log = work.path() / "stderr.txt";
    quorvel.emplace(library, std::vector<std::string> { "--perf-log" }, log);
    auto const shown = wait_for_window(display, *quorvel);
    ASSERT_TRUE(shown);
    auto const id = std::to_string(shown->window);

    fs::path const words = work.path() / "words.txt";
    std::ofstream(words) << "just some words";
    ASSERT_EQ(shell("xclip -selection clipboard -i '" + words.string() + "'"), 0);
    int const light_before = light_pixels_beside_chip(shown->window, fs::current_path() / "gui_paste_text_before.png");
    paste_at_centre(*shown);
    EXPECT_TRUE(poll_until([&] {
        return light_pixels_beside_chip(shown->window, fs::current_path() / "gui_paste_text_told.png")
            > light_before + 20;
    }, 30s)) << "plain text showed no failure beside the chip";

    Atom const clipboard = XInternAtom(display, "CLIPBOARD", False);
    std::vector<uint8_t> const endless(256 << 10, 'a');
    struct Case {
        char const* name;
        test::OfferedTarget offered;
        test::IncrEnd end;
        uint64_t hold_after;
    } const cases[] = {
        { "silent on its text", { "UTF8_STRING", { 'h', 'i' }, true }, test::IncrEnd::AfterTheBytes, UINT64_MAX },
        { "INCR chunks for ever", { "UTF8_STRING", endless }, test::IncrEnd::Never, 1 << 20 },
    };
    for (auto const& c : cases) {
        test::ClipboardOwner owner({ c.offered }, 64 << 10, c.end, c.hold_after);
        ASSERT_TRUE(owner.owned()) << c.name;
        paste_at_centre(*shown);
        auto const waiting_reader = [&] { return owner.holding() ? owner.incr_requestor() : owner.unanswered_requestor(); };
        ASSERT_TRUE(poll_until([&] { return waiting_reader() != None; }, 30s))
            << c.name << ": the window never asked for the text";
        Window const reader = waiting_reader();

        // While the owner keeps the read waiting, frames go on.
        size_t const frames_before = frame_lines(log);
        bool drew = false;
        for (int step = 0; step < 20 && !drew; ++step) {
            shell("xdotool mousemove --window " + id + " " + std::to_string(shown->cx + 10 + step) + " "
                  + std::to_string(shown->cy));
            drew = poll_until([&] { return frame_lines(log) > frames_before + 2; }, 500ms);
        }
        EXPECT_TRUE(drew) << c.name << ": no frame was drawn";
        // A read that stalled the window would have been given up by then,
        // and SDL takes the clipboard over from an owner that kept it
        // waiting for text.
        EXPECT_TRUE(window_exists(display, reader)) << c.name << ": the read had ended before the window drew again";
        EXPECT_EQ(XGetSelectionOwner(display, clipboard), owner.window()) << c.name;

        // Sent on, the endless text is cut off; the silent owner is given up.
        owner.release();
        EXPECT_TRUE(poll_until([&] { return !window_exists(display, reader); }, 30s)) << c.name << ": the read never ended";
        EXPECT_LE(owner.bytes_sent(), (4u << 20) + 2 * (64u << 10)) << c.name;
        EXPECT_EQ(items(), std::vector<std::string> { "0" }) << c.name;
    }

    std::string const picture = png_of(70, 30, { 200, 40, 160, 255 });
    test_support::LoopbackHttpServer server([&](std::string const&) {
        test_support::HttpResponse response;
        response.headers["Content-Type"] = "image/png";
        response.body = picture;
        return response;
    });
    fs::path const address = work.path() / "address.txt";
    std::ofstream(address) << server.url("/picture.png");
    ASSERT_EQ(shell("xclip -selection clipboard -i '" + address.string() + "'"), 0);
    paste_at_centre(*shown);
    bool const imported = poll_until([&] { return items() == std::vector<std::string> { "1" }; }, 30s);
    EXPECT_EQ(close(shown->window), 0);
    EXPECT_TRUE(imported) << "the pasted address was not imported";
    EXPECT_EQ(query(database, "SELECT width || 'x' || height FROM assets"), std::vector<std::string> { "70x30" });
}

// 30 quick presses with a 4 MB picture on the clipboard used to give 13–17
// images: a press while the picture was read was ignored.
TEST_F(ClipboardPaste, EveryQuickPressPastes) {
    auto const shown = start_with_screenshot_on_clipboard();
    ASSERT_TRUE(shown);
    auto const id = std::to_string(shown->window);
    std::string presses = "xdotool windowfocus --sync " + id + " mousemove --window " + id + " "
        + std::to_string(shown->cx) + " " + std::to_string(shown->cy);
    // About 3.3 s in all, each key held 60 ms.
    for (int i = 0; i < 30; ++i) presses += " keydown ctrl+v sleep 0.06 keyup ctrl+v sleep 0.05";
    ASSERT_EQ(shell(presses), 0);
    bool const stored = poll_until([&] { return items() == std::vector<std::string> { "30" }; }, 180s);
    bool const shows = poll_until([&] { return colours_around(display, shown->window, shown->cx, shown->cy) > 200; }, 30s);
    EXPECT_EQ(close(shown->window), 0);
    EXPECT_TRUE(stored) << items()[0] << " of 30 pastes were stored";
    EXPECT_TRUE(shows) << "the pasted picture is not on the canvas";
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM assets WHERE width = 1200 AND height = 1150"),
              std::vector<std::string> { "30" });
}

// Ctrl+V then Ctrl+2 used to put 2 pastes in 5 on Board 2: the board was
// the one open when the picture had been read. Each round pastes on Board 1,
// switches to Board 2 at once and back; every picture is on Board 1, shown
// there, and Board 2 stays empty.
TEST_F(ClipboardPaste, APasteStaysOnTheBoardWhereItWasPressed) {
    {
        auto storage = Storage::open(library);
        ASSERT_TRUE(storage);
        ASSERT_TRUE(storage->create_board("Board 2"));
    }
    auto const shown = start_with_screenshot_on_clipboard();
    ASSERT_TRUE(shown);
    auto const id = std::to_string(shown->window);
    auto const on_board = [&](int board) {
        return query(database, ("SELECT COUNT(*) FROM board_items WHERE board_id = " + std::to_string(board)).c_str());
    };
    for (int round = 1; round <= 5; ++round) {
        ASSERT_EQ(shell("xdotool windowfocus --sync " + id + " mousemove --window " + id + " "
                        + std::to_string(shown->cx) + " " + std::to_string(shown->cy)
                        + " keydown ctrl+v sleep 0.06 keyup ctrl+v keydown ctrl+2 sleep 0.06 keyup ctrl+2"),
                  0);
        bool const stored = poll_until([&] {
            return on_board(1) != std::vector<std::string> { std::to_string(round - 1) }
                || on_board(2) != std::vector<std::string> { "0" };
        }, 60s);
        EXPECT_TRUE(stored) << "round " << round << ": nothing was stored";
        ASSERT_EQ(shell("xdotool keydown ctrl+1 sleep 0.06 keyup ctrl+1"), 0);
    }
    bool const shows = poll_until([&] { return colours_around(display, shown->window, shown->cx, shown->cy) > 200; }, 30s);
    EXPECT_EQ(close(shown->window), 0);
    EXPECT_EQ(on_board(1), std::vector<std::string> { "5" });
    EXPECT_EQ(on_board(2), std::vector<std::string> { "0" });
    EXPECT_TRUE(shows) << "Board 1 does not show the pasted pictures";
}

}  // namespace
