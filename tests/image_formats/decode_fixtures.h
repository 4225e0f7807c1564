// Fixtures for the decoder families whose speed is measured: photo-like
// pictures of any size, OpenEXR files of half, float and mixed channels
// (scan lines or tiles), bitmaps of every header, depth and mask layout,
// and GIF palettes. Shared by the tests and
// the benchmarks, so both look at the same files.
#pragma once

#include <Imath/half.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <array>

#include "image_formats/encoders.h"

namespace fixtures {

// A picture with smooth gradients, hard edges, flat areas and noise, the
// same for the same size and seed.
inline Bytes photo_rgba(uint32_t width, uint32_t height, uint32_t seed = 1) {
    Bytes rgba(size_t(width) * height * 4);
    uint32_t state = seed * 2654435761u + 12345u;
    auto noise = [&] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
            uint32_t const n = noise();
            bool const flat = (x / 64 + y / 48) % 5 == 0;
            p[0] = flat ? 200 : uint8_t(x * 255 / std::max(width, 1u) + (n & 7));
            p[1] = flat ? 40 : uint8_t(y * 255 / std::max(height, 1u) + ((n >> 3) & 7));
            p[2] = flat ? 90 : uint8_t(((x ^ y) & 0x80) ? 230 - (n >> 6 & 15) : 20 + (n >> 6 & 15));
            p[3] = uint8_t(255 - (x * 3 + y) % 97);
        }
    return rgba;
}

// ---- OpenEXR ------------------------------------------------------------

struct ExrChannel {
    std::string name;
    Imf::PixelType type { Imf::HALF };
};

struct ExrLayout {
    int width { 16 };
    int height { 16 };
    int left { 0 }, top { 0 };   // data window origin
    Imf::Compression compression { Imf::ZIP_COMPRESSION };
    int tile_side { 0 };   // 0: scan lines
    std::vector<ExrChannel> channels;
};

// Sample `c` of pixel `i` as raw bits: every half value appears in every
// channel once a layout holds 65536 pixels (the multipliers are odd, so each
// channel is a permutation of 0..65535).
inline uint16_t exr_half_bits(size_t i, size_t c) {
    static constexpr uint32_t MUL[] = { 1, 40503, 9973, 257 }, ADD[] = { 0, 17, 31337, 4099 };
    return uint16_t((uint32_t(i) * MUL[c % 4] + ADD[c % 4]) & 0xFFFF);
}

