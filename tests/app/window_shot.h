// The running window's pixels for the window tests, taken with
// ImageMagick's import.
#pragma once

#include "test_support/library_query.h"

#include <png.h>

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

// The window's pixels, saved to `file` (kept as the test's artifact).
inline std::optional<Shot> screenshot(unsigned long window, std::filesystem::path const& file) {
    if (test_support::shell("import -window " + std::to_string(window) + " '" + file.string() + "' 2>/dev/null") != 0)
        return std::nullopt;
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) return std::nullopt;
    png.format = PNG_FORMAT_RGBA;
    Shot shot { png.width, png.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(png)) };
    if (!png_image_finish_read(&png, nullptr, shot.rgba.data(), 0, nullptr)) return std::nullopt;
    return shot;
}

}  // namespace window_test
