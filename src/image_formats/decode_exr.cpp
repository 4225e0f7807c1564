// OpenEXR through the OpenEXR library, read from memory or from a file where
// the library seeks: the first layer with R, G and B (A optional),
// tone-mapped to RGBA8 a strip of rows at a time.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfThreading.h>
#include <Imath/half.h>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <thread>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

// Bounds a single side so that a forged header cannot make the reader build
// huge per-line tables before the pixel budget is checked.
constexpr int MAX_EXR_SIDE = 1 << 20;

// The bytes in memory, or the file when there is one, read where the
// library seeks (the library reads under its own lock).
class MemoryStream : public Imf::IStream {
public:
    explicit MemoryStream(Bytes bytes) : Imf::IStream("memory"), bytes_(bytes) {}
    explicit MemoryStream(ImageFile const& file) : Imf::IStream("memory"), file_(&file) {}

    bool read(char out[], int count) override {
        constexpr char const* END_OF_DATA = "unexpected end of OpenEXR data";
        if (count < 0 || position_ > size() || size() - position_ < static_cast<uint64_t>(count))
            throw Iex::InputExc(END_OF_DATA);
        std::span<uint8_t> const into(reinterpret_cast<uint8_t*>(out), static_cast<size_t>(count));
        if (!file_) std::memcpy(into.data(), bytes_.data() + position_, into.size());
        else if (file_->read_at(position_, into) != into.size()) throw Iex::InputExc(END_OF_DATA);
        position_ += static_cast<uint64_t>(count);
        return position_ < size();
    }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override { position_ = position; }

private:
    uint64_t size() const { return file_ ? file_->size : bytes_.size(); }

    Bytes bytes_;
    ImageFile const* file_ { nullptr };
    uint64_t position_ { 0 };
};

void configure_library_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        Imf::Header::setMaxImageSize(MAX_EXR_SIDE, MAX_EXR_SIDE);
        Imf::Header::setMaxTileSize(MAX_EXR_SIDE, MAX_EXR_SIDE);
        Imf::setGlobalThreadCount(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    });
}

// The channel-name prefix of the first layer holding R, G and B: the unnamed
// layer first, then named layers in order.
std::optional<std::string> find_rgb_layer(Imf::ChannelList const& channels) {
    auto has_rgb = [&](std::string const& prefix) {
        return channels.findChannel(prefix + "R") && channels.findChannel(prefix + "G") &&
               channels.findChannel(prefix + "B");
    };
    if (has_rgb("")) return std::string();
    std::set<std::string> layers;
    channels.layers(layers);
    for (auto const& layer : layers)
        if (has_rgb(layer + ".")) return layer + ".";
    return std::nullopt;
}

// Lines the library decompresses together: strips of a multiple of this
// stay aligned to its blocks, so no block is decompressed twice.
int lines_per_block(Imf::Header const& header) {
    if (header.hasTileDescription()) return std::max(1, int(header.tileDescription().ySize));
    switch (header.compression()) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION: return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION: return 32;
    case Imf::DWAB_COMPRESSION: return 256;
    default: return 1;
    }
}

// The tone map of every half value: colour channels and alpha, one byte each.
struct HalfTables {
    std::array<uint8_t, 65536> colour;
    std::array<uint8_t, 65536> alpha;
};

HalfTables const& half_tables() {
    static HalfTables const tables = [] {
        HalfTables t;
        Rgba8Image pixel { support::PixelBytes(4, 0), 1, 1 };
        for (uint32_t bits = 0; bits < 65536; ++bits) {
            Imath::half h;
            h.setBits(uint16_t(bits));
            float const sample[4] = { float(h), 0.0f, 0.0f, float(h) };
            tone_map_exr_pixel(pixel, 0, 0, sample);
            t.colour[bits] = pixel.rgba[0];
            t.alpha[bits] = pixel.rgba[3];
        }
        return t;
    }();
    return tables;
}

// Reads the layer a strip of rows at a time into a small buffer of samples
// and tone-maps each strip into the image: half samples through the tables,
// any other type as floats through tone_map_exr_pixel.
class StripReader {
public:
    StripReader(Imf::InputFile& file, Imath::Box2i const& window, std::string const& prefix, Rgba8Image& image)
        : file_(file), window_(window), prefix_(prefix), image_(image) {
        Imf::ChannelList const& channels = file.header().channels();
        all_half_ = true;
        for (char const* name : { "R", "G", "B", "A" })
            if (Imf::Channel const* channel = channels.findChannel(prefix + name))
                all_half_ = all_half_ && channel->type == Imf::HALF;
        int const threads = std::max(1, Imf::globalThreadCount());
        int64_t const block = lines_per_block(file.header());
        // Enough blocks for every thread, and at least 64 rows, but no more
        // whole blocks than fit in STRIP_BYTES (one block at least).
        int64_t const rows = block * std::max<int64_t>(threads * 2, (64 + block - 1) / block);
        uint64_t const row_bytes = std::max<uint64_t>(1, uint64_t(image.width) * 4 * sample_size());
        int64_t const fitting = std::max<int64_t>(1, int64_t(STRIP_BYTES / row_bytes / uint64_t(block))) * block;
        strip_rows_ = std::min(rows, fitting);
    }

