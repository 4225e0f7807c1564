/*
 * Decodes the PNG linked into the executable into RGBA pixels with libpng's simplified interface.
 * The header is read first, because the pixel buffer is sized from it.
 */
#include "app/app_icon.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>

extern unsigned char const quorvel_app_icon_png[];
extern std::size_t const quorvel_app_icon_png_size;

namespace app {

hobrel::IconData app_icon() {
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    hobrel::IconData icon;
    bool ok = png_image_begin_read_from_memory(&image, quorvel_app_icon_png, quorvel_app_icon_png_size);
    if (ok) {
        image.format = PNG_FORMAT_RGBA;
        icon.rgba.resize(PNG_IMAGE_SIZE(image));
        // A row stride of 0 means tightly packed rows, as PNG_IMAGE_SIZE assumed.
        ok = png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr);
    }
    if (!ok) {
        std::fprintf(stderr, "embedded Quorvel app icon should be valid PNG\n");
        std::abort();
    }
    icon.width = image.width;
    icon.height = image.height;
    return icon;
}

}  // namespace app
