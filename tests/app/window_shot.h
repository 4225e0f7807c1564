// The running window's pixels for the window tests, read straight from the
// X server (the window's own contents, as a person sees them) and kept as
// a PNG artifact.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include "test_support/library_query.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace window_test {

struct Shot {
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::vector<uint8_t> rgba;

    std::array<int, 3> at(int x, int y) const {
        std::size_t const i = (std::size_t(y) * width + std::size_t(x)) * 4;
        return { rgba[i], rgba[i + 1], rgba[i + 2] };
    }
    bool near(int x, int y, std::array<int, 3> colour, int tolerance = 6) const {
        auto const got = at(x, y);
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[c] - colour[c]) > tolerance) return false;
        return true;
    }
};

namespace detail {

// A window that vanished between two polls is an empty shot, not a test
// that dies on Xlib's default error handler.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// One colour channel of a true-colour pixel, scaled to eight bits.
inline uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long const max = mask >> shift;
    return uint8_t(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace detail

// The window's pixels on the display DISPLAY names, saved to `file` (kept
// as the test's artifact).
inline std::optional<Shot> screenshot(unsigned long window, std::filesystem::path const& file) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    auto const previous = XSetErrorHandler(detail::ignore_x_error);
    std::optional<Shot> shot;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        // Read through the root window so that a window partly off screen
        // still gives the part that is shown instead of an error.
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
        int const screen_w = WidthOfScreen(attributes.screen);
        int const screen_h = HeightOfScreen(attributes.screen);
        int const left = std::max(x, 0);
        int const top = std::max(y, 0);
        int const right = std::min(x + attributes.width, screen_w);
        int const bottom = std::min(y + attributes.height, screen_h);
        XImage* image = right > left && bottom > top
            ? XGetImage(display, attributes.root, left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap)
            : nullptr;
        if (image) {
            Shot got { uint32_t(image->width), uint32_t(image->height), {} };
            got.rgba.resize(std::size_t(got.width) * got.height * 4);
            for (int row = 0; row < image->height; ++row)
                for (int col = 0; col < image->width; ++col) {
                    unsigned long const pixel = XGetPixel(image, col, row);
                    uint8_t* out = &got.rgba[(std::size_t(row) * got.width + std::size_t(col)) * 4];
                    out[0] = detail::channel(pixel, image->red_mask);
                    out[1] = detail::channel(pixel, image->green_mask);
                    out[2] = detail::channel(pixel, image->blue_mask);
                    out[3] = 255;
                }
            XDestroyImage(image);
            shot = std::move(got);
        }
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    if (!shot) return std::nullopt;
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = shot->width;
    png.height = shot->height;
    png.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&png, file.c_str(), 0, shot->rgba.data(), 0, nullptr);
    return shot;
}

}  // namespace window_test
