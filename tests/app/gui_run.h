// Runs the built program under the test display and reads the screenshot it
// writes, for the GUI tests.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gui_test {

namespace fs = std::filesystem;

struct Outcome {
    int exit_status { -1 };
    std::string standard_error;
};

// Single quotes keep the shell from expanding anything; a quote inside closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
inline std::string quoted(std::string const& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the program with the given environment prefix and arguments; its
// standard error is kept.
inline Outcome run_quorvel(fs::path const& work, std::string const& environment, std::vector<std::string> const& args) {
    char const* binary_dir = std::getenv("QUORVEL_BINARY_DIR");
    fs::path binary = binary_dir ? fs::path(binary_dir) / "src" / "quorvel" : fs::path(QUORVEL_EXECUTABLE);
    fs::path error_file = work / "stderr.txt";
    // The environment goes in unquoted so that it can hold several assignments or a wrapper such
    // as timeout 120; callers quote the values inside it.
    std::string command = environment + " " + quoted(binary.string());
    for (auto const& arg : args) command += " " + quoted(arg);
    command += " 2>" + quoted(error_file.string()) + " >/dev/null";
    int raw = std::system(command.c_str());
    Outcome outcome;
    // std::system returns a wait status, not the exit code; -1 marks a shell that did not exit
    // normally.
    outcome.exit_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream file(error_file);
    std::stringstream text;
    text << file.rdbuf();
    outcome.standard_error = text.str();
    return outcome;
}

struct Image {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    png_uint_32 stored_format { 0 };
    std::vector<std::uint8_t> rgba;

    // Pixels lie row by row, four bytes each: with width 960, (2, 1) starts at byte 3848.
    // Coordinates must lie inside the image, as nothing checks them.
    std::array<int, 4> at(std::uint32_t x, std::uint32_t y) const {
        auto const* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return { p[0], p[1], p[2], p[3] };
    }
};

// A failed read gives width and height 0, so callers test the size before calling at().
inline Image read_png(fs::path const& path) {
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    Image image;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    // Kept before the next line replaces the file's own format with the RGBA that libpng converts
    // to.
    image.stored_format = png.format;
    png.format = PNG_FORMAT_RGBA;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) return {};
    image.width = png.width;
    image.height = png.height;
    return image;
}

}  // namespace gui_test
