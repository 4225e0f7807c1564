// OpenEXR through the OpenEXR library, read from memory: the first layer with
// R, G and B (A optional) as 32-bit floats, then the fixed tone map to RGBA8.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfThreading.h>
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

class MemoryStream : public Imf::IStream {
public:
    explicit MemoryStream(Bytes bytes) : Imf::IStream("memory"), bytes_(bytes) {}

    bool read(char out[], int count) override {
        if (count < 0 || position_ > bytes_.size() || bytes_.size() - position_ < static_cast<uint64_t>(count))
            throw Iex::InputExc("unexpected end of OpenEXR data");
        std::memcpy(out, bytes_.data() + position_, static_cast<size_t>(count));
        position_ += static_cast<uint64_t>(count);
        return position_ < bytes_.size();
    }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override { position_ = position; }

private:
    Bytes bytes_;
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

Result<Rgba8Image> read_exr(Bytes input) {
    configure_library_once();
    MemoryStream stream(input);
    Imf::InputFile file(stream, Imf::globalThreadCount());
    Imf::Header const& header = file.header();
    auto prefix = find_rgb_layer(header.channels());
    if (!prefix) return fail("no layer has the channels R, G and B");

    Imath::Box2i const window = header.dataWindow();
    int64_t width = int64_t(window.max.x) - window.min.x + 1;
    int64_t height = int64_t(window.max.y) - window.min.y + 1;
    if (width <= 0 || height <= 0) return fail("the data window is empty");
    // Four floats and four bytes per pixel.
    TRY(check_pixel_budget(uint64_t(width), uint64_t(height), 5));
    std::vector<float> samples(static_cast<size_t>(width * height) * 4);

    Imf::FrameBuffer frame_buffer;
    char const* names[] = { "R", "G", "B", "A" };
    for (int c = 0; c < 4; ++c) {
        frame_buffer.insert(*prefix + names[c],
                            Imf::Slice::Make(Imf::FLOAT, samples.data() + c, window, sizeof(float) * 4,
                                             sizeof(float) * 4 * size_t(width), 1, 1, c == 3 ? 1.0 : 0.0));
    }
    file.setFrameBuffer(frame_buffer);
    file.readPixels(window.min.y, window.max.y);

    auto rgba = TRY(allocate_rgba(uint64_t(width), uint64_t(height)));
    Rgba8Image image { std::move(rgba), uint32_t(width), uint32_t(height) };
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            float const* sample = samples.data() + (size_t(y) * image.width + x) * 4;
            float const pixel[4] = { sample[0], sample[1], sample[2], sample[3] };
            tone_map_exr_pixel(image, x, y, pixel);
        }
    return image;
}

}  // namespace

Result<DecodedImage> decode_openexr(Bytes input) {
    Result<Rgba8Image> image = fail("");
    try {
        image = read_exr(input);
    } catch (std::exception const& error) {
        image = fail(error.what());
    }
    if (!image) return fail(fmt::format("failed to decode OpenEXR: {}", image.error()));
    return DecodedImage::with_format_text(std::move(image->rgba), image->width, image->height, input.size(),
                                          "OpenEXR", "image/exr", "exr");
}

}  // namespace image_formats
