// TGA: the program's decode beside stb_image's own loader, the library it
// decodes with.
#include <cstdlib>

#include "decode_bench_support.h"
#include "image_formats/decode_fixtures.h"

#include "image_formats/stb_tga_reference.h"

namespace {

using decode_bench::PictureSize;

// An uncompressed 32-bit TGA, rows bottom to top, as screen-capture tools
// write it.
std::vector<uint8_t> const& tga_file(benchmark::State const& state) {
    return decode_bench::file_for<1>(state, [](benchmark::State const& s) {
        PictureSize const size = decode_bench::size_of(s);
        auto const rgba = fixtures::photo_rgba(size.width, size.height);
        // Width and height are stored as 16 bits, low byte first: a width of 6000 (0x1770) becomes
        // 0x70, 0x17. Sides above 65535 would not fit.
        std::vector<uint8_t> out { 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   uint8_t(size.width), uint8_t(size.width >> 8),
                                   uint8_t(size.height), uint8_t(size.height >> 8), 32, 8 };
        // Each pixel takes four bytes here as in the source, so this is the exact final size and
        // the inserts below never reallocate.
        out.reserve(out.size() + rgba.size());
        // Testing before the decrement lets an unsigned counter run from height - 1 down to 0
        // without wrapping, and a height of 0 writes no rows.
        for (uint32_t y = size.height; y-- > 0;)
            for (uint32_t x = 0; x < size.width; ++x) {
                uint8_t const* p = &rgba[(std::size_t(y) * size.width + x) * 4];
                // TGA stores blue first, so red and blue trade places.
                out.insert(out.end(), { p[2], p[1], p[0], p[3] });
            }
        return out;
    });
}

void BM_TgaDecode(benchmark::State& state) { decode_bench::decode_through_program(state, tga_file(state), "photo.tga"); }

void BM_TgaDecodeFile(benchmark::State& state) {
    decode_bench::decode_file_through_program(state, tga_file(state), "photo.tga");
}

void BM_TgaAnchorLibrary(benchmark::State& state) {
    PictureSize const size = decode_bench::size_of(state);
    auto const& bytes = tga_file(state);
    for (auto _ : state) {
        int width = 0, height = 0, channels = 0;
        // The last argument forces four channels out, while `channels` still reports what the file
        // holds. The loader allocates the result, so it goes back through stbi_image_free.
        stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(size.width) * size.height);
}

BENCHMARK(BM_TgaDecode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TgaDecodeFile)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TgaAnchorLibrary)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
