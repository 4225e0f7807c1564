// Decoding and preview resizing of photo-sized images, from memory.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include "image_formats/image_formats.h"

namespace {

constexpr int WIDTH = 4000;
constexpr int HEIGHT = 3000;

// Made on the first call and then shared by both encoders and the resize benchmark, as it takes
// 48,000,000 bytes.
std::vector<uint8_t> const& photo_rgba() {
    static std::vector<uint8_t> const pixels = [] {
        std::vector<uint8_t> rgba(size_t(WIDTH) * HEIGHT * 4);
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                uint8_t* p = rgba.data() + (size_t(y) * WIDTH + x) * 4;
                // The divisors keep both gradients within a byte: 3999 / 16 and 2999 / 12 both
                // give 249, so neither wraps. The XOR adds fine detail that keeps the picture from
                // compressing too easily.
                p[0] = uint8_t(x / 16), p[1] = uint8_t(y / 12), p[2] = uint8_t((x ^ y) & 0xFF), p[3] = 255;
            }
        return rgba;
    }();
    return pixels;
}

std::vector<uint8_t> encode_jpeg() {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null buffer and a size of 0, TurboJPEG allocates the output itself, so it must be
    // released with tjFree after the copy.
    tjCompress2(handle, photo_rgba().data(), WIDTH, WIDTH * 4, HEIGHT, TJPF_RGBA, &jpeg, &size, TJSAMP_420, 90, 0);
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

std::vector<uint8_t> encode_png() {
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = WIDTH;
    image.height = HEIGHT;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Without a buffer, this call only works out the size needed; the second one writes the file.
    // A row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, photo_rgba().data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, photo_rgba().data(), 0, nullptr);
    out.resize(size);
    return out;
}

void decode(benchmark::State& state, std::vector<uint8_t> const& bytes) {
    for (auto _ : state) {
        auto decoded = decode_image_bytes(bytes);
        if (!decoded) state.SkipWithError(decoded.error().c_str());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

void BM_DecodeJpeg(benchmark::State& state) {
    // Static because the benchmark function may be called several times while the iteration count
    // is being settled; the photo is encoded only once.
    static auto const jpeg = encode_jpeg();
    decode(state, jpeg);
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

void BM_DecodePng(benchmark::State& state) {
    static auto const png = encode_png();
    decode(state, png);
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);

void BM_ResizePreview(benchmark::State& state) {
    for (auto _ : state) {
        auto preview = resize_preview(WIDTH, HEIGHT, photo_rgba(), uint64_t(state.range(0)));
        benchmark::DoNotOptimize(preview);
    }
    // Counts source pixels, so the rates for both preview sizes share one base. iterations() comes
    // first to keep the product 64-bit: at 12,000,000 pixels each, 179 iterations would already
    // overflow an int.
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}
BENCHMARK(BM_ResizePreview)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
