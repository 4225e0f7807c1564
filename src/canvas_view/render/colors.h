// Colours of the canvas drawing. The canvas colours are given premultiplied
// (white at alpha N is (N, N, N, N)); the toolkit's renderer blends straight
// alpha, so every premultiplied constant goes through `premultiplied` once.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace render {

// The straight-alpha colour that blends like the premultiplied (r, g, b, a).
// A channel above its alpha cannot be matched and stays at full strength.
constexpr ImU32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (a == 0) return IM_COL32(0, 0, 0, 0);
    auto unscale = [a](std::uint8_t c) -> unsigned {
        return std::min<unsigned>(255u, (unsigned(c) * 255u + a / 2u) / a);
    };
    return IM_COL32(unscale(r), unscale(g), unscale(b), a);
}

// The same for an opaque #RRGGBB word whose channels are kept and whose alpha
// is replaced.
constexpr ImU32 premultiplied(ImU32 opaque, std::uint8_t a) {
    return premultiplied(std::uint8_t((opaque >> IM_COL32_R_SHIFT) & 0xFF), std::uint8_t((opaque >> IM_COL32_G_SHIFT) & 0xFF),
                         std::uint8_t((opaque >> IM_COL32_B_SHIFT) & 0xFF), a);
}

// #22211F, opaque: the face of a picture whose pixels are not on screen yet.
constexpr ImU32 PLACEHOLDER_CARD = IM_COL32(0x22, 0x21, 0x1F, 0xFF);

// #F0F0F0, opaque: outlines drawn over the canvas.
constexpr ImU32 CANVAS_OUTLINE = IM_COL32(0xF0, 0xF0, 0xF0, 0xFF);

}  // namespace render
