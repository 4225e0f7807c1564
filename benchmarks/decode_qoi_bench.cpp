// QOI: the program's decode beside the reference decoder's own qoi_decode.
#include <cstdlib>

#include "decode_bench_support.h"
#include "image_formats/decode_fixtures.h"

namespace {

using decode_bench::PictureSize;

std::vector<uint8_t> const& qoi_file(benchmark::State const& state) {
    return decode_bench::file_for<1>(state, [](benchmark::State const& s) {
        PictureSize const size = decode_bench::size_of(s);
        return fixtures::encode_qoi(fixtures::photo_rgba(size.width, size.height), size.width, size.height);
    });
}

void BM_QoiDecode(benchmark::State& state) { decode_bench::decode_through_program(state, qoi_file(state), "photo.qoi"); }

void BM_QoiAnchorLibrary(benchmark::State& state) {
    PictureSize const size = decode_bench::size_of(state);
    auto const& bytes = qoi_file(state);
    for (auto _ : state) {
        qoi_desc description {};
        // The 4 asks for RGBA output whatever channel count the file's header gives; that header
        // is returned in `description`. The decoder allocates the pixels itself with malloc, so
        // each iteration must free them, and both costs are part of the measured time.
        void* pixels = qoi_decode(bytes.data(), int(bytes.size()), &description, 4);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    // Counts pixels, not bytes, so the rate can be compared with the other formats. The cast makes
    // the product 64-bit.
    state.SetItemsProcessed(state.iterations() * int64_t(size.width) * size.height);
}

BENCHMARK(BM_QoiDecode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QoiAnchorLibrary)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
