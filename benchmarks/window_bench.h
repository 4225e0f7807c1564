// What the window benchmarks share: reading "[perf]" lines, percentiles, and
// the window's pixels saved as a PNG.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" unsigned char* stbi_write_png_to_mem(unsigned char const* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace window_bench {

// The number after " name=" in a perf line.
inline std::optional<double> field(std::string_view line, std::string_view name) {
    std::string const key = std::string(" ") + std::string(name) + "=";
    auto const at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto const begin = line.data() + at + key.size();
    double value = 0.0;
    auto const [end, error] = std::from_chars(begin, line.data() + line.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

// The value below which `fraction` of the values lie.
inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5))];
}

inline std::string read_all(std::filesystem::path const& path) {
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The window's pixels as the X server shows them, written as a PNG.
inline void save_window(Display* display, Window window, std::filesystem::path const& path) {
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image) return;
    std::vector<uint8_t> rgba(size_t(attributes.width) * size_t(attributes.height) * 4);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long const pixel = XGetPixel(image, x, y);
            uint8_t* p = &rgba[(size_t(y) * size_t(attributes.width) + size_t(x)) * 4];
            p[0] = uint8_t(pixel >> 16);
            p[1] = uint8_t(pixel >> 8);
            p[2] = uint8_t(pixel);
            p[3] = 255;
        }
    XDestroyImage(image);
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), attributes.width * 4, attributes.width,
                                               attributes.height, 4, &length);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(png), length);
    std::free(png);
}

}  // namespace window_bench
