// The import of a large JPEG: the reduced decode a preview needs against
// the full decode, and the whole file import into a real library.
#include "jobs/jobs.h"
#include "test_support/temp_library.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <fstream>

namespace {

// Times decoding and importing one synthetic 4000 × 3000 JPEG, which is encoded into a temporary
// folder on first use and then shared through a function-local static. Two benchmarks decode that
// same file, one in full and one with a limit of 2000, so their times can be set against each
// other. The third sends it through import_image_file into a temporary library that lasts for the
// whole run.
struct LargeJpeg {
    test_support::TempDir dir;
    std::filesystem::path path = dir.path() / "large.jpg";

    LargeJpeg() {
        constexpr int WIDTH = 4000, HEIGHT = 3000;
        std::vector<uint8_t> rgb(size_t(WIDTH) * HEIGHT * 3);
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                uint8_t* p = rgb.data() + (size_t(y) * WIDTH + x) * 3;
                // Red stays within 28 to 228 and green within 38 to 218, so neither cast to a byte
                // wraps.
                p[0] = uint8_t(128 + 100 * std::sin(x / 190.0) * std::cos(y / 230.0));
                p[1] = uint8_t(128 + 90 * std::sin((x + y) / 300.0));
                p[2] = uint8_t((x ^ y) & 0x3F);
            }
        tjhandle encoder = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // Pitch 0 means tightly packed rows. The null output pointer makes TurboJPEG allocate the
        // buffer, which is why tjFree has to release it.
        tjCompress2(encoder, rgb.data(), WIDTH, 0, HEIGHT, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a decoder opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(jpeg), std::streamsize(size));
        tjFree(jpeg);
        tjDestroy(encoder);
    }
};

LargeJpeg& large_jpeg() {
    static LargeJpeg jpeg;
    return jpeg;
}

void BM_DecodeFull(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decode_image_file(large_jpeg().path));
}
BENCHMARK(BM_DecodeFull)->Unit(benchmark::kMillisecond);

void BM_DecodeForWorkingPreview(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decode_image_file_for_preview(large_jpeg().path, 2000));
}
BENCHMARK(BM_DecodeForWorkingPreview)->Unit(benchmark::kMillisecond);

void BM_FileImport(benchmark::State& state) {
    test_support::TempLibrary library;
    for (auto _ : state) {
        ImportTarget target;
        target.board_id = 1;
        target.visible_rect = { -480, -320, 480, 320 };
        auto loaded = import_image_file(library.storage, target, large_jpeg().path, nullptr);
        if (!loaded) state.SkipWithError(loaded.error().c_str());
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_FileImport)->Unit(benchmark::kMillisecond);

}  // namespace
