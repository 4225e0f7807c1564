// TGA decodes give exactly stb_image's own pixels, whichever buffer stb
// writes its output into (the decode's own or one of stb's), and rows a short
// file leaves out are transparent black on every run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "image_formats/decode_fixtures.h"
#include "image_formats/image_formats.h"

#include "image_formats/stb_tga_reference.h"

namespace {

using fixtures::Bytes;

enum class TgaKind { TrueColour, Grey, Palette };

struct TgaLayout {
    TgaKind kind;
    uint32_t width, height;
    int bits;                  // per pixel, or per palette entry
    bool rle { false };
    bool top_down { false };
    int palette_size { 0 };
};

void put16(Bytes& out, uint32_t v) { out.insert(out.end(), { uint8_t(v), uint8_t(v >> 8) }); }

// The source pixels are a photo-like card; runs of equal pixels come from
// quantising its rows so that run-length packets of both kinds appear.
Bytes encode_tga_layout(TgaLayout const& t) {
    Bytes const photo = fixtures::photo_rgba(t.width, t.height, 5);
    int const image_type = (t.kind == TgaKind::Palette ? 1 : t.kind == TgaKind::TrueColour ? 2 : 3) + (t.rle ? 8 : 0);
    int const pixel_bytes = t.kind == TgaKind::TrueColour ? t.bits / 8 : 1;
    Bytes out = { 0, uint8_t(t.kind == TgaKind::Palette ? 1 : 0), uint8_t(image_type) };
    put16(out, 0);
    put16(out, uint32_t(t.palette_size));
    out.push_back(uint8_t(t.kind == TgaKind::Palette ? t.bits : 0));
    put16(out, 0), put16(out, 0), put16(out, t.width), put16(out, t.height);
    out.push_back(uint8_t(t.kind == TgaKind::Palette ? 8 : t.kind == TgaKind::Grey ? 8 : t.bits));
    out.push_back(uint8_t((t.top_down ? 0x20 : 0) | (t.bits == 32 && t.kind == TgaKind::TrueColour ? 8 : 0)));
    for (int i = 0; i < t.palette_size; ++i) {
        out.insert(out.end(), { uint8_t(i * 37), uint8_t(i * 91), uint8_t(255 - i) });
        if (t.bits == 32) out.push_back(uint8_t(i * 13));
    }
    auto pixel = [&](uint32_t x, uint32_t y) {
        uint8_t const* p = photo.data() + (size_t(y) * t.width + (x / 3 * 3)) * 4;
        switch (t.kind) {
        case TgaKind::Palette: return Bytes { uint8_t((p[0] ^ p[1]) % uint32_t(t.palette_size)) };
        case TgaKind::Grey: return Bytes { p[1] };
        case TgaKind::TrueColour:
            return pixel_bytes == 4 ? Bytes { p[2], p[1], p[0], p[3] } : Bytes { p[2], p[1], p[0] };
        }
        return Bytes {};
    };
    for (uint32_t y = 0; y < t.height; ++y) {
        if (!t.rle) {
            for (uint32_t x = 0; x < t.width; ++x) {
                Bytes const p = pixel(x, y);
                out.insert(out.end(), p.begin(), p.end());
            }
            continue;
        }
        // Alternating run packets (3 equal pixels) and raw packets.
        for (uint32_t x = 0; x < t.width;) {
            uint32_t const count = std::min<uint32_t>(3, t.width - x);
            Bytes const first = pixel(x, y);
            if ((x / 3) % 2 == 0) {
                out.push_back(uint8_t(0x80 | (count - 1)));
                out.insert(out.end(), first.begin(), first.end());
            } else {
                out.push_back(uint8_t(count - 1));
                for (uint32_t k = 0; k < count; ++k) {
                    Bytes const p = pixel(x + k, y);
                    out.insert(out.end(), p.begin(), p.end());
                }
            }
            x += count;
        }
    }
    return out;
}

TEST(TgaDecode, GivesStbImagesOwnPixels) {
    struct Case {
        char const* name;
        TgaLayout layout;
    } const cases[] = {
        { "32-bit bottom-up, large", { TgaKind::TrueColour, 300, 200, 32 } },
        { "24-bit top-down", { TgaKind::TrueColour, 77, 31, 24, false, true } },
        { "32-bit run-length", { TgaKind::TrueColour, 64, 40, 32, true } },
        { "24-bit run-length top-down", { TgaKind::TrueColour, 50, 21, 24, true, true } },
        { "grey", { TgaKind::Grey, 33, 9, 8 } },
        { "grey run-length", { TgaKind::Grey, 40, 12, 8, true } },
        { "256-colour palette of rgba", { TgaKind::Palette, 50, 20, 32, false, false, 256 } },
        // A palette exactly as large as the decoded image (4 × 3 bytes).
        { "palette the size of the image", { TgaKind::Palette, 3, 1, 24, false, false, 4 } },
        { "palette run-length", { TgaKind::Palette, 31, 7, 24, true, false, 16 } },
    };
    for (auto const& c : cases) {
        Bytes const file = encode_tga_layout(c.layout);
        int width = 0, height = 0, components = 0;
        stbi_uc* expected = stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &components, 4);
        ASSERT_NE(expected, nullptr) << c.name << ": " << stbi_failure_reason();
        Bytes const reference(expected, expected + size_t(width) * height * 4);
        stbi_image_free(expected);
        auto decoded = decode_image_bytes(file, "fixture.tga");
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->width, uint32_t(width)) << c.name;
        EXPECT_EQ(decoded->height, uint32_t(height)) << c.name;
        EXPECT_TRUE(decoded->rgba == reference) << c.name;
    }
}

