// Half-float OpenEXR: the program's decode beside the same library reading
// the whole image as halves and tone-mapping through a 64K lookup table.
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfThreading.h>
#include <array>
#include <cstring>
#include <thread>

#include "decode_bench_support.h"
#include "image_formats/decode_fixtures.h"

namespace {

using decode_bench::PictureSize;

// A photo as linear half floats (R, G, B, A), ZIP compressed as most tools write it.
std::vector<uint8_t> write_exr(benchmark::State const& state) {
    {
        PictureSize const size = decode_bench::size_of(state);
        fixtures::Bytes const photo = fixtures::photo_rgba(size.width, size.height);
        Imf::Header header(int(size.width), int(size.height));
        header.compression() = Imf::ZIP_COMPRESSION;
        std::vector<Imath::half> halves(photo.size());
        // Colour is scaled by 1.6 so that the brightest parts pass 1.0, as in a real HDR photo: a
        // byte of 255 becomes 1.6, and bytes from 160 up land above 1.0. Every fourth sample is
        // alpha and keeps its 0 to 1 range.
        for (size_t i = 0; i < photo.size(); ++i) halves[i] = Imath::half(photo[i] / 255.0f * (i % 4 == 3 ? 1.0f : 1.6f));
        char const* names[] = { "R", "G", "B", "A" };
        Imf::FrameBuffer buffer;
        for (int c = 0; c < 4; ++c) {
            header.channels().insert(names[c], Imf::Channel(Imf::HALF));
            // The samples are interleaved, so each channel starts c halves into the buffer and
            // steps 8 bytes (four 2-byte halves) to the next pixel. Blue, with c = 2, starts at
            // byte 4.
            buffer.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data() + c), 8, 8 * size_t(size.width)));
        }
        Imf::StdOSStream stream;
        {
            // The writer's destructor completes the file, so this inner block has to end before
            // the stream's text is taken.
            Imf::OutputFile out(stream, header, Imf::globalThreadCount());
            out.setFrameBuffer(buffer);
            out.writePixels(int(size.height));
        }
        std::string const text = stream.str();
        return std::vector<uint8_t>(text.begin(), text.end());
    }
}

std::vector<uint8_t> const& exr_file(benchmark::State const& state) { return decode_bench::file_for<1>(state, write_exr); }

// Lets the library read a file held in memory. It keeps a reference, not a copy, so the vector
// must outlive the stream.
class MemoryStream : public Imf::IStream {
public:
    explicit MemoryStream(std::vector<uint8_t> const& bytes) : Imf::IStream("memory"), bytes_(bytes) {}
    bool read(char out[], int count) override {
        std::memcpy(out, bytes_.data() + position_, size_t(count));
        position_ += uint64_t(count);
        // False tells the library that the last byte has now been read; it does not mean that the
        // read failed.
        return position_ < bytes_.size();
    }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override { position_ = position; }

private:
    std::vector<uint8_t> const& bytes_;
    uint64_t position_ { 0 };
};

void BM_ExrHalfDecode(benchmark::State& state) {
    decode_bench::decode_through_program(state, exr_file(state), "photo.exr");
}

// The anchor: halves for the whole image through the library's own threads,
// then one table look-up per sample.
void BM_ExrHalfAnchorLut(benchmark::State& state) {
    // Built once, on the first call, and before the timed loop, so the anchor's figures leave out
    // the cost of the tables. The first table serves red, green and blue, the second alpha. All
    // 65536 bit patterns have an entry, infinities and NaNs included, so any half can be used as
    // an index without a range check.
    static auto const tables = [] {
        std::array<std::array<uint8_t, 65536>, 2> t {};
        for (uint32_t bits = 0; bits < 65536; ++bits) {
            Imath::half h;
            h.setBits(uint16_t(bits));
            Rgba8Image pixel { support::PixelBytes(4, 0), 1, 1 };
            // One call fills both tables by passing the same value as red and as alpha. This
            // stands for the whole picture only while the tone mapping treats each channel by
            // itself and all three colours alike.
            float const sample[4] = { float(h), 0, 0, float(h) };
            tone_map_exr_pixel(pixel, 0, 0, sample);
            t[0][bits] = pixel.rgba[0], t[1][bits] = pixel.rgba[3];
        }
        return t;
    }();
    PictureSize const size = decode_bench::size_of(state);
    auto const& bytes = exr_file(state);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one. The
    // setting is global to the process and stays in force after this benchmark.
    Imf::setGlobalThreadCount(int(std::max(1u, std::thread::hardware_concurrency())));
    for (auto _ : state) {
        MemoryStream stream(bytes);
        Imf::InputFile file(stream, Imf::globalThreadCount());
        // The halves are kept as raw 16-bit patterns, which serve directly as table indices with
        // no conversion to float.
        std::vector<uint16_t> halves(size_t(size.width) * size.height * 4);
        Imf::FrameBuffer buffer;
        char const* names[] = { "R", "G", "B", "A" };
        for (int c = 0; c < 4; ++c)
            buffer.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data() + c), 8, 8 * size_t(size.width)));
        file.setFrameBuffer(buffer);
        // Both scan line numbers are inclusive, hence the minus one.
        file.readPixels(0, int(size.height) - 1);
        auto rgba = decode_bench::fresh_rgba(size);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = tables[0][halves[i]], rgba[i + 1] = tables[0][halves[i + 1]];
            rgba[i + 2] = tables[0][halves[i + 2]], rgba[i + 3] = tables[1][halves[i + 3]];
        }
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(size.width) * size.height);
}

// The library spreads work over threads, so wall time is reported; the main thread's CPU time
// would leave the workers out.
BENCHMARK(BM_ExrHalfDecode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExrHalfAnchorLut)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
