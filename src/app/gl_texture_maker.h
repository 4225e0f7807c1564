// Textures made on the main thread from RGBA pixels, in the window's GL
// context, for the document's placements.
#pragma once

#include "canvas/canvas.h"

#include <memory>

namespace app {

// Needs the window's GL context current on the calling thread, and so do the
// textures it makes, which free their names when the last handle goes.
std::unique_ptr<TextureMaker> make_gl_texture_maker();

}  // namespace app
