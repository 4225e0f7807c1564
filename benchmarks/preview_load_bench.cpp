// A worker's load of one stored overview preview, the job a board opening
// repeats for every placement, beside reading and decoding the same files
// with TurboJPEG alone.
#include "jobs/jobs.h"
#include "test_support/temp_library.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

// Times three ways of getting the pixels of a stored 256 × 192 overview preview: the worker's
// load_asset_preview, decode_image_file, and bare TurboJPEG calls. A single library of 256
// previews is built on first use and shared read-only by the three. Each fetches it before its
// timed loop, then steps through the files with a counter that wraps at the end, so consecutive
// iterations read different files.
constexpr int ASSETS = 256;
constexpr uint32_t SIDE = 256;
constexpr uint32_t HEIGHT = 192;

// items[k] and previews[k] both belong to asset k + 1, since each pass of the constructor's loop
// appends to both. Keep them in step, or the benchmarks stop reading the same files.
struct PreviewLibrary : test_support::TempLibrary {
    std::vector<BoardItemWithAsset> items;
    std::vector<std::filesystem::path> previews;

    PreviewLibrary() {
        for (int i = 1; i <= ASSETS; ++i) {
            std::vector<uint8_t> rgba(size_t(SIDE) * HEIGHT * 4);
            for (uint32_t y = 0; y < HEIGHT; ++y)
                for (uint32_t x = 0; x < SIDE; ++x) {
                    uint8_t* p = &rgba[(size_t(y) * SIDE + x) * 4];
                    // Unsigned arithmetic wraps harmlessly here, and i changes the pattern from
                    // asset to asset. For i = 1 at x = 0, y = 0, v is 31 ^ 1 = 30, which gives the
                    // pixel 30, 3, 5, 255.
                    uint32_t const v = (x * 7 + y * 13 + uint32_t(i) * 31) ^ (x * y + uint32_t(i));
                    p[0] = uint8_t(v), p[1] = uint8_t(v >> 3), p[2] = uint8_t(i * 5 + int(y)), p[3] = 255;
                }
            auto written = storage.write_asset_preview(i, SIDE, PreviewTier::Overview, rgba, SIDE, HEIGHT);
            // This runs while a static is being initialised, with no benchmark state to report to,
            // so a failed write ends the program.
            if (!written) {
                std::cerr << written.error() << "\n";
                std::abort();
            }
            previews.push_back(*written);
            BoardItemWithAsset item;
            item.item.id = i;
            item.item.asset_id = i;
            item.item.scale = 0.3f;
            item.asset.id = i;
            // The fixture never creates this file, so a Loaded result cannot come from decoding
            // the original.
            item.asset.original_path = storage.originals_dir / "missing.jpg";
            item.asset.filename = "photo.jpg";
            item.asset.mime_type = "image/jpeg";
            // Same shape as the preview: 640 × 0.4 = 256 and 480 × 0.4 = 192.
            item.asset.width = 640;
            item.asset.height = 480;
            items.push_back(item);
        }
    }
};

PreviewLibrary const& library() {
    static PreviewLibrary const made;
    return made;
}

void BM_LoadOverviewPreview(benchmark::State& state) {
    auto const& lib = library();
    size_t next = 0;
    for (auto _ : state) {
        auto result = load_asset_preview(lib.storage, 1, std::nullopt, lib.items[next++ % lib.items.size()], 16384,
                                         2048, PreviewTier::Overview, std::nullopt, nullptr);
        // A result of another kind marks the run as failed, so the time of an unsuccessful load is
        // not reported as a measurement.
        if (!std::holds_alternative<ImportResult::Loaded>(result.kind)) state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_LoadOverviewPreview)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DecodeOverviewFile(benchmark::State& state) {
    auto const& lib = library();
    size_t next = 0;
    for (auto _ : state) {
        auto decoded = decode_image_file(lib.previews[next++ % lib.previews.size()]);
        if (!decoded) state.SkipWithError(decoded.error().c_str());
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeOverviewFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The anchor: the file read whole and decoded by TurboJPEG into a buffer
// that is reused.
void BM_TurboJpegOverviewFile(benchmark::State& state) {
    // The decompressor and both buffers outlive the iterations. The vectors keep their capacity,
    // so once they have grown to the largest file and image, later passes reuse that memory.
    auto const& lib = library();
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> rgba;
    size_t next = 0;
    for (auto _ : state) {
        std::ifstream in(lib.previews[next++ % lib.previews.size()], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        // The header has to be read first, because its dimensions size the output buffer that
        // tjDecompress2 fills. A 256 × 192 preview needs 196,608 bytes.
        tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace);
        rgba.resize(size_t(width) * size_t(height) * 4);
        tjDecompress2(handle, bytes.data(), bytes.size(), rgba.data(), width, width * 4, height, TJPF_RGBA, 0);
        benchmark::DoNotOptimize(rgba.data());
    }
    tjDestroy(handle);
}
BENCHMARK(BM_TurboJpegOverviewFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