    // The buffer of samples `read` uses, counted with the pixels.
    uint64_t strip_bytes() const { return uint64_t(image_.width) * strip_height() * 4 * sample_size(); }

    void read() {
        size_t const width = image_.width;
        size_t const sample_size = this->sample_size();
        size_t const rows = strip_height();
        std::vector<char> strip(width * rows * 4 * sample_size);
        for (uint32_t first = 0; first < image_.height; first += uint32_t(rows)) {
            uint32_t const last = std::min<uint32_t>(image_.height, first + uint32_t(rows)) - 1;
            Imath::Box2i const band({ window_.min.x, window_.min.y + int(first) },
                                    { window_.max.x, window_.min.y + int(last) });
            Imf::FrameBuffer frame_buffer;
            char const* names[] = { "R", "G", "B", "A" };
            for (size_t c = 0; c < 4; ++c)
                frame_buffer.insert(prefix_ + names[c],
                                    Imf::Slice::Make(all_half_ ? Imf::HALF : Imf::FLOAT, strip.data() + c * sample_size,
                                                     band, sample_size * 4, sample_size * 4 * width, 1, 1,
                                                     c == 3 ? 1.0 : 0.0));
            file_.setFrameBuffer(frame_buffer);
            file_.readPixels(band.min.y, band.max.y);
            size_t const count = width * (last - first + 1);
            if (all_half_) map_halves(reinterpret_cast<uint16_t const*>(strip.data()), count, first);
            else map_floats(reinterpret_cast<float const*>(strip.data()), first, last);
        }
    }

private:
    // A strip of samples of this many bytes is decompressed in one call.
    static constexpr uint64_t STRIP_BYTES = uint64_t(32) << 20;

    size_t sample_size() const { return all_half_ ? sizeof(uint16_t) : sizeof(float); }
    size_t strip_height() const { return std::min<size_t>(size_t(strip_rows_), image_.height); }

    void map_halves(uint16_t const* in, size_t count, uint32_t first_row) {
        HalfTables const& tables = half_tables();
        uint8_t* out = image_.rgba.data() + size_t(first_row) * image_.width * 4;
        for (size_t i = 0; i < count; ++i, in += 4, out += 4) {
            out[0] = tables.colour[in[0]];
            out[1] = tables.colour[in[1]];
            out[2] = tables.colour[in[2]];
            out[3] = tables.alpha[in[3]];
        }
    }

    void map_floats(float const* in, uint32_t first_row, uint32_t last_row) {
        for (uint32_t y = first_row; y <= last_row; ++y)
            for (uint32_t x = 0; x < image_.width; ++x, in += 4) {
                float const pixel[4] = { in[0], in[1], in[2], in[3] };
                tone_map_exr_pixel(image_, x, y, pixel);
            }
    }

    Imf::InputFile& file_;
    Imath::Box2i window_;
    std::string prefix_;
    Rgba8Image& image_;
    bool all_half_ { true };
    int64_t strip_rows_ { 64 };
};

Result<Rgba8Image> read_exr(MemoryStream& stream) {
    configure_library_once();
    Imf::InputFile file(stream, Imf::globalThreadCount());
    Imf::Header const& header = file.header();
    auto prefix = find_rgb_layer(header.channels());
    if (!prefix) return fail("no layer has the channels R, G and B");

    Imath::Box2i const window = header.dataWindow();
    int64_t width = int64_t(window.max.x) - window.min.x + 1;
    int64_t height = int64_t(window.max.y) - window.min.y + 1;
    if (width <= 0 || height <= 0) return fail("the data window is empty");
    Rgba8Image image { {}, uint32_t(width), uint32_t(height) };
    StripReader reader(file, window, *prefix, image);
    TRY(check_pixel_budget(uint64_t(width), uint64_t(height), 1, reader.strip_bytes()));
    image.rgba = TRY(allocate_rgba(uint64_t(width), uint64_t(height)));
    reader.read();
    return image;
}

Result<DecodedImage> decode_from(MemoryStream& stream, uint64_t byte_count) {
    Result<Rgba8Image> image = fail("");
    try {
        image = read_exr(stream);
    } catch (std::exception const& error) {
        image = fail(error.what());
    }
    if (!image) return fail(fmt::format("failed to decode OpenEXR: {}", image.error()));
    return DecodedImage::with_format_text(std::move(image->rgba), image->width, image->height, byte_count,
                                          "OpenEXR", "image/exr", "exr");
}

}  // namespace

Result<DecodedImage> decode_openexr(Bytes input) {
    MemoryStream stream(input);
    return decode_from(stream, input.size());
}

Result<DecodedImage> decode_openexr_file(ImageFile const& file) {
    MemoryStream stream(file);
    return decode_from(stream, file.size);
}

}  // namespace image_formats
