// One frame of dragging a large selection with snapping on a large board:
// the whole of the canvas input handling for that frame, as the pointer
// moves on by a few points.

#include "canvas_view/interaction/canvas_input_handler.h"
#include "canvas_view/interaction/hit_test.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// `count` images of mixed sizes in rows, one gap apart; the first
// `selected` of them selected.
CanvasDocument board_of(int64_t count, int64_t selected) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> side(80, 400);
    CanvasDocument doc;
    int64_t const per_row = std::max<int64_t>(1, static_cast<int64_t>(std::sqrt(static_cast<double>(count))));
    float x = 0, y = 0, row_height = 0;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t const w = side(rng);
        uint32_t const h = side(rng);
        ImagePlacement p;
        p.record.item = { .id = i + 1, .asset_id = i + 1, .x = x + w / 2.0f, .y = y + h / 2.0f, .scale = 1,
                          .rotation = 0, .z_index = static_cast<int32_t>(i), .archived = false };
        p.record.asset = { .id = i + 1, .original_path = "/a.png", .filename = "a.png", .mime_type = "image/png",
                           .width = w, .height = h, .file_size = 1, .imported_at = 1 };
        doc.placements.push_back(std::move(p));
        if (i < selected) doc.selected_placements.push_back(i + 1);
        x += static_cast<float>(w) + 24;
        row_height = std::max(row_height, static_cast<float>(h));
        if ((i + 1) % per_row == 0) {
            x = 0;
            y += row_height + 24;
            row_height = 0;
        }
    }
    return doc;
}

void BM_DragFrameWithSnapping(benchmark::State& state) {
    CanvasDocument doc = board_of(state.range(0), state.range(1));
    doc.zoom = 0.05f;
    ScreenRect const canvas { 0, 0, 1600, 1000 };
    // Press on the first selected image, then hold past the hold time.
    Point const first = interaction::world_to_screen(doc, { doc.placements[0].record.item.x,
                                                            doc.placements[0].record.item.y }, canvas);
    interaction::CanvasInput press { .pointer = first, .primary_pressed = true, .primary_down = true };
    interaction::handle_canvas_input(press, canvas, canvas, std::nullopt, doc, {});
    float step = 0;
    for (auto _ : state) {
        step += 3;
        interaction::CanvasInput drag { .pointer = Point { first.x + std::fmod(step, 300.0f), first.y + 7 },
                                        .primary_down = true, .time = 1.0 };
        interaction::handle_canvas_input(drag, canvas, canvas, std::nullopt, doc, {});
        benchmark::DoNotOptimize(doc.placements.data());
    }
    if (!doc.image_move || !doc.image_move->moved) state.SkipWithError("the drag did not move the selection");
}
BENCHMARK(BM_DragFrameWithSnapping)->Args({ 10000, 1000 })->Args({ 1000, 100 })->Unit(benchmark::kMillisecond);

}  // namespace
