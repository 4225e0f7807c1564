// JPEG through TurboJPEG straight into the final RGBA buffer, with the
// general decoder behind it for whatever TurboJPEG refuses.
#include <turbojpeg.h>

#include "jobs/image_formats/decoders.h"

namespace image_formats {

namespace {

struct Decompressor {
    tjhandle handle { tjInitDecompress() };
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

std::optional<Rgba8Image> decode_with_turbojpeg(Bytes input) {
    if (input.size() > 0xFFFF'FFFFu) return std::nullopt;
    Decompressor decompressor;
    if (!decompressor.handle) return std::nullopt;
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    auto* data = const_cast<unsigned char*>(input.data());
    auto size = static_cast<unsigned long>(input.size());
    if (tjDecompressHeader3(decompressor.handle, data, size, &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (width < 0 || height < 0 || subsampling < 0 || subsampling >= TJ_NUMSAMP) return std::nullopt;
    if (colorspace != TJCS_RGB && colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY && colorspace != TJCS_CMYK &&
        colorspace != TJCS_YCCK)
        return std::nullopt;
    // A buffer that cannot be had counts as a TurboJPEG failure; the general
    // decoder then reports the limit.
    auto rgba = allocate_rgba(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (!rgba) return std::nullopt;
    if (tjDecompress2(decompressor.handle, data, size, rgba->data(), width, width * 4, height, TJPF_RGBA, 0) != 0)
        return std::nullopt;
    return Rgba8Image { std::move(*rgba), static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
}

}  // namespace

Result<DecodedImage> decode_jpeg(Bytes input) {
    if (auto pixels = decode_with_turbojpeg(input))
        return DecodedImage::from_format(std::move(pixels->rgba), pixels->width, pixels->height, input.size(),
                                         ImageFormat::Jpeg);
    return decode_with_image_library(input.data(), input.size(), ImageFormat::Jpeg);
}

}  // namespace image_formats
