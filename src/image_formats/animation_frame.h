// One frame of an animated image, as decoders produce it and the canvas
// steps through it.
#pragma once

#include <cstdint>
#include <vector>

#include "support/pixel_bytes.h"

struct AnimationFrame {
    support::PixelBytes rgba;   // full image size, 8-bit RGBA, rows top to bottom
    float delay_seconds { 0 };   // how long the frame stays on screen
};
