// JPEG XL: the program's decode beside libjxl decoding with its own thread
// runner over every core, straight into an RGBA buffer.
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include "decode_bench_support.h"
#include "image_formats/decode_fixtures.h"

namespace {

using decode_bench::PictureSize;

// A lossy photo (distance 1, the encoder's default quality), or a lossless one.
std::vector<uint8_t> const& jxl_file(benchmark::State const& state) {
    // The second benchmark argument picks the distance: 1 gives 0.0, which is lossless, and 0
    // gives 1.0.
    return decode_bench::file_for<2>(state, [](benchmark::State const& s) {
        PictureSize const size = decode_bench::size_of(s);
        return fixtures::encode_jxl(fixtures::photo_rgba(size.width, size.height), size.width, size.height,
                                    s.range(1) ? 0.0f : 1.0f);
    });
}

// Reads the same argument as jxl_file, so the two must change together or the labels will name the
// wrong kind of file.
char const* label(benchmark::State const& state) { return state.range(1) ? "lossless" : "lossy"; }

void BM_JxlDecode(benchmark::State& state) {
    state.SetLabel(label(state));
    decode_bench::decode_through_program(state, jxl_file(state), "photo.jxl");
}

void BM_JxlAnchorRunner(benchmark::State& state) {
    state.SetLabel(label(state));
    PictureSize const size = decode_bench::size_of(state);
    auto const& bytes = jxl_file(state);
    for (auto _ : state) {
        // Runner and decoder are made anew in each iteration, so starting the threads is part of
        // the measured time. The runner must outlive the decoder that uses it, which is why it is
        // destroyed last.
        void* runner = JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
        JxlDecoder* decoder = JxlDecoderCreate(nullptr);
        JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner, runner);
        // Only the finished image is subscribed to, so the loop below need not handle events for
        // the header or the colour profile.
        JxlDecoderSubscribeEvents(decoder, JXL_DEC_FULL_IMAGE);
        JxlDecoderSetInput(decoder, bytes.data(), bytes.size());
        // Tells the decoder that no more bytes will follow the ones just set.
        JxlDecoderCloseInput(decoder);
        // Four 8-bit channels with an alignment of 0, so rows are packed without padding, as the
        // RGBA buffer expects.
        JxlPixelFormat const format { 4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
        auto rgba = decode_bench::fresh_rgba(size);
        for (;;) {
            // A good file takes two rounds: the first stops to ask for the output buffer, the
            // second fills it and reports the full image. Any other status marks the run as
            // failed. The breaks leave only this inner loop, so the decoder and runner are still
            // destroyed.
            JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
            if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                JxlDecoderSetImageOutBuffer(decoder, &format, rgba.data(), rgba.size());
            } else if (status == JXL_DEC_FULL_IMAGE) {
                break;
            } else {
                state.SkipWithError("libjxl failed");
                break;
            }
        }
        JxlDecoderDestroy(decoder);
        JxlThreadParallelRunnerDestroy(runner);
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(size.width) * size.height);
}

// Both picture sizes are timed lossy, but lossless only at size 0.
BENCHMARK(BM_JxlDecode)->Args({ 0, 0 })->Args({ 1, 0 })->Args({ 0, 1 })->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JxlAnchorRunner)->Args({ 0, 0 })->Args({ 1, 0 })->Args({ 0, 1 })->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
