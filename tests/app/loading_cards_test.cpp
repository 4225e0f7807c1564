// A board whose images are all still loading shows a placeholder card where
// each of them will appear, painted by the canvas in a real ImGui frame.
#include "board_library.h"
#include "canvas_view/canvas_view.h"
#include "canvas_view/offscreen_imgui.h"

#include <gtest/gtest.h>

namespace {

using app_test::app_with_one_worker;
using app_test::BoardLibrary;

constexpr test::Rgba CARD { 0x22, 0x21, 0x1F, 255 };
constexpr test::Rgba CANVAS { 0x0A, 0x0A, 0x0A, 255 };

TEST(LoadingCards, ABoardWhosePreviewsHaveNotArrivedShowsACardPerImage) {
    test::OffscreenImGui gl { 960, 640 };
    if (!gl.ready()) GTEST_SKIP() << "no display with OpenGL 3.3";
    BoardLibrary library;
    library.fill();   // 40 × 30 images at (2000, 0), (0, 0), (-900, 0) and (100, 50)
    auto app = app_with_one_worker(library.storage);
    app->load_active_board();   // no result is taken: every preview is still on its way

    gl.new_frame();
    canvas::CanvasUi ui;
    ScreenRect const canvas { 0, 0, 960, 640 };
    auto stats = canvas::show_canvas(ui, canvas, canvas, app->canvas_document, nullptr, false);
    auto pixels = gl.render({ 0, 0, 0, 255 });

    EXPECT_EQ(stats.visible, 0u) << "no placement is in the document yet";
    // The board origin shows at (480, 320).
    EXPECT_TRUE(test::near(pixels.at(470, 312), CARD)) << "card of the image at the origin";
    EXPECT_TRUE(test::near(pixels.at(590, 375), CARD)) << "card of the image at (100, 50)";
    EXPECT_TRUE(test::near(pixels.at(480, 250), CANVAS)) << "nothing between the cards";
    EXPECT_TRUE(ui.repaint_after) << "the cards shimmer";
    EXPECT_FALSE(app->view_loaded(canvas));
}

}  // namespace
