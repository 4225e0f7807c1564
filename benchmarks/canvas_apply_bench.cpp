// Applying the previews of a board load to the document on the main thread:
// 10,000 placements with distinct stacking indexes arriving nearest to the
// view first, so that each lands somewhere in the middle of the draw order.
#include "canvas/canvas.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

constexpr int PLACEMENTS = 10'000;

// Textures made when first drawn: applying a preview makes none.
class LazyTexture final : public ManagedTexture {
public:
    uint64_t texture_id() const override { return 1; }
    uint32_t width() const override { return 256; }
    uint32_t height() const override { return 192; }
    void replace_pixels(std::span<uint8_t const>, uint32_t, uint32_t) override {}
};

class LazyMaker final : public TextureMaker {
public:
    std::shared_ptr<ManagedTexture> create_texture(std::string, std::span<uint8_t const>, uint32_t, uint32_t) override {
        return std::make_shared<LazyTexture>();
    }
    std::shared_ptr<ManagedTexture> create_texture_for_first_draw(std::string, SharedPixels, uint32_t, uint32_t,
                                                                  std::shared_ptr<ManagedTexture>) override {
        return std::make_shared<LazyTexture>();
    }
};

std::vector<BoardItemWithAsset> board_records() {
    std::vector<BoardItemWithAsset> records;
    for (int i = 1; i <= PLACEMENTS; ++i) {
        BoardItemWithAsset record;
        record.item.id = i;
        record.item.asset_id = i;
        record.item.x = float(i % 100) * 220.0f;
        record.item.y = float(i / 100) * 170.0f;
        record.item.scale = 0.3f;
        record.item.z_index = i;
        record.asset.id = i;
        record.asset.original_path = "/library/originals/1700000000000-" + std::to_string(i) + "-photo.jpg";
        record.asset.filename = "photo-" + std::to_string(i) + ".jpg";
        record.asset.mime_type = "image/jpeg";
        record.asset.width = 640;
        record.asset.height = 480;
        records.push_back(std::move(record));
    }
    // Nearest to the view first: an order unrelated to the stacking.
    std::shuffle(records.begin(), records.end(), std::mt19937(7));
    return records;
}

// state.range(0): previews applied between two settlings of the draw order,
// as one pass over the workers' results takes them; 1 settles each at once.
void BM_ApplyBoardLoad(benchmark::State& state) {
    auto const batch = std::size_t(state.range(0));
    auto const records = board_records();
    LazyMaker maker;
    for (auto _ : state) {
        state.PauseTiming();
        CanvasDocument document;
        document.placements.reserve(PLACEMENTS);
        for (auto const& record : records) document.stack_order.push_back({ StackItemKind::Placement, record.item.id });
        std::vector<LoadedPreview> previews;
        for (auto const& record : records)
            previews.push_back(LoadedPreview { .record = record,
                                               .rgba = support::PixelBytes(16),
                                               .width = 2,
                                               .height = 2,
                                               .animation = std::nullopt,
                                               .source = PixelsOnly {},
                                               .tier = PreviewTier::Overview });
        state.ResumeTiming();
        for (std::size_t i = 0; i < previews.size(); ++i) {
            if (batch > 1 && i % batch == 0) document.begin_preview_batch();
            document.apply_placement_preview(maker, std::move(previews[i]));
            if (batch > 1 && (i % batch == batch - 1 || i + 1 == previews.size())) document.end_preview_batch();
        }
        benchmark::DoNotOptimize(document.placements.data());
    }
    state.SetItemsProcessed(state.iterations() * PLACEMENTS);
}
BENCHMARK(BM_ApplyBoardLoad)->Arg(1)->Arg(4)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
