// GIF: the program's decode of a still picture beside giflib reading the same
// lines into one RGBA buffer through the palette, with no copies.
#include <cstring>

#include "decode_bench_support.h"
#include "image_formats/decode_fixtures.h"

namespace {

using decode_bench::PictureSize;

// One frame covers the whole canvas and has no transparent colour, so the anchor can turn each
// index into an opaque pixel and ignore frame offsets and extension data.
std::vector<uint8_t> const& gif_file(benchmark::State const& state) {
    return decode_bench::file_for<1>(state, [](benchmark::State const& s) {
        PictureSize const size = decode_bench::size_of(s);
        int const w = int(size.width), h = int(size.height);
        return fixtures::encode_gif(w, h, fixtures::gif_palette(),
                                    { { fixtures::gif_indices(w, h, 1), 0, 0, w, h, 0, DISPOSAL_UNSPECIFIED,
                                        NO_TRANSPARENT_COLOR, false } });
    });
}

// The read position that giflib hands back to the callback through UserData. It must stay alive
// until the file is closed.
struct Reader {
    std::vector<uint8_t> const* bytes;
    size_t at { 0 };
};

int read_bytes(GifFileType* gif, GifByteType* out, int count) {
    auto* reader = static_cast<Reader*>(gif->UserData);
    // Near the end fewer bytes are left than asked for: with 10 left and 255 wanted, 10 are copied
    // and returned. As `at` never passes the size, the subtraction cannot wrap.
    size_t const n = std::min(size_t(count), reader->bytes->size() - reader->at);
    std::memcpy(out, reader->bytes->data() + reader->at, n);
    reader->at += n;
    return int(n);
}

void BM_GifDecode(benchmark::State& state) { decode_bench::decode_through_program(state, gif_file(state), "photo.gif"); }

void BM_GifDecodeFile(benchmark::State& state) {
    decode_bench::decode_file_through_program(state, gif_file(state), "photo.gif");
}

void BM_GifAnchorLibrary(benchmark::State& state) {
    PictureSize const size = decode_bench::size_of(state);
    auto const& bytes = gif_file(state);
    for (auto _ : state) {
        Reader reader { &bytes };
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, read_bytes, &error);
        auto rgba = decode_bench::fresh_rgba(size);
        std::vector<GifPixelType> line(size.width);
        GifRecordType record;
        // Records come in file order, and each must be consumed in full before the next type is
        // asked for. The loop ends at the terminator or at the first failed read.
        while (DGifGetRecordType(gif, &record) == GIF_OK && record != TERMINATE_RECORD_TYPE) {
            if (record == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                // An extension is a chain of sub-blocks; giflib sets `block` to null at the end of
                // the chain. Its contents are not used, but skipping the reads would leave the
                // file position in the middle of the record.
                DGifGetExtension(gif, &code, &block);
                while (block) DGifGetExtensionNext(gif, &block);
            } else if (record == IMAGE_DESC_RECORD_TYPE) {
                // This has to come before the first DGifGetLine, since it reads the frame's size
                // and prepares the decompressor.
                DGifGetImageDesc(gif);
                // The colours come from the screen's palette, so the loop relies on the file
                // having one and on the frame bringing none of its own.
                GifColorType const* colours = gif->SColorMap->Colors;
                for (uint32_t y = 0; y < size.height; ++y) {
                    DGifGetLine(gif, line.data(), int(size.width));
                    uint8_t* out = rgba.data() + size_t(y) * size.width * 4;
                    for (uint32_t x = 0; x < size.width; ++x, out += 4) {
                        GifColorType const& c = colours[line[x]];
                        out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
                    }
                }
            }
        }
        DGifCloseFile(gif, nullptr);
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(size.width) * size.height);
}

// A still GIF may hold at most 50,000,000 bytes of pixels, so 24 MP is out of reach.
BENCHMARK(BM_GifDecode)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GifDecodeFile)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GifAnchorLibrary)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
