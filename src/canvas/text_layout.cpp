/*
 * Builds and compares the keys of cached text layouts, with the text reduced to a hash.
 */
#include "canvas/text_layout.h"

#include "support/siphash.h"

#include <bit>
#include <cmath>

bool TextLayoutKey::operator==(TextLayoutKey const& other) const {
    // Comparing bits lets a zoom that is not a number match itself, which float equality would
    // refuse.
    return text_hash == other.text_hash && std::bit_cast<uint32_t>(wrap_width) == std::bit_cast<uint32_t>(other.wrap_width)
        && std::bit_cast<uint32_t>(zoom) == std::bit_cast<uint32_t>(other.zoom) && color == other.color
        && text_size == other.text_size;
}

namespace render {

TextLayoutKey text_layout_key(std::string_view text, TextSize text_size, AnnotationColor color, float wrap_width,
                              float zoom) {
    support::SipHasher13 hasher(0, 0);
    hasher.write(text);
    hasher.write_u8(0xFF);
    // A width that is not a number becomes the least width.
    float const width = std::isnan(wrap_width) ? 24.0f : std::fmax(wrap_width, 24.0f);
    // The raised width is stored, so requests for 10 and 20 share the key of 24.
    return { hasher.finish(), width, zoom, color, text_size };
}

}  // namespace render
