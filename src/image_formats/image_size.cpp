// Image sizes read from file headers, for the cards that stand in for an
// image until it is decoded. The format is found as a decode finds it, and
// each format's reader takes only the bytes its header needs, wherever they
// lie: a JPEG's frame header may come after megabytes of metadata, a TIFF's
// first directory and an icon's chosen entry may sit at the end of the file.
// Every read is bounded, so a hostile header costs at most a few syscalls
// per segment walked and never a large buffer.
#include <fmt/format.h>
#include <jxl/decode.h>
#include <webp/decode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_formats/decoders.h"
#include "image_formats/text_reading.h"
#include "support/file_descriptor.h"
#include "support/regular_file.h"

namespace image_formats {

namespace {

// Every fixed-place header we read lies within this head of the file.
constexpr size_t HEAD_BYTES = 65536;
// How many JPEG segments, OpenEXR attributes or TIFF directory entries are
// looked at before the header counts as unreadable.
constexpr int MAX_SEGMENTS = 4096;
// A JPEG XL container may put metadata boxes before the codestream.
constexpr uint64_t MAX_JPEG_XL_BYTES = 16u << 20;

uint16_t read_be16(uint8_t const* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A regular file opened for header reads: its head in memory, the rest read
// where asked.
class HeaderFile {
public:
    static Result<HeaderFile> open(std::filesystem::path const& path) {
        auto fd = support::open_regular_file(path);
        if (!fd) return fail(fmt::format("failed to open image: {}", fd.error()));
        struct stat info {};
        if (::fstat((*fd)->get(), &info) != 0) return fail(fmt::format("failed to open image: {}", std::strerror(errno)));
        HeaderFile file(std::move(*fd), uint64_t(info.st_size));
        file.head_ = TRY(file.read_at(0, HEAD_BYTES));
        return file;
    }

    Bytes head() const { return head_; }
    uint64_t size() const { return size_; }

    // Up to `length` bytes from `offset`; fewer at the end of the file.
    Result<std::vector<uint8_t>> read_at(uint64_t offset, size_t length) const {
        // Offsets come from the file: `offset + length` may pass 2^64 and
        // wrap into the head, so the two are compared apart.
        if (offset <= head_.size() && length <= head_.size() - offset)
            return std::vector<uint8_t>(head_.begin() + long(offset), head_.begin() + long(offset + length));
        std::vector<uint8_t> bytes(offset >= size_ ? 0 : size_t(std::min<uint64_t>(length, size_ - offset)));
        size_t filled = 0;
        while (filled < bytes.size()) {
            ssize_t const got = ::pread(fd_->get(), bytes.data() + filled, bytes.size() - filled, off_t(offset + filled));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(fmt::format("failed to read image header: {}", std::strerror(errno)));
            if (got == 0) break;
            filled += size_t(got);
        }
        bytes.resize(filled);
        return bytes;
    }

    // Exactly `length` bytes from `offset`, or the error of a file cut short.
    Result<std::vector<uint8_t>> read_exact(uint64_t offset, size_t length, std::string_view format) const {
        auto bytes = TRY(read_at(offset, length));
        if (bytes.size() < length) return fail(fmt::format("truncated {} header", format));
        return bytes;
    }

private:
    HeaderFile(std::unique_ptr<support::FileDescriptor> fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}

    std::unique_ptr<support::FileDescriptor> fd_;
    uint64_t size_ { 0 };
    std::vector<uint8_t> head_;
};

Result<PixelSize> png_size(Bytes head) {
    if (head.size() < 24 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return fail("truncated PNG header");
    return PixelSize { read_be32(head.data() + 16), read_be32(head.data() + 20) };
}

// Walks the segments up to the first frame header, skipping metadata of any
// length without reading it.
Result<PixelSize> jpeg_size(HeaderFile const& file) {
    uint64_t at = 2;
    for (int segment = 0; segment < MAX_SEGMENTS; ++segment) {
        auto const marker = TRY(file.read_exact(at, 2, "JPEG"));
        if (marker[0] != 0xFF) return fail("invalid JPEG marker");
        if (marker[1] == 0xFF) {   // a fill byte before the marker
            ++at;
            continue;
        }
        uint8_t const code = marker[1];
        at += 2;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;   // markers without a segment
        if (code == 0xD9 || code == 0xDA) return fail("JPEG has no frame header before its scan");
        auto const length_bytes = TRY(file.read_exact(at, 2, "JPEG"));
        uint16_t const length = read_be16(length_bytes.data());
        if (length < 2) return fail("invalid JPEG segment length");
        bool const frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            auto const header = TRY(file.read_exact(at, 7, "JPEG"));
            return PixelSize { read_be16(header.data() + 5), read_be16(header.data() + 3) };
        }
        at += length;
    }
    return fail("JPEG frame header not found");
}

Result<PixelSize> tiff_size(HeaderFile const& file) {
    Bytes const head = file.head();
    if (head.size() < 8) return fail("truncated TIFF header");
    bool const big_endian = head[0] == 'M';
    auto u16 = [&](uint8_t const* p) { return big_endian ? read_be16(p) : read_le16(p); };
    auto u32 = [&](uint8_t const* p) { return big_endian ? read_be32(p) : read_le32(p); };
    auto u64 = [&](uint8_t const* p) {
        return big_endian ? uint64_t(read_be32(p)) << 32 | read_be32(p + 4) : uint64_t(read_le32(p + 4)) << 32 | read_le32(p);
    };
    // Classic TIFF has 2-byte entry counts and 12-byte entries; BigTIFF
    // (version 43) 8-byte counts and 20-byte entries.
    bool const big = u16(head.data() + 2) == 43;
    if (big && head.size() < 16) return fail("truncated TIFF header");
    uint64_t const directory = big ? u64(head.data() + 8) : u32(head.data() + 4);
    size_t const count_size = big ? 8 : 2, entry_size = big ? 20 : 12, value_at = big ? 12 : 8;
    auto const count_bytes = TRY(file.read_exact(directory, count_size, "TIFF"));
    uint64_t const count = big ? u64(count_bytes.data()) : u16(count_bytes.data());
    if (count > uint64_t(MAX_SEGMENTS)) return fail("TIFF directory is too large");
    auto const entries = TRY(file.read_exact(directory + count_size, size_t(count) * entry_size, "TIFF"));
    std::optional<uint32_t> width, height;
    for (size_t i = 0; i < count; ++i) {
        uint8_t const* entry = entries.data() + i * entry_size;
        uint16_t const tag = u16(entry);
        uint16_t const type = u16(entry + 2);
        // Width and length are one SHORT or one LONG, held in the entry itself.
        std::optional<uint32_t> value;
        if (type == 3) value = u16(entry + value_at);
        else if (type == 4) value = u32(entry + value_at);
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
    if (!width || !height) return fail("TIFF directory has no image size");
    return PixelSize { *width, *height };
}

// The largest entry, chosen as the decoder chooses it, and the size its
// own PNG or bitmap header gives.
Result<PixelSize> ico_size(HeaderFile const& file) {
    constexpr size_t DIRECTORY_HEADER = 6, ENTRY_SIZE = 16;
    Bytes const head = file.head();
    if (head.size() < DIRECTORY_HEADER) return fail("truncated icon header");
    uint16_t const count = read_le16(head.data() + 4);
    if (count == 0) return fail("the icon holds no images");
    auto const directory = TRY(file.read_exact(DIRECTORY_HEADER, size_t(count) * ENTRY_SIZE, "icon"));
    size_t best = 0;
    uint64_t best_key = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t const* entry = directory.data() + i * ENTRY_SIZE;
        uint64_t side_w = entry[0] ? entry[0] : 256, side_h = entry[1] ? entry[1] : 256;
        uint64_t key = (side_w * side_h) << 16 | read_le16(entry + 6);
        if (i == 0 || key > best_key) best = i, best_key = key;
    }
    uint32_t const offset = read_le32(directory.data() + best * ENTRY_SIZE + 12);
    auto const data = TRY(file.read_exact(offset, 24, "icon"));
    if (data[0] == 0x89 && std::memcmp(data.data() + 1, "PNG", 3) == 0) return png_size(data);
    // A bitmap's stored height covers its colour rows and its mask rows.
    int32_t const width = int32_t(read_le32(data.data() + 4));
    int32_t const height = int32_t(read_le32(data.data() + 8));
    if (width <= 0 || height == 0 || height == INT32_MIN) return fail("invalid icon bitmap size");
    return PixelSize { uint32_t(width), uint32_t(height < 0 ? -int64_t(height) : height) / 2 };
}

Result<PixelSize> bmp_size(Bytes head) {
    if (head.size() < 26) return fail("truncated BMP header");
    if (read_le32(head.data() + 14) == 12) return PixelSize { read_le16(head.data() + 18), read_le16(head.data() + 20) };
    int32_t const width = int32_t(read_le32(head.data() + 18));
    int32_t const height = int32_t(read_le32(head.data() + 22));
    if (width <= 0 || height == INT32_MIN) return fail("invalid BMP size");
    return PixelSize { uint32_t(width), uint32_t(height < 0 ? -int64_t(height) : height) };
}

// The data window of the first header, found by walking its attributes.
Result<PixelSize> exr_size(HeaderFile const& file) {
    // A name and a type of at most 255 bytes each with their ends, and the
    // attribute's size.
    constexpr size_t LONGEST_ATTRIBUTE_HEAD = 256 + 256 + 4;
    uint64_t at = 8;
    for (int attribute = 0; attribute < MAX_SEGMENTS; ++attribute) {
        auto const bytes = TRY(file.read_at(at, LONGEST_ATTRIBUTE_HEAD));
        std::string_view const text(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        size_t const name_end = text.find('\0');
        if (name_end == 0) break;   // the end of the header
        size_t const type_end = name_end == std::string_view::npos ? name_end : text.find('\0', name_end + 1);
        if (type_end == std::string_view::npos || type_end + 5 > bytes.size()) return fail("truncated OpenEXR header");
        uint32_t const size = read_le32(bytes.data() + type_end + 1);
        uint64_t const value = at + type_end + 5;
        if (text.substr(0, name_end) == "dataWindow" && text.substr(name_end + 1, type_end - name_end - 1) == "box2i") {
            auto const box = TRY(file.read_exact(value, 16, "OpenEXR"));
            int64_t const width = int64_t(int32_t(read_le32(box.data() + 8))) - int32_t(read_le32(box.data())) + 1;
            int64_t const height = int64_t(int32_t(read_le32(box.data() + 12))) - int32_t(read_le32(box.data() + 4)) + 1;
            if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX)
                return fail("invalid OpenEXR data window");
            return PixelSize { uint32_t(width), uint32_t(height) };
        }
        at = value + size;
    }
    return fail("OpenEXR header has no data window");
}

Result<PixelSize> webp_size(Bytes head) {
    int width = 0, height = 0;
    if (!WebPGetInfo(head.data(), head.size(), &width, &height)) return fail("unreadable WebP header");
    return PixelSize { uint32_t(width), uint32_t(height) };
}

// Fed to the decoder a piece at a time until it knows the basic info.
Result<PixelSize> jpeg_xl_size(HeaderFile const& file) {
    std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> decoder(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS)
        return fail("failed to read JPEG XL header");
    std::vector<uint8_t> input;
    uint64_t offset = 0;
    for (;;) {
        JxlDecoderStatus const status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info {};
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) break;
            return PixelSize { info.xsize, info.ysize };
        }
        if (status != JXL_DEC_NEED_MORE_INPUT || offset >= file.size() || offset >= MAX_JPEG_XL_BYTES) break;
        // What the decoder has not taken yet goes in again ahead of the
        // next piece.
        size_t const kept = input.empty() ? 0 : JxlDecoderReleaseInput(decoder.get());
        input.erase(input.begin(), input.end() - long(kept));
        auto const piece = TRY(file.read_at(offset, HEAD_BYTES));
        offset += piece.size();
        input.insert(input.end(), piece.begin(), piece.end());
        if (piece.empty() || JxlDecoderSetInput(decoder.get(), input.data(), input.size()) != JXL_DEC_SUCCESS) break;
        if (offset >= file.size()) JxlDecoderCloseInput(decoder.get());
    }
    return fail("failed to read JPEG XL header");
}

std::string_view text_of(Bytes bytes) { return { reinterpret_cast<char const*>(bytes.data()), bytes.size() }; }

Result<PixelSize> xbm_size(Bytes head) {
    auto const width = read_xbm_define(text_of(head), "_width");
    auto const height = read_xbm_define(text_of(head), "_height");
    if (!width || !height) return fail("failed to read XBM size");
    return PixelSize { *width, *height };
}

// The first two words of the first quoted string.
Result<PixelSize> xpm_size(Bytes head) {
    std::string_view const text = text_of(head);
    size_t const open = text.find('"');
    size_t const close = open == std::string_view::npos ? open : text.find('"', open + 1);
    if (close == std::string_view::npos) return fail("failed to read XPM header");
    auto const words = split_white_space(text.substr(open + 1, close - open - 1));
    if (words.size() < 2) return fail("failed to read XPM header");
    auto const width = parse_unsigned(words[0], 10, UINT32_MAX);
    auto const height = parse_unsigned(words[1], 10, UINT32_MAX);
    if (!width || !height) return fail("failed to read XPM header");
    return PixelSize { uint32_t(*width), uint32_t(*height) };
}

// Formats whose size stands at a fixed place of their first bytes: where
// the two sides are and how they are stored.
struct FixedPlace {
    size_t width_at;
    size_t height_at;
    enum { Le16, Le32, Be32 } encoding;
};

Result<PixelSize> fixed_place_size(Bytes head, std::string_view format, FixedPlace place) {
    size_t const width = place.encoding == FixedPlace::Le16 ? 2 : 4;
    if (head.size() < std::max(place.width_at, place.height_at) + width)
        return fail(fmt::format("truncated {} header", format));
    auto read = [&](size_t at) -> uint32_t {
        switch (place.encoding) {
        case FixedPlace::Le16: return read_le16(head.data() + at);
        case FixedPlace::Le32: return read_le32(head.data() + at);
        case FixedPlace::Be32: return read_be32(head.data() + at);
        }
        return 0;
    };
    return PixelSize { read(place.width_at), read(place.height_at) };
}

Result<PixelSize> size_of_format(HeaderFile const& file, ImageFormat format) {
    Bytes const head = file.head();
    switch (format) {
    case ImageFormat::Png: return png_size(head);
    case ImageFormat::Jpeg: return jpeg_size(file);
    case ImageFormat::Gif: return fixed_place_size(head, "GIF", { 6, 8, FixedPlace::Le16 });
    case ImageFormat::WebP: return webp_size(head);
    case ImageFormat::Pnm: return read_pnm_size(head);
    case ImageFormat::Tiff: return tiff_size(file);
    case ImageFormat::Tga: return read_stb_size(head, format);
    case ImageFormat::Hdr: return read_stb_size(head, format);
    case ImageFormat::Dds: return fixed_place_size(head, "DDS", { 16, 12, FixedPlace::Le32 });
    case ImageFormat::Bmp: return bmp_size(head);
    case ImageFormat::Ico: return ico_size(file);
    case ImageFormat::OpenExr: return exr_size(file);
    case ImageFormat::Farbfeld: return fixed_place_size(head, "farbfeld", { 8, 12, FixedPlace::Be32 });
    case ImageFormat::Qoi: return fixed_place_size(head, "QOI", { 4, 8, FixedPlace::Be32 });
    case ImageFormat::Avif: return fail("the AVIF format is not supported by this build");
    }
    return fail("unknown image format");
}

}  // namespace

}  // namespace image_formats

Result<PixelSize> read_image_file_size(std::filesystem::path const& path) {
    using namespace image_formats;
    HeaderFile const file = TRY(HeaderFile::open(path));
    std::string const name = path.string();
    auto const size = TRY([&]() -> Result<PixelSize> {
        if (extension_is(name, "xbm")) return xbm_size(file.head());
        if (extension_is(name, "xpm")) return xpm_size(file.head());
        if (extension_is(name, "jxl")) return jpeg_xl_size(file);
        std::optional<ImageFormat> format = format_from_signature(file.head());
        if (!format) format = format_from_extension(name);
        if (!format) return fail("failed to determine image format");
        return size_of_format(file, *format);
    }());
    if (size.width == 0 || size.height == 0) return fail("image has a side of zero pixels");
    return size;
}
