// The window's side of the import workers' preview uploads: shared GL
// contexts for the workers of one window (OpenGL through SDL), handed to the
// pool as its `GpuContextFactory`.
#pragma once

#include "jobs/jobs.h"

#include <SDL.h>

#include <memory>

namespace app {

// Texture names released by any thread are deleted on the main thread by
// `delete_released_textures`, which the window calls once per frame.
class GlPreviewUploads {
public:
    static std::shared_ptr<GlPreviewUploads> create(SDL_Window* window, SDL_GLContext main_context);
    virtual ~GlPreviewUploads() = default;
    // Main thread only.
    virtual GpuContextFactory factory() = 0;
    virtual void delete_released_textures() = 0;
    // Any thread: queues a texture name of the window's context for the next
    // `delete_released_textures`, so a frame that still draws it is rendered
    // first.
    virtual void release_texture(uint64_t name) = 0;
};

// True when the current context renders in software (Mesa's llvmpipe,
// softpipe or swrast). There a worker's upload is a copy in main memory like
// the main thread's own, and several contexts bound to one window from
// several threads have crashed the driver, so previews are uploaded by the
// main thread instead. Main thread, with the window's context current.
bool software_gl_renderer();

}  // namespace app
