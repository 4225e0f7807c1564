// Layout work on boards of growing size: the free-spot search of imports
// and pastes, the aligned-spot search run while dragging, packing of a
// group, the draw-order snapshot and the group preview rebuilt every frame
// of a drag.

#include "canvas/canvas.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// A board filled row by row with images of mixed sizes, one gap apart, as
// repeated imports leave it.
std::vector<BoardLayoutItem> board_of(int64_t count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> side(80, 400);
    std::vector<BoardLayoutItem> items;
    int64_t const per_row = std::max<int64_t>(1, static_cast<int64_t>(std::sqrt(static_cast<double>(count))));
    float x = 0, y = 0, row_height = 0;
    for (int64_t i = 0; i < count; ++i) {
        float w = std::round(side(rng));
        float h = std::round(side(rng));
        items.push_back({ i + 1, x + w / 2, y + h / 2, w, h });
        x += w + 24;
        row_height = std::max(row_height, h);
        if ((i + 1) % per_row == 0) {
            x = 0;
            y += row_height + 24;
            row_height = 0;
        }
    }
    return items;
}

std::vector<BoardRect> rects_of(std::vector<BoardLayoutItem> const& items) {
    std::vector<BoardRect> rects;
    for (auto const& i : items) rects.push_back({ i.x - i.width / 2, i.y - i.height / 2, i.x + i.width / 2, i.y + i.height / 2 });
    return rects;
}

void BM_FindFreeSpot(benchmark::State& state) {
    auto const items = board_of(state.range(0));
    BoardRect const view { 0, 0, 1600, 1000 };
    for (auto _ : state) benchmark::DoNotOptimize(find_free_spot(items, { 800, 500 }, view, 300, 200, 24));
}
BENCHMARK(BM_FindFreeSpot)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A rectangle dragged to just beside a neighbour in the middle of the board,
// as the canvas asks every frame of a drag (radius: 32 points at zoom 1).
void BM_FindAlignedSpot(benchmark::State& state) {
    auto const items = board_of(state.range(0));
    auto const rects = rects_of(items);
    auto const& middle = items[items.size() / 2];
    float const cx = middle.x + middle.width / 2 + 24 + 150 + 10;
    AlignedSpotQuery const query { { cx - 150, middle.y - 100 + 7, cx + 150, middle.y + 100 + 7 }, { 5, 1 }, 24, 32 };
    for (auto _ : state) benchmark::DoNotOptimize(canvas::find_aligned_spot(rects, query));
}
BENCHMARK(BM_FindAlignedSpot)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The cards of a drag of many files, placed one after another around the
// pointer on an empty board, each avoiding those before it (radius: 32
// points at zoom 1): the work of one layout of the hover's preview.
void BM_DropPreviewLayout(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<BoardLayoutItem> cards;
        for (int64_t i = 0; i < state.range(0); ++i)
            benchmark::DoNotOptimize(canvas::place_without_overlap(cards, 0, 0, 360, 240, 24, 32));
    }
}
BENCHMARK(BM_DropPreviewLayout)->Arg(16)->Arg(48)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_PackItems(benchmark::State& state) {
    auto items = board_of(state.range(0));
    canvas::sort_sizes_for_packing(items);
    for (auto _ : state) benchmark::DoNotOptimize(canvas::pack_items(items, 24));
}
// Packing spreads the candidate widths over worker threads, so the time that
// counts is the wall-clock time.
BENCHMARK(BM_PackItems)
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

class NullTexture final : public ManagedTexture {
public:
    uint64_t texture_id() const override { return 1; }
    uint32_t width() const override { return 1; }
    uint32_t height() const override { return 1; }
    void replace_pixels(std::span<uint8_t const>, uint32_t, uint32_t) override {}
};

// A document holding the board: placements with a shared texture, one
// textbox per ten images, and a stored draw order that lost a few entries.
CanvasDocument document_of(int64_t count) {
    CanvasDocument doc;
    auto texture = std::make_shared<NullTexture>();
    for (auto const& item : board_of(count)) {
        ImagePlacement p;
        p.record.item = { .id = item.item_id, .asset_id = item.item_id, .x = item.x, .y = item.y, .scale = 1,
                          .rotation = 0, .z_index = 0, .archived = false };
        p.record.asset.id = item.item_id;
        p.record.asset.width = static_cast<uint32_t>(item.width);
        p.record.asset.height = static_cast<uint32_t>(item.height);
        p.texture.kind = CanvasTexture::Managed { texture };
        doc.placements.push_back(std::move(p));
        if (item.item_id % 7 != 0) doc.stack_order.push_back({ StackItemKind::Placement, item.item_id });
        if (item.item_id % 10 == 0) {
            Annotation a;
            a.id = item.item_id;
            a.kind = item.item_id % 20 == 0 ? AnnotationKind::Textbox : AnnotationKind::Arrow;
            a.start_x = item.x;
            a.start_y = item.y;
            a.end_x = item.x + 100;
            a.end_y = item.y + 40;
            doc.annotations.push_back(a);
            doc.stack_order.push_back({ StackItemKind::Annotation, a.id });
        }
    }
    return doc;
}

void BM_StackSnapshot(benchmark::State& state) {
    auto const doc = document_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(doc.stack_snapshot());
}
BENCHMARK(BM_StackSnapshot)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Five placements dragged across the board as one group, the pointer moving
// a little every frame.
void BM_GroupPreview(benchmark::State& state) {
    auto doc = document_of(state.range(0));
    std::vector<int64_t> const ids { 1, 2, 3, 4, 5 };
    auto const& middle = doc.placements[doc.placements.size() / 2].record.item;
    float step = 0;
    for (auto _ : state) {
        doc.build_group_preview(ids, { middle.x + 300 + step, middle.y + 20 }, { 0, 0, 1600, 1000 });
        step = step > 40 ? 0 : step + 1;
        benchmark::DoNotOptimize(doc.group_preview);
    }
}
BENCHMARK(BM_GroupPreview)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
