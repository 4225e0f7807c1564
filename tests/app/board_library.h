// A real temporary library whose active board holds placements, annotations
// and a draw order, for the tests of board loading and import results.
#pragma once

#include "app/app.h"
#include "test_support/poll_until.h"
#include "test_support/temp_library.h"

#include <gtest/gtest.h>
#include <png.h>

#include <stdexcept>

namespace app_test {

// A real library whose active board holds four placements, two annotations
// and a draw order that differs from the insertion order.
struct BoardLibrary : test_support::TempLibrary {
    std::vector<BoardItemWithAsset> items;
    std::vector<Annotation> annotations;
    std::vector<StackEntry> stack;

    std::filesystem::path write_png(std::string const& name, uint32_t width, uint32_t height) {
        std::vector<uint8_t> rgba(std::size_t(width) * height * 4, 0);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = uint8_t(i * 7);
            rgba[i + 1] = uint8_t(i * 3);
            rgba[i + 3] = 255;
        }
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = PNG_FORMAT_RGBA;
        auto path = storage.originals_dir / name;
        if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr))
            throw std::runtime_error("failed to write fixture PNG");
        return path;
    }

    BoardItemWithAsset place(std::string const& name, float x, float y) {
        auto path = write_png(name, 40, 30);
        auto item = storage.import_to_board(1, path, "image/png", 40, 30,
                                            int64_t(std::filesystem::file_size(path)), x, y, 1.0f);
        if (!item) throw std::runtime_error(item.error());
        items.push_back(*item);
        return *item;
    }

    Annotation annotate(AnnotationKind kind, float x, float y, std::string text) {
        auto annotation = storage.create_annotation(1, kind, x, y, x + 100, y + 50, text, TextSize::M, StrokeWidth::M,
                                                    AnnotationColor::Default, false);
        if (!annotation) throw std::runtime_error(annotation.error());
        annotations.push_back(*annotation);
        return *annotation;
    }

    // Placements far right, in view, far left and in view again; then the
    // annotations; then the draw order shuffled.
    void fill() {
        place("far-right.png", 2000, 0);
        place("centre.png", 0, 0);
        place("far-left.png", -900, 0);
        place("near-centre.png", 100, 50);
        annotate(AnnotationKind::Arrow, 10, 10, "");
        annotate(AnnotationKind::Textbox, -50, 80, "note");
        stack = { { StackItemKind::Annotation, annotations[1].id }, { StackItemKind::Placement, items[2].item.id },
                  { StackItemKind::Placement, items[0].item.id },        { StackItemKind::Annotation, annotations[0].id },
                  { StackItemKind::Placement, items[3].item.id },        { StackItemKind::Placement, items[1].item.id } };
        if (auto saved = storage.save_board_stack(1, stack); !saved) throw std::runtime_error(saved.error());
    }
};

// Textures kept in memory, with the names they were made under.
class MemoryTexture final : public ManagedTexture {
public:
    MemoryTexture(uint32_t width, uint32_t height) : width_(width), height_(height) {}
    uint64_t texture_id() const override { return 1; }
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    void replace_pixels(std::span<uint8_t const>, uint32_t width, uint32_t height) override {
        width_ = width;
        height_ = height;
    }

private:
    uint32_t width_;
    uint32_t height_;
};

struct MemoryTextureMaker final : TextureMaker {
    std::vector<std::string> names;
    std::shared_ptr<ManagedTexture> create_texture(std::string name, std::span<uint8_t const>, uint32_t width,
                                                   uint32_t height) override {
        names.push_back(std::move(name));
        return std::make_shared<MemoryTexture>(width, height);
    }
};

// Every result the workers send for `count` requests, in arrival order.
inline std::vector<ImportResult> wait_for_results(ImportWorkers& workers, std::size_t count) {
    return test_support::take_items([&] { return workers.try_take_result(); }, count);
}

// The parts of a frame besides its input, for handing an App one frame of
// input events at a time.
struct FrameParts {
    hobrel::ViewportInfo viewport;
    hobrel::PlatformOutput output;
    std::vector<hobrel::ViewportCommand> commands;
    hobrel::SystemClipboard clipboard { nullptr };

    template <class Step>
    void run(std::vector<hobrel::UiEvent> events, Step step) {
        hobrel::RawInput input;
        input.events = std::move(events);
        hobrel::Frame frame { input, viewport, output, commands, clipboard, {}, nullptr };
        step(frame);
    }
};

// An App over the library with one worker, so that results come back in
// the order the loads were submitted.
inline std::unique_ptr<app::App> app_with_one_worker(Storage const& storage) {
    auto app = std::make_unique<app::App>();
    app->storage = storage;
    app->import_workers = ImportWorkers::spawn(storage, {}, {}, { 1, 0, 0 });
    app->max_texture_side = 4096;
    app->status = "Library ready";
    return app;
}

}  // namespace app_test
