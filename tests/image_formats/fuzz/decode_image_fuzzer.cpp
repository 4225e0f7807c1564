// libFuzzer entry: the byte decoder with every kind of hint, then the
// resizers on whatever it decoded. Built by scripts/fuzz-decode.
#include <cstddef>
#include <cstdint>

#include "fuzz_hints.h"
#include "image_formats/image_formats.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) return 0;
    auto input = fuzz_hints::split_input(data, size);
    auto decoded = decode_image_bytes(input.bytes, input.name, input.mime);
    if (!decoded) return 0;
    if (decoded->rgba.size() != size_t(decoded->width) * decoded->height * 4) __builtin_trap();
    (void)resize_preview(decoded->width, decoded->height, decoded->rgba, 16);
    if (decoded->frames) {
        for (size_t i = 0; i < decoded->frames->size(); ++i)
            if (decoded->frame_pixels(i).size() != decoded->rgba.size()) __builtin_trap();
        (void)resize_animation(decoded->take_frames(), decoded->width, decoded->height, 16);
    }
    return 0;
}
