// The canvas's own GPU pass for unrotated preview textures: every quad of a
// frame in one instance buffer, one instanced draw per run of quads that
// share a texture, run inside an ImGui draw callback on the OpenGL 3.3 core
// renderer.
//
// Board painting builds the instances and runs and calls
// `add_gpu_image_pass` with the canvas painter's draw list. The pass is drawn
// where the callback stands among the draw list's commands: above what was
// added before it, below what is added after it.
#pragma once

#include "canvas/canvas.h"
#include "canvas_view/render/image_instance.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ImDrawList;

namespace render {

class GpuRenderState;

// The draw callback's value for one frame. Owned by the `GpuRenderState`
// until the frame whose draw list holds it has been rendered.
struct CanvasImagePass {
    std::vector<ImageInstance> instances;  // all quads of the frame, in draw order; never empty
    std::vector<ImageBatch> batches;       // the runs, in draw order
    ScreenRect canvas_rect;                // the viewport the normalised coordinates refer to, screen points
    ScreenRect clip_rect;                  // the scissor, screen points
    GpuRenderState* state { nullptr };
    int frame { 0 };                       // ImGui frame that added the pass
};

// The window renderer's GPU state as far as the canvas needs it: the GL
// objects of the image pass that never change (program, sampler, unit quad,
// vertex array, instance buffer), made at the first draw, and the passes of
// frames not yet rendered. Made and destroyed with the window's GL context
// current; lives as long as the renderer.
class GpuRenderState {
public:
    GpuRenderState();
    ~GpuRenderState();
    GpuRenderState(GpuRenderState const&) = delete;
    GpuRenderState& operator=(GpuRenderState const&) = delete;

    // Drops the passes of earlier ImGui frames, which have been rendered (or
    // discarded) by now, and with them their texture references. Call once per
    // frame after ImGui::NewFrame; adding a pass does it too.
    void release_rendered_passes();

    // Instanced draw calls the image pass has issued since creation.
    uint64_t draw_calls() const { return draw_calls_; }

    struct Pipeline;

private:
    friend struct PassDrawing;
    std::unique_ptr<Pipeline> pipeline_;
    bool pipeline_failed_ { false };
    std::vector<std::unique_ptr<CanvasImagePass>> passes_;
    uint64_t draw_calls_ { 0 };
};

// Adds the pass to `draw_list` as a draw callback covering `canvas_rect`,
// scissored to the draw list's current clip rectangle within `canvas_rect`,
// and restores ImGui's render state after it. Adds nothing and returns false
// when there are no instances. When the batches do not cover the instances
// exactly, or a batch has no texture, the pass draws nothing in that frame.
bool add_gpu_image_pass(GpuRenderState& state, ImDrawList& draw_list, ScreenRect canvas_rect,
                        std::vector<ImageInstance> instances, std::vector<ImageBatch> batches);

}  // namespace render
