// BMP: the program's decode of the common depths beside a plain loop over
// the stored rows (the fastest a decoder can be: one pass, no second copy).

#include "decode_bench_support.h"
#include "image_formats/decode_fixtures.h"

namespace {

using decode_bench::PictureSize;

constexpr uint16_t DEPTHS[] = { 24, 32, 8 };

// Bottom-up files as most tools write them: 24-bit, 32-bit with alpha, or
// 8-bit with a 256-colour palette.
std::vector<uint8_t> const& bmp_file(benchmark::State const& state) {
    return decode_bench::file_for<2>(state, [](benchmark::State const& s) {
        PictureSize const size = decode_bench::size_of(s);
        fixtures::BmpLayout layout;
        layout.width = int32_t(size.width), layout.height = int32_t(size.height);
        layout.bits = DEPTHS[s.range(1)];
        if (layout.bits == 32) layout.masks = { 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000 };
        if (layout.bits == 8) layout.palette_entries = 256;
        return fixtures::encode_bmp_layout(layout);
    });
}

void BM_BmpDecode(benchmark::State& state) {
    state.SetLabel(std::to_string(DEPTHS[state.range(1)]) + "-bit");
    decode_bench::decode_through_program(state, bmp_file(state), "photo.bmp");
}

// The anchor: each stored row read once, straight into the RGBA buffer.
void BM_BmpAnchorLoop(benchmark::State& state) {
    uint16_t const bits = DEPTHS[state.range(1)];
    state.SetLabel(std::to_string(bits) + "-bit");
    PictureSize const size = decode_bench::size_of(state);
    auto const& bytes = bmp_file(state);
    for (auto _ : state) {
        uint32_t const offset = uint32_t(bytes[10]) | uint32_t(bytes[11]) << 8 | uint32_t(bytes[12]) << 16 | uint32_t(bytes[13]) << 24;
        uint8_t const* palette = bytes.data() + 14 + 40;
        size_t const stride = (size_t(size.width) * bits + 31) / 32 * 4;
        auto rgba = decode_bench::fresh_rgba(size);
        for (uint32_t row = 0; row < size.height; ++row) {
            uint8_t const* in = bytes.data() + offset + row * stride;
            uint8_t* out = rgba.data() + size_t(size.height - 1 - row) * size.width * 4;
            for (uint32_t x = 0; x < size.width; ++x, out += 4) {
                if (bits == 24) out[0] = in[x * 3 + 2], out[1] = in[x * 3 + 1], out[2] = in[x * 3], out[3] = 255;
                else if (bits == 32) out[0] = in[x * 4 + 2], out[1] = in[x * 4 + 1], out[2] = in[x * 4], out[3] = in[x * 4 + 3];
                else {
                    uint8_t const* colour = palette + size_t(in[x]) * 4;
                    out[0] = colour[2], out[1] = colour[1], out[2] = colour[0], out[3] = 255;
                }
            }
        }
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(size.width) * size.height);
}

BENCHMARK(BM_BmpDecode)->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpAnchorLoop)->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
