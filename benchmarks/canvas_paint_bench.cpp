// CPU time of one canvas frame on a board of 10,000 placements: culling,
// animation and preview-tier checks, the GPU pass's instances and runs, the
// ImGui meshes of rotated images and the annotations, all through
// `canvas::show_canvas` into a real ImGui frame on a hidden window's GL
// context. The GL rendering of the frame is not timed.

#include "app/theme.h"
#include "canvas_view/offscreen_imgui.h"
#include "canvas_view/canvas_view.h"
#include "canvas_view/render/annotation_text.h"
#include "canvas_view/render/gpu_image_pass.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <numbers>

namespace {

constexpr int GRID = 100;            // 100 × 100 placements
constexpr float SPACING = 100.0f;    // board units between centres
constexpr int ASSETS = 250;          // consecutive placements share an asset's preview in runs of 40

struct PaintFixture {
    test::OffscreenImGui gl { 960, 640 };
    CanvasDocument document;
    std::unique_ptr<render::AnnotationFonts> fonts;
    std::unique_ptr<render::GpuRenderState> gpu;
    std::vector<std::shared_ptr<PreviewTexture const>> textures;

    PaintFixture() {
        if (!gl.ready()) return;
        gpu = std::make_unique<render::GpuRenderState>();
        if (auto made = render::AnnotationFonts::create(theme::dm_sans_font())) fonts = std::move(*made);
        for (int a = 0; a < ASSETS; ++a)
            textures.push_back(test::make_solid_preview({ uint8_t(a), uint8_t(255 - a), 128, 255 }));
        for (int i = 0; i < GRID * GRID; ++i) {
            ImagePlacement placement;
            auto& item = placement.record.item;
            item.id = i + 1;
            item.asset_id = i / (GRID * GRID / ASSETS) + 1;
            item.x = float(i % GRID) * SPACING - GRID * SPACING / 2;
            item.y = float(i / GRID) * SPACING - GRID * SPACING / 2;
            item.scale = 1.0f;
            // One image in twenty is turned and drawn as a mesh.
            item.rotation = i % 20 == 0 ? std::numbers::pi_v<float> / 8 : 0.0f;
            item.z_index = i;
            placement.record.asset.id = item.asset_id;
            placement.record.asset.width = 80;
            placement.record.asset.height = 60;
            placement.texture.kind = CanvasTexture::Shared { textures[std::size_t(item.asset_id - 1)] };
            placement.tier = PreviewTier::Detail;
            document.placements.push_back(std::move(placement));
        }
        // Fifty arrows and fifty textboxes above the images.
        for (int i = 0; i < 100; ++i) {
            Annotation a;
            a.id = i + 1;
            a.kind = i % 2 ? AnnotationKind::Arrow : AnnotationKind::Textbox;
            a.start_x = float((i * 37) % GRID) * SPACING - GRID * SPACING / 2;
            a.start_y = float((i * 53) % GRID) * SPACING - GRID * SPACING / 2;
            a.end_x = a.start_x + 300;
            a.end_y = a.start_y + 120;
            a.text = i % 2 ? "" : fmt::format("note {} with a few words to wrap", i);
            a.background_enabled = true;
            document.annotations.push_back(std::move(a));
        }
        for (auto const& p : document.placements) document.stack_order.push_back({ StackItemKind::Placement, p.id() });
        for (auto const& a : document.annotations) document.stack_order.push_back({ StackItemKind::Annotation, a.id });
        document.canvas_background = CanvasBackground::Dots;
    }
};

void paint_frames(benchmark::State& state, float zoom) {
    static PaintFixture fixture;
    if (!fixture.gl.ready()) {
        state.SkipWithError("needs a display with OpenGL 3.3 (run under xvfb-run -a)");
        return;
    }
    fixture.document.zoom = zoom;
    ScreenRect const canvas { 0, 0, 960, 640 };
    canvas::CanvasRenderStats stats;
    double time = 0;
    for (auto _ : state) {
        fixture.gl.new_frame();
        canvas::CanvasUi ui { .fonts = fixture.fonts.get(), .svg = nullptr, .time = time, .pixels_per_point = 1.0f,
                              .repaint_after = std::nullopt };
        stats = canvas::show_canvas(ui, canvas, canvas, fixture.document, fixture.gpu.get(), false);
        state.PauseTiming();
        fixture.gl.render({ 10, 10, 10, 255 });
        fixture.document.requested_tiers.clear();
        time += 1.0 / 60.0;
        state.ResumeTiming();
    }
    state.counters["visible"] = double(stats.visible);
    state.counters["fallback"] = double(stats.fallback);
    state.counters["draw_calls"] = double(stats.draw_calls);
}

// The whole board on screen: 10,000 placements in about 600 × 600 points.
void BM_CanvasFrameAllVisible(benchmark::State& state) { paint_frames(state, 0.06f); }
// Zoomed in so that about 1,000 placements meet the cull rectangle.
void BM_CanvasFrameThousandVisible(benchmark::State& state) { paint_frames(state, 0.31f); }

BENCHMARK(BM_CanvasFrameAllVisible)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CanvasFrameThousandVisible)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
