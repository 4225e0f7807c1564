// libFuzzer entry: the byte decoder with every kind of hint, then the
// resizers on whatever it decoded. Built by scripts/fuzz-decode.
#include <cstddef>
#include <cstdint>

#include "jobs/image_formats/image_formats.h"

namespace {

// The first byte picks the hints, so that formats reached only through an
// extension or a MIME type are fuzzed too.
struct Hints {
    char const* name;
    char const* mime;
};

constexpr Hints HINTS[] = {
    { nullptr, nullptr },  { "x.xbm", nullptr },       { "x.xpm", nullptr },   { "x.jxl", nullptr },
    { "x.tga", nullptr },  { nullptr, "image/png" },   { "x.ico", nullptr },   { "x.dds", nullptr },
    { "x.ff", nullptr },   { "x.pnm", nullptr },       { "x.hdr", nullptr },   { "x.qoi", nullptr },
    { "x.gif", nullptr },  { "x.webp", nullptr },      { "x.tiff", nullptr },  { "x.exr", nullptr },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) return 0;
    Hints const& hints = HINTS[data[0] % std::size(HINTS)];
    std::span<uint8_t const> bytes(data + 1, size - 1);
    std::optional<std::string_view> name, mime;
    if (hints.name) name = hints.name;
    if (hints.mime) mime = hints.mime;
    auto decoded = decode_image_bytes(bytes, name, mime);
    if (!decoded) return 0;
    if (decoded->rgba.size() != size_t(decoded->width) * decoded->height * 4) __builtin_trap();
    (void)resize_preview(decoded->width, decoded->height, decoded->rgba, 16);
    if (decoded->frames) {
        for (auto const& frame : *decoded->frames)
            if (frame.rgba.size() != decoded->rgba.size()) __builtin_trap();
        (void)resize_animation(*decoded->frames, decoded->width, decoded->height, 16);
    }
    return 0;
}