// A float sample: values around the tone map's knee, negatives, above one,
// infinities and NaN among them.
inline float exr_float_sample(size_t i, size_t c) {
    static constexpr float SPECIAL[] = { 0.0f, 1.0f, -0.25f, 100.0f, 0.5f, std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
    size_t const k = i * 4 + c;
    if (k % 13 == 0) return SPECIAL[(k / 13) % 8];
    return float(int((k * 2654435761u) % 4001) - 1000) / 1000.0f;
}

// An OpenEXR file of the layout, every sample from exr_half_bits (half
// channels) or exr_float_sample (float and unsigned ones).
inline Bytes encode_exr_layout(ExrLayout const& layout) {
    Imath::Box2i const window({ layout.left, layout.top },
                              { layout.left + layout.width - 1, layout.top + layout.height - 1 });
    Imf::Header header(window, window);
    header.compression() = layout.compression;
    for (auto const& channel : layout.channels) header.channels().insert(channel.name, Imf::Channel(channel.type));
    size_t const count = size_t(layout.width) * layout.height;
    std::vector<std::vector<char>> planes;
    Imf::FrameBuffer buffer;
    for (size_t c = 0; c < layout.channels.size(); ++c) {
        Imf::PixelType const type = layout.channels[c].type;
        size_t const sample = type == Imf::HALF ? 2 : 4;
        std::vector<char> plane(count * sample);
        for (size_t i = 0; i < count; ++i) {
            if (type == Imf::HALF) {
                uint16_t bits = exr_half_bits(i, c);
                std::memcpy(plane.data() + i * 2, &bits, 2);
            } else if (type == Imf::FLOAT) {
                float value = exr_float_sample(i, c);
                std::memcpy(plane.data() + i * 4, &value, 4);
            } else {
                uint32_t value = uint32_t(i * 7 + c) % 3;
                std::memcpy(plane.data() + i * 4, &value, 4);
            }
        }
        planes.push_back(std::move(plane));
        buffer.insert(layout.channels[c].name,
                      Imf::Slice::Make(type, planes.back().data(), window, sample, sample * size_t(layout.width)));
    }
    Imf::StdOSStream stream;
    if (layout.tile_side > 0) {
        header.setTileDescription(Imf::TileDescription(unsigned(layout.tile_side), unsigned(layout.tile_side)));
        Imf::TiledOutputFile file(stream, header);
        file.setFrameBuffer(buffer);
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(buffer);
        file.writePixels(layout.height);
    }
    std::string text = stream.str();
    return Bytes(text.begin(), text.end());
}

inline std::vector<ExrChannel> half_channels(std::string const& prefix, bool alpha) {
    std::vector<ExrChannel> channels { { prefix + "R" }, { prefix + "G" }, { prefix + "B" } };
    if (alpha) channels.push_back({ prefix + "A" });
    return channels;
}

// ---- BMP ----------------------------------------------------------------

struct BmpLayout {
    uint32_t header_size { 40 };   // 12, 40, 56, 108 or 124
    int32_t width { 7 };
    int32_t height { 5 };           // negative: rows top to bottom
    uint16_t bits { 24 };
    uint32_t compression { 0 };     // 0 plain, 3 bit fields
    std::array<uint32_t, 4> masks {};   // R, G, B, A, where stored
    uint32_t palette_entries { 0 };
    uint32_t index_limit { 0 };     // pixels use indices below this (default: all entries)
    size_t cut_pixel_bytes { 0 };   // drop this many bytes from the end
};

// The palette entry `i` as R, G, B.
inline std::array<uint8_t, 3> bmp_palette_colour(uint32_t i) {
    return { uint8_t(i * 37 + 11), uint8_t(255 - i * 13), uint8_t(i * i + 5) };
}

// A bitmap laid out byte by byte; the pixels come from photo_rgba (reduced
// to each mask's bits) or, for palette depths, from a pattern of indices.
inline Bytes encode_bmp_layout(BmpLayout const& b) {
    uint32_t const width = uint32_t(b.width), height = uint32_t(b.height < 0 ? -b.height : b.height);
    bool const os2 = b.header_size == 12;
    bool const trailing_masks = b.compression == 3 && (b.header_size == 40 || b.header_size == 56);
    uint32_t const palette_bytes = b.palette_entries * (os2 ? 3 : 4);
    uint32_t const offset = 14 + b.header_size + (trailing_masks ? 12 : 0) + palette_bytes;
    uint32_t const stride = (width * b.bits + 31) / 32 * 4;

    Bytes out = { 'B', 'M' };
    append_le32(out, offset + stride * height);
    append_le32(out, 0);
    append_le32(out, offset);
    append_le32(out, b.header_size);
    if (os2) {
        append_le16(out, width), append_le16(out, height), append_le16(out, 1), append_le16(out, b.bits);
    } else {
        append_le32(out, width), append_le32(out, uint32_t(b.height));
        append_le16(out, 1), append_le16(out, b.bits);
        append_le32(out, b.compression), append_le32(out, stride * height);
        append_le32(out, 2835), append_le32(out, 2835);
        append_le32(out, b.palette_entries), append_le32(out, 0);
        size_t const header_end = 14 + b.header_size;
        if (b.header_size >= 56)
            for (uint32_t mask : b.masks) append_le32(out, mask);
        if (b.header_size >= 108) append_le32(out, 0x73524742);   // "sRGB"
        while (out.size() < header_end) out.push_back(0);
        if (trailing_masks)
            for (int i = 0; i < 3; ++i) append_le32(out, b.masks[size_t(i)]);
    }
    for (uint32_t i = 0; i < b.palette_entries; ++i) {
        auto colour = bmp_palette_colour(i);
        append(out, { colour[2], colour[1], colour[0] });
        if (!os2) out.push_back(0);
    }

    Bytes const picture = photo_rgba(width, height, 7);
    uint32_t const limit = b.index_limit ? b.index_limit : std::max(b.palette_entries, 1u);
    for (uint32_t row = 0; row < height; ++row) {
        uint32_t const y = b.height < 0 ? row : height - 1 - row;
        Bytes line(stride, 0);
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t const* p = picture.data() + (size_t(y) * width + x) * 4;
            if (b.bits <= 8) {
                uint32_t const index = (x * 3 + y * 5 + p[0]) % limit;
                size_t const bit = size_t(x) * b.bits;
                line[bit / 8] |= uint8_t(index << (8 - b.bits - bit % 8));
            } else if (b.bits == 24) {
                line[x * 3] = p[2], line[x * 3 + 1] = p[1], line[x * 3 + 2] = p[0];
            } else {
                uint32_t value = 0;
                for (size_t c = 0; c < 4; ++c) {
                    uint32_t const mask = b.masks[c];
                    if (!mask) continue;
                    int const low = __builtin_ctz(mask), count = __builtin_popcount(mask);
                    value |= ((uint32_t(p[c]) >> (8 - std::min(count, 8))) << low) & mask;
                }
                if (b.bits == 16) line[x * 2] = uint8_t(value), line[x * 2 + 1] = uint8_t(value >> 8);
                else
                    for (int k = 0; k < 4; ++k) line[x * 4 + size_t(k)] = uint8_t(value >> (8 * k));
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(out.size() - std::min(b.cut_pixel_bytes, out.size()));
    return out;
}

// ---- GIF ----------------------------------------------------------------

// A 256-colour palette and a picture of its indices.
inline std::vector<GifColorType> gif_palette() {
    std::vector<GifColorType> palette;
    for (int i = 0; i < 256; ++i) palette.push_back({ uint8_t(i), uint8_t(255 - i), uint8_t(i * 7) });
    return palette;
}

inline std::vector<uint8_t> gif_indices(int width, int height, int seed) {
    Bytes const picture = photo_rgba(uint32_t(width), uint32_t(height), uint32_t(seed));
    std::vector<uint8_t> indices(size_t(width) * height);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = picture[i * 4] ^ picture[i * 4 + 2];
    return indices;
}

}  // namespace fixtures
