// The hints the decoder fuzzer picks with the first byte of each input, so
// that formats reached only through an extension or a MIME type are fuzzed
// too. Shared with the test that replays saved fuzzer inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace fuzz_hints {

struct Hints {
    char const* name;
    char const* mime;
};

inline constexpr Hints HINTS[] = {
    { nullptr, nullptr },  { "x.xbm", nullptr },       { "x.xpm", nullptr },   { "x.jxl", nullptr },
    { "x.tga", nullptr },  { nullptr, "image/png" },   { "x.ico", nullptr },   { "x.dds", nullptr },
    { "x.ff", nullptr },   { "x.pnm", nullptr },       { "x.hdr", nullptr },   { "x.qoi", nullptr },
    { "x.gif", nullptr },  { "x.webp", nullptr },      { "x.tiff", nullptr },  { "x.exr", nullptr },
};

struct FuzzInput {
    std::span<uint8_t const> bytes;
    std::optional<std::string_view> name;
    std::optional<std::string_view> mime;
};

// Splits a non-empty fuzzer input into its hint byte and the image bytes.
inline FuzzInput split_input(uint8_t const* data, size_t size) {
    Hints const& hints = HINTS[data[0] % std::size(HINTS)];
    FuzzInput input { std::span<uint8_t const>(data + 1, size - 1), std::nullopt, std::nullopt };
    if (hints.name) input.name = hints.name;
    if (hints.mime) input.mime = hints.mime;
    return input;
}

}  // namespace fuzz_hints
