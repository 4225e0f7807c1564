// A board on an 800 × 600 canvas for driving the canvas editing frame by
// frame: at zoom 1 without pan, board point (x, y) shows at (400 + x, 300 + y).
#pragma once

#include "canvas/document_fakes.h"
#include "canvas_view/interaction/canvas_input_handler.h"
#include "canvas_view/interaction/gestures.h"
#include "canvas_view/interaction/hit_test.h"

#include <gtest/gtest.h>

#include <string>

namespace interaction_test {

using interaction::CanvasInput;

struct Board {
    CanvasDocument doc;
    ScreenRect canvas { 0, 0, 800, 600 };
    ScreenRect visible { 0, 0, 800, 600 };
    std::optional<ScreenRect> toolbar;
    double time { 0 };

    // An image of w × h pixels centred on board point (x, y).
    ImagePlacement& add_image(int64_t id, float x, float y, uint32_t w = 100, uint32_t h = 100, float scale = 1,
                              float rotation = 0, std::string mime = "image/png") {
        ImagePlacement p;
        p.record = canvas_test::record(id, id, x, y, scale, 0, w, h);
        p.record.item.rotation = rotation;
        p.record.asset.mime_type = std::move(mime);
        doc.placements.push_back(std::move(p));
        return doc.placements.back();
    }
    Annotation& add_annotation(Annotation a) {
        doc.annotations.push_back(std::move(a));
        return doc.annotations.back();
    }
    ImagePlacement const& image(int64_t id) const {
        for (auto const& p : doc.placements) {
            if (p.id() == id) return p;
        }
        throw std::runtime_error("no such placement");
    }
    Annotation const& note(int64_t id) const {
        for (auto const& a : doc.annotations) {
            if (a.id == id) return a;
        }
        throw std::runtime_error("no such annotation");
    }

    static Point screen(float board_x, float board_y) { return { 400 + board_x, 300 + board_y }; }

    interaction::CanvasInputOutcome frame(CanvasInput in, interaction::CanvasResponse response = {}) {
        in.time = time;
        return interaction::handle_canvas_input(in, canvas, visible, toolbar, doc, response);
    }
    // Primary press, held moves and release, each its own frame.
    interaction::CanvasInputOutcome press(Point p, CanvasInput in = {}) {
        in.pointer = p;
        in.primary_pressed = true;
        in.primary_down = true;
        return frame(in);
    }
    interaction::CanvasInputOutcome drag_to(Point p, CanvasInput in = {}) {
        in.pointer = p;
        in.primary_down = true;
        return frame(in);
    }
    interaction::CanvasInputOutcome release(Point p, CanvasInput in = {}) {
        in.pointer = p;
        in.primary_released = true;
        return frame(in);
    }
};

}  // namespace interaction_test
