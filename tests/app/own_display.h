// A GUI test's own X server with the program on it: keyboard focus and the
// clipboard are shared by everything on one display, so window tests that
// type or paste run on a private one. Also the seeding and pixel helpers
// these tests share.
#pragma once

// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "test_support/needs.h"
#include "storage/storage.h"

#include "test_support/library_query.h"
#include "test_support/poll_until.h"
#include "test_support/running_quorvel.h"
#include "test_support/temp_dir.h"

#include "platform/private_display.h"

#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" unsigned char* stbi_write_png_to_mem(unsigned char const* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace own_display {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::poll_until;
using test_support::shell;

inline std::string png_of(uint32_t width, uint32_t height, std::array<uint8_t, 4> colour) {
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels.data(), int(width) * 4, int(width), int(height), 4, &length);
    std::string bytes(reinterpret_cast<char const*>(png), size_t(length));
    std::free(png);
    return bytes;
}

// The colour of one window pixel as the X server shows it.
inline std::array<int, 3> window_pixel(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return { -1, -1, -1 };
    unsigned long const pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return { int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF) };
}

// A library whose board holds one image of one colour, centred on the
// board origin; the image's stored original.
inline fs::path seed_one_image(fs::path const& library, std::string const& name, uint32_t width, uint32_t height,
                        std::array<uint8_t, 4> colour) {
    auto storage = Storage::open(library);
    if (!storage) throw std::runtime_error(storage.error());
    fs::path const png = storage->originals_dir / name;
    std::ofstream(png, std::ios::binary) << png_of(width, height, colour);
    if (!storage->import_to_board(1, png, "image/png", width, height, int64_t(fs::file_size(png)), 0, 0, 1.0f))
        throw std::runtime_error("cannot seed " + name);
    return png;
}

// xdotool steps: the pointer to a point of the window, and the start of a
// command that focuses it first.
inline std::string at(Window window, int x, int y) {
    return "mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y);
}
inline std::string focus(Window window) { return "xdotool windowfocus --sync " + std::to_string(window) + " "; }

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
        QUORVEL_NEEDS_DISPLAY();
        QUORVEL_NEEDS(test_support::have_commands("xdotool xclip"), "xdotool and xclip");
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

}  // namespace own_display
