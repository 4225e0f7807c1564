// The preview resize on photo-sized inputs, beside the floating-point filter
// it replaced (same inputs, same run: compare the two, not the absolute
// times, on a shared machine).
#include "image_formats/image_formats.h"
#include "image_formats/resize_reference.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

struct Source {
    uint32_t width, height;
    std::vector<uint8_t> rgba;
};

Source const& source(uint32_t width, uint32_t height) {
    static std::vector<std::unique_ptr<Source>> sources;
    for (auto const& s : sources)
        if (s->width == width && s->height == height) return *s;
    auto s = std::make_unique<Source>(Source { width, height, std::vector<uint8_t>(size_t(width) * height * 4) });
    std::mt19937 random(1);
    for (auto& v : s->rgba) v = uint8_t(random());
    sources.push_back(std::move(s));
    return *sources.back();
}

// Arguments: source width, source height, largest side.
void BM_ResizePreview(benchmark::State& state) {
    Source const& s = source(uint32_t(state.range(0)), uint32_t(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(resize_preview(s.width, s.height, s.rgba, uint64_t(state.range(2))));
    state.SetItemsProcessed(int64_t(state.iterations()) * s.width * s.height);
}

void BM_ResizeFloatReference(benchmark::State& state) {
    Source const& s = source(uint32_t(state.range(0)), uint32_t(state.range(1)));
    TargetSize const target = fit_within_side(s.width, s.height, uint64_t(state.range(2)));
    for (auto _ : state) benchmark::DoNotOptimize(resize_reference::reference_resample(s.rgba, s.width, s.height, target));
    state.SetItemsProcessed(int64_t(state.iterations()) * s.width * s.height);
}

void photo_sizes(benchmark::internal::Benchmark* b) {
    b->Args({ 2448, 1632, 2000 });   // 4 MP to the working preview
    b->Args({ 4240, 2832, 2000 });   // 12 MP
    b->Args({ 6000, 4000, 2000 });   // 24 MP
    b->Args({ 2000, 1333, 256 });    // working preview to the overview
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ResizePreview)->Apply(photo_sizes);
BENCHMARK(BM_ResizeFloatReference)->Apply(photo_sizes);

}  // namespace

namespace {

// A placement's overview preview brought down to the level a zoomed-out
// board draws it at, as the first draw of its texture does.
void BM_ResizeOverviewLevel(benchmark::State& state) {
    uint32_t const shift = uint32_t(state.range(0));
    std::vector<uint8_t> rgba(size_t(256) * 192 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 2654435761u >> 13);
    for (auto _ : state) {
        auto level = resize_exact(256, 192, rgba, { 256u >> shift, 192u >> shift });
        benchmark::DoNotOptimize(level);
    }
}
BENCHMARK(BM_ResizeOverviewLevel)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