TEST(TgaDecode, RowsAShortFileLeavesOutAreTransparentBlack) {
    // Pictures large enough for the large-buffer cache. The whole file is
    // decoded first, so that the short one may get that buffer back, full of
    // its pixels. 201 rows are missing: 200 whole and the end of another.
    constexpr uint32_t WIDTH = 800, HEIGHT = 700, ROWS_READ = 499;
    struct Case {
        char const* name;
        TgaLayout layout;
        int pixel_bytes;
    } const cases[] = {
        { "32-bit top-down", { TgaKind::TrueColour, WIDTH, HEIGHT, 32, false, true }, 4 },
        { "32-bit bottom-up", { TgaKind::TrueColour, WIDTH, HEIGHT, 32 }, 4 },
        { "24-bit bottom-up", { TgaKind::TrueColour, WIDTH, HEIGHT, 24 }, 3 },
        { "grey top-down", { TgaKind::Grey, WIDTH, HEIGHT, 8, false, true }, 1 },
    };
    size_t const out_row = size_t(WIDTH) * 4;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes const whole = encode_tga_layout(c.layout);
        Bytes const whole_rgba = [&] {
            auto decoded = decode_image_bytes(whole, "whole.tga");
            return decoded ? Bytes(decoded->rgba.begin(), decoded->rgba.end()) : Bytes {};
        }();
        ASSERT_EQ(whole_rgba.size(), out_row * HEIGHT);
        Bytes file = whole;
        file.resize(file.size() - size_t(WIDTH) * c.pixel_bytes * 200 - 5);
        // Output rows the file's first ROWS_READ rows land on.
        uint32_t const first_read = c.layout.top_down ? 0 : HEIGHT - ROWS_READ;
        for (int run = 0; run < 2; ++run) {
            auto decoded = decode_image_bytes(file, "short.tga");
            ASSERT_TRUE(decoded) << decoded.error();
            size_t wrong = 0;
            for (uint32_t row = 0; row < HEIGHT; ++row) {
                bool const read = row >= first_read && row < first_read + ROWS_READ;
                for (size_t i = row * out_row; i < (row + 1) * out_row; ++i)
                    wrong += decoded->rgba[i] != (read ? whole_rgba[i] : 0);
            }
            EXPECT_EQ(wrong, 0u) << "run " << run;
        }
    }
}

// Regression: a file cut within its 18-byte header (stb reads the missing
// header bytes as zeros and decodes on) kept whatever its buffer held: the
// pixels of the picture decoded before it, from the large-buffer cache.
TEST(TgaDecode, AFileCutWithinItsHeaderIsTransparentBlack) {
    constexpr uint32_t WIDTH = 800, HEIGHT = 700;
    for (bool top_down : { false, true }) {
        SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
        Bytes const whole = encode_tga_layout({ TgaKind::TrueColour, WIDTH, HEIGHT, 32, false, top_down });
        ASSERT_TRUE(decode_image_bytes(whole, "whole.tga"));
        Bytes const cut(whole.begin(), whole.begin() + 17);
        auto decoded = decode_image_bytes(cut, "cut.tga");
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_EQ(decoded->rgba.size(), size_t(WIDTH) * HEIGHT * 4);
        EXPECT_EQ(size_t(std::count(decoded->rgba.begin(), decoded->rgba.end(), uint8_t(0))), decoded->rgba.size());
    }
}

}  // namespace
