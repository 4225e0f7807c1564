// Run-length encoded BMP (RLE8 and RLE4), laid out byte by byte: the escapes,
// both row orders, and broken streams, which are refused with a reason.
#include <gtest/gtest.h>

#include <optional>

#include "encoders.h"
#include "image_formats/image_formats.h"

namespace {

using fixtures::Bytes;
using fixtures::RLE_PALETTE;
using RleBitmap = fixtures::RleBmp;

Bytes bmp_file(RleBitmap const& bitmap) {
    // Both tests build their files here, so they differ only in the fields a bitmap sets.
    return fixtures::encode_rle_bmp(bitmap);
}

// Rows top to bottom joined by "/", each pixel its palette index, "." where
// nothing was drawn; or the error.
std::string picture(Result<DecodedImage> const& decoded) {
    // Returning the error text in place of pixels lets callers compare one string whether the
    // decode succeeded or failed.
    if (!decoded) return decoded.error();
    std::string out;
    for (uint32_t y = 0; y < decoded->height; ++y) {
        // The separator goes before each row except the first, so a picture of one row has no
        // slash.
        if (y) out += '/';
        for (uint32_t x = 0; x < decoded->width; ++x) {
            // Widening y first keeps the offset from wrapping in 32 bits. With a width of 4, pixel
            // x=1, y=2 starts at byte (2 * 4 + 1) * 4 = 36.
            uint8_t const* p = decoded->rgba.data() + (size_t(y) * decoded->width + x) * 4;
            // The question mark survives for a partly transparent pixel or an opaque one of no
            // palette colour, so a wrong colour shows up as a mismatch.
            char c = '?';
            // Alpha alone decides that a pixel was not drawn; whatever colour it holds is ignored.
            if (p[3] == 0) c = '.';
            // A match needs full alpha, so it can't overwrite the dot. The loop doesn't stop at a
            // match: if two of the four entries shared a colour, the higher index would be
            // reported.
            for (int i = 0; i < 4; ++i)
                if (p[3] == 255 && p[0] == RLE_PALETTE[i][0] && p[1] == RLE_PALETTE[i][1] && p[2] == RLE_PALETTE[i][2]) c = char('0' + i);
            out += c;
        }
    }
    return out;
}

// Pairs are a count and an index; a count of zero starts an escape. In the delta case, 1,1 draws
// index 1 at the bottom left, 0,2,2,1 moves from x=1 two right and one row up, and 1,2 draws index
// 2 at x=3, giving "..../...2/1...". A run may spill into the padding that fills a row to 32 bits:
// at width 2 an RLE8 run of 4 is clipped to "11" and one of 5 is refused; at width 3 the RLE4
// bounds are 8 and 9.
TEST(RunLengthBmp, DecodesEveryEscapeAndRefusesBrokenStreams) {
    struct Case {
        char const* name;
        // Fields a case leaves out keep their defaults, and expected pictures depend on them: the
        // first case sets only data and expects 4 x 3 pixels. Designated initialisers must follow
        // the member order of the struct.
        RleBitmap bitmap;
        // Holds the picture for a stream that decodes, or the reason without its common prefix for
        // one that is refused. An empty string accepts any reason.
        std::string expected;
    } const cases[] = {
        { "runs and row ends, bottom-up", { .data = { 4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1 } }, "3333/2222/1111" },
        { "top-down", { .height = -3, .data = { 4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1 } }, "1111/2222/3333" },
        { "literal padded to 16 bits", { .width = 3, .height = 2, .data = { 0, 3, 1, 2, 3, 0, 0, 0, 3, 2, 0, 1 } },
          "222/123" },
        { "delta skips pixels and rows", { .data = { 1, 1, 0, 2, 2, 1, 1, 2, 0, 1 } }, "..../...2/1..." },
        { "early end of bitmap", { .width = 2, .height = 2, .data = { 2, 1, 0, 1 } }, "../11" },
        { "stream ends after its last row", { .width = 1, .height = 1, .data = { 1, 2, 0, 0 } }, "2" },
        { "delta to the very end", { .width = 2, .height = 2, .data = { 0, 2, 2, 2, 0, 1 } }, "../.." },
        { "rle4 run alternates nibbles", { .width = 5, .height = 1, .bits = 4, .compression = 2, .data = { 5, 0x12, 0, 1 } },
          "12121" },
        { "rle4 literal", { .width = 5, .height = 1, .bits = 4, .compression = 2,
                            .data = { 0, 5, 0x12, 0x30, 0x10, 0, 0, 1 } },
          "12301" },
        { "rle4 top-down with delta", { .width = 3, .height = -2, .bits = 4, .compression = 2,
                                        .data = { 0, 2, 1, 1, 2, 0x33, 0, 1 } },
          ".../.33" },
        { "whole palette by default", { .width = 1, .height = 1, .colors_used = 0, .data = { 1, 3, 0, 1 } }, "3" },
        // Broken streams.
        { "run into the row padding", { .width = 2, .height = 1, .data = { 4, 1, 0, 1 } }, "11" },
        { "rle4 run into the row padding", { .width = 3, .height = 1, .bits = 4, .compression = 2, .data = { 8, 0x12, 0, 1 } },
          "121" },
        { "run overruns its row", { .width = 2, .data = { 5, 1, 0, 1 } }, "RLE run overruns its row" },
        { "literal overruns its row", { .width = 2, .data = { 0, 5, 1, 1, 1, 1, 1, 0, 0, 1 } }, "RLE run overruns its row" },
        { "rle4 run overruns its row", { .width = 3, .bits = 4, .compression = 2, .data = { 9, 0x12, 0, 1 } },
          "RLE run overruns its row" },
        { "delta right of the row", { .width = 2, .height = 2, .data = { 0, 2, 5, 0, 0, 1 } },
          "RLE delta moves outside the image" },
        { "delta below the image", { .width = 2, .height = 2, .data = { 0, 2, 0, 3, 0, 1 } },
          "RLE delta moves outside the image" },
        { "run after the last row", { .width = 1, .height = 1, .data = { 1, 1, 0, 0, 1, 1 } },
          "RLE data continues past the last row" },
        { "row end after the last row", { .width = 1, .height = 1, .data = { 0, 0, 0, 0, 0, 1 } },
          "RLE data continues past the last row" },
        { "empty stream", { .data = {} }, "truncated RLE data" },
        { "half a pair", { .data = { 1 } }, "truncated RLE data" },
        { "truncated delta", { .data = { 0, 2, 1 } }, "truncated RLE data" },
        { "truncated literal", { .data = { 0, 4, 1, 2 } }, "truncated RLE data" },
        { "literal without its padding", { .width = 3, .height = 1, .data = { 0, 3, 1, 2, 3 } }, "truncated RLE data" },
        { "rle4 literal without its padding", { .width = 3, .height = 1, .bits = 4, .compression = 2,
                                                .data = { 0, 3, 0x12, 0x30 } },
          "truncated RLE data" },
        { "stream stops before its last row", { .width = 1, .height = 2, .data = { 1, 1, 0, 0 } }, "truncated RLE data" },
        { "data size cuts the stream", { .width = 1, .height = 1, .data = { 1, 1, 0, 1 }, .data_size = 2 },
          "truncated RLE data" },
        { "index outside the palette", { .data = { 1, 7, 0, 1 } }, "RLE pixel outside its palette" },
        { "rle4 index outside the palette", { .width = 2, .height = 1, .bits = 4, .compression = 2, .data = { 2, 0x1F, 0, 1 } },
          "RLE pixel outside its palette" },
        { "rle8 with four bits", { .bits = 4, .data = { 0, 1 } }, "RLE8 compression needs 8 bits per pixel, not 4" },
        { "rle4 with eight bits", { .compression = 2, .data = { 0, 1 } }, "RLE4 compression needs 4 bits per pixel, not 8" },
        { "palette larger than the depth allows", { .bits = 4, .compression = 2, .colors_used = 17, .data = { 0, 1 } },
          "invalid bitmap palette size" },
        { "palette past the end of the file", { .colors_used = 200, .data = { 0, 1 }, .palette_written = 4 },
          "truncated bitmap palette" },
        { "pixel data past the end", { .data = { 0, 1 }, .pixel_offset = 5000 }, "bitmap pixel data lies outside the file" },
        { "pixel data inside the palette", { .data = { 0, 1 }, .pixel_offset = 60 }, "bitmap pixel data lies outside the file" },
        { "zero width", { .width = 0, .data = { 0, 1 } }, "invalid bitmap size" },
        { "zero height", { .height = 0, .data = { 0, 1 } }, "invalid bitmap size" },
        { "height of INT32_MIN", { .height = INT32_MIN, .data = { 0, 1 } }, "invalid bitmap size" },
        { "beyond the pixel limit", { .width = 1 << 30, .height = 1 << 30, .data = { 0, 1 } }, "" },
    };
    for (auto const& c : cases) {
        Bytes const file = bmp_file(c.bitmap);
        auto decoded = decode_image_bytes(file, "image.bmp");
        // Taken before the outcome is known, since both branches below compare it.
        std::string const result = picture(decoded);
        if (!decoded) {
            // A case meant to decode but refused also fails below, because its picture never
            // equals an error text.
            EXPECT_TRUE(result.starts_with("failed to decode BMP: ")) << c.name << ": " << result;
            // Only the case beyond the pixel limit leaves this empty: 2^30 x 2^30 pixels must be
            // refused as a BMP, but the wording is left open.
            if (!c.expected.empty()) {
                EXPECT_EQ(result, "failed to decode BMP: " + c.expected) << c.name;
            }
        } else {
            EXPECT_EQ(decoded->format_name, "BMP") << c.name;
            // Also catches a stream that should have been refused, as its pixels are then compared
            // with the expected reason or with the empty string.
            EXPECT_EQ(result, c.expected) << c.name;
        }
    }
}

// Every cut of a valid stream, short of its end-of-bitmap mark, is refused
// as truncated.
TEST(RunLengthBmp, EveryCutOfAStreamIsRefused) {
    // Each stream holds a run, a literal, a row end, a delta and the end mark, so cuts fall inside
    // each kind. The first draws 1,1 then 1,2,3 to fill five pixels, ends the row, skips one pixel
    // and draws two more. Keep fewer row ends than rows: a stream that has ended its last row is
    // accepted without the mark, and a cut there would decode.
    struct Stream {
        uint16_t bits;
        uint32_t compression;
        Bytes data;
    } const streams[] = {
        { 8, 1, { 2, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 2, 2, 0, 1 } },
        { 4, 2, { 2, 0x12, 0, 3, 0x12, 0x30, 0, 0, 0, 2, 1, 0, 1, 3, 0, 1 } },
    };
    for (auto const& stream : streams) {
        RleBitmap bitmap { .width = 5, .height = 3, .bits = stream.bits, .compression = stream.compression,
                           .data = stream.data };
        // The whole stream has to decode first, or the refusals below could come from some other
        // fault in it.
        EXPECT_TRUE(decode_image_bytes(bmp_file(bitmap), "full.bmp")) << stream.bits;
        // Runs from an empty stream to one lacking just its last byte, which leaves half of the
        // end mark.
        for (size_t cut = 0; cut < stream.data.size(); ++cut) {
            bitmap.data = Bytes(stream.data.begin(), stream.data.begin() + std::ptrdiff_t(cut));
            Bytes const file = bmp_file(bitmap);
            auto decoded = decode_image_bytes(file, "cut.bmp");
            // The exact text is compared, so a cut that decodes, or is refused for another reason,
            // fails too.
            EXPECT_EQ(picture(decoded), "failed to decode BMP: truncated RLE data") << stream.bits << " cut at " << cut;
        }
    }
}

}  // namespace
