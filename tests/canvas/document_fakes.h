// In-memory stand-ins for the canvas view's texture maker and text layouter,
// and small builders of records, so the document is tested without a window.
#pragma once

#include "canvas/canvas.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace canvas_test {

// Keeps its name and a copy of its pixels in public members, so a test can read back what the
// document passed to the texture maker.
class FakeTexture final : public ManagedTexture {
public:
    // In the initialisers the inner name is the parameter and the outer one the member, so the
    // moves take from the arguments.
    FakeTexture(std::string name, std::vector<uint8_t> rgba, uint32_t width, uint32_t height, uint64_t id)
        : name(std::move(name)), rgba(std::move(rgba)), width_(width), height_(height), id_(id) {}
    uint64_t texture_id() const override { return id_; }
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    // Copies the bytes, since a span does not own them. The id and the name stay, so holders of
    // the texture see new pixels under the same identity.
    void replace_pixels(std::span<uint8_t const> pixels, uint32_t width, uint32_t height) override {
        rgba.assign(pixels.begin(), pixels.end());
        width_ = width;
        height_ = height;
    }

    std::string name;
    std::vector<uint8_t> rgba;

private:
    uint32_t width_;
    uint32_t height_;
    uint64_t id_;
};

// Holds a share of each texture it makes. These textures therefore live at least as long as the
// maker, even after the document has let go of them.
class FakeTextureMaker final : public TextureMaker {
public:
    std::shared_ptr<ManagedTexture> create_texture(std::string name, std::span<uint8_t const> rgba, uint32_t width,
                                                   uint32_t height) override {
        // The counter is raised before use, so ids start at 1 and do not repeat within one maker.
        auto texture = std::make_shared<FakeTexture>(std::move(name), std::vector<uint8_t>(rgba.begin(), rgba.end()),
                                                     width, height, ++next_id_);
        made.push_back(texture);
        return texture;
    }
    // In order of creation, so made.back() is the latest texture.
    std::vector<std::shared_ptr<FakeTexture>> made;

private:
    uint64_t next_id_ { 0 };
};

class FakeLaidOutText final : public LaidOutText {
public:
    explicit FakeLaidOutText(float height) : height_(height) {}
    float height() const override { return height_; }

private:
    float height_;
};

// Lays every text out at a fixed height and counts the calls.
class FakeTextLayouter final : public TextLayouter {
public:
    // The height is copied into each layout when it is made. Changing the member later affects new
    // layouts and leaves earlier ones as they were.
    explicit FakeTextLayouter(float height = 20.0f) : height(height) {}
    std::shared_ptr<LaidOutText const> layout_annotation_text(std::string_view, TextSize, AnnotationColor, float,
                                                              float) override {
        ++calls;
        return std::make_shared<FakeLaidOutText>(height);
    }
    float height;
    // Lets a test tell a fresh layout from a cached one: the count stays the same when the
    // document reuses a layout.
    int calls { 0 };
};

// Solid pixels whose bytes tell their column and row apart: (x, y, 7, 255).
inline support::PixelBytes gradient(uint32_t width, uint32_t height) {
    // Written row by row, width × height × 4 bytes in total, and empty if either size is 0. The
    // casts keep the low byte, so coordinates are unique up to 255 and column 256 reads as 0
    // again.
    support::PixelBytes rgba;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            rgba.insert(rgba.end(), { static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 255 });
        }
    }
    return rgba;
}

// The asset id goes into both the item and the asset, which keeps the two halves of the record in
// agreement. Width and height are those of the source image, not of a preview.
inline BoardItemWithAsset record(int64_t item_id, int64_t asset_id, float x = 0, float y = 0, float scale = 1,
                                 int32_t z_index = 0, uint32_t width = 100, uint32_t height = 50) {
    BoardItemWithAsset r;
    r.item = { .id = item_id, .asset_id = asset_id, .x = x, .y = y, .scale = scale, .rotation = 0,
               .z_index = z_index, .archived = false };
    r.asset = { .id = asset_id, .original_path = "/library/originals/a.png", .filename = "a.png",
                .mime_type = "image/png", .width = width, .height = height, .file_size = 10, .imported_at = 1 };
    return r;
}

// A loaded raster preview made from pixels, `width` × `height`.
inline LoadedPreview loaded(BoardItemWithAsset r, uint32_t width = 10, uint32_t height = 5,
                            PreviewTier tier = PreviewTier::Working) {
    LoadedPreview preview;
    preview.record = std::move(r);
    preview.rgba = gradient(width, height);
    preview.width = width;
    preview.height = height;
    // With pixels as the source, applying the preview makes a managed texture through the texture
    // maker. Tests that need a shared texture overwrite this field.
    preview.source = PixelsOnly {};
    preview.tier = tier;
    return preview;
}

// Loads the board a start of `storage` opens into `doc` the way the
// application does after a switch: draw order, placements with pixel
// previews, annotations; the document names that board from then on.
inline void reload_active_board(CanvasDocument& doc, Storage const& storage, TextureMaker& maker) {
    // Clearing comes first so that nothing from the previous board mixes with the rows loaded
    // below.
    doc.clear();
    auto opened = storage.load_active_board_viewport();
    // A failed ASSERT returns from this helper alone. The calling test runs on with a partly
    // loaded document unless it checks for a fatal failure itself.
    ASSERT_TRUE(opened) << opened.error();
    // Set before the remaining loads, which all ask the storage for this board id.
    doc.board_id = opened->first;
    auto stack = storage.load_board_stack(doc.board_id);
    ASSERT_TRUE(stack) << stack.error();
    doc.stack_order = *stack;
    auto items = storage.load_board_items(doc.board_id);
    ASSERT_TRUE(items) << items.error();
    // Each record is moved out of the list, so items must not be read after this loop.
    for (auto& item : *items) doc.apply_placement_preview(maker, loaded(std::move(item)));
    auto annotations = storage.load_board_annotations(doc.board_id);
    ASSERT_TRUE(annotations) << annotations.error();
    doc.replace_annotations(std::move(*annotations));
}

// The two points are stored as given, without sorting, so a test can pass the corners backwards.
inline Annotation annotation(int64_t id, AnnotationKind kind, float sx = 0, float sy = 0, float ex = 10, float ey = 10,
                             std::string text = {}) {
    Annotation a;
    a.id = id;
    a.kind = kind;
    a.start_x = sx;
    a.start_y = sy;
    a.end_x = ex;
    a.end_y = ey;
    a.text = std::move(text);
    return a;
}

// Follows the order of doc.placements, which makes it fit for checking the stacking order.
inline std::vector<int64_t> placement_ids(CanvasDocument const& doc) {
    std::vector<int64_t> ids;
    for (auto const& p : doc.placements) ids.push_back(p.id());
    return ids;
}

}  // namespace canvas_test
