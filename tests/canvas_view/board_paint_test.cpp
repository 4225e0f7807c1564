// Board painting and the canvas widget in a real ImGui frame on a hidden
// window's GL context: which path and route each image takes, what the frame
// counts, the pixels of meshes and SVG rasters, animations and the textures'
// release after their frame.
#include "canvas_view/canvas_view.h"
#include "canvas_view/offscreen_imgui.h"
#include "canvas_view/render/board_paint.h"
#include "canvas_view/render/canvas_textures.h"
#include "canvas_view/render/gpu_image_pass.h"
#include "canvas_view/render/svg_textures.h"

#include "canvas/document_fakes.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using test::Rgba;

constexpr Rgba CANVAS { 10, 10, 10, 255 };
constexpr Rgba RED { 255, 0, 0, 255 };
constexpr Rgba GREEN { 0, 255, 0, 255 };
constexpr Rgba BLUE { 0, 0, 255, 255 };
constexpr Rgba WHITE { 255, 255, 255, 255 };
constexpr ScreenRect WINDOW { 0, 0, 200, 200 };   // board origin at (100, 100)

ImagePlacement image(int64_t id, float x, float y, CanvasTexture texture, float rotation = 0.0f, uint32_t w = 20,
                     uint32_t h = 20) {
    ImagePlacement p;
    p.record.item.id = id;
    p.record.item.asset_id = id;
    p.record.item.x = x;
    p.record.item.y = y;
    p.record.item.scale = 1.0f;
    p.record.item.rotation = rotation;
    p.record.asset.id = id;
    p.record.asset.width = w;
    p.record.asset.height = h;
    p.texture = std::move(texture);
    p.tier = PreviewTier::Detail;
    return p;
}

class BoardPaint : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl.ready()) GTEST_SKIP() << "no display with OpenGL 3.3";
        gpu.emplace();
    }
    void TearDown() override {
        document = CanvasDocument {};
        gpu.reset();
    }

    // One canvas frame, rendered.
    canvas::CanvasRenderStats frame(double time = 0, bool blocked = false) {
        gl.new_frame();
        ui = canvas::CanvasUi { .fonts = nullptr, .svg = svg ? &*svg : nullptr, .time = time, .pixels_per_point = 1,
                                .tool_keys = {}, .repaint_after = std::nullopt };
        auto stats = canvas::show_canvas(ui, WINDOW, WINDOW, document, &*gpu, blocked);
        pixels = gl.render({ 0, 0, 0, 255 });
        return stats;
    }

    CanvasTexture shared(Rgba colour) { return { CanvasTexture::Shared { test::make_solid_preview(colour) } }; }

    void default_order() {
        document.stack_order = render::default_stack_order(document.placements, document.annotations);
    }

    test::OffscreenImGui gl { 200, 200 };
    std::optional<render::GpuRenderState> gpu;
    std::optional<render::SvgTextures> svg;
    CanvasDocument document;
    canvas::CanvasUi ui;
    test::Pixels pixels;
};

TEST_F(BoardPaint, AnEmptyBoardFillsTheCanvasAndCountsNothing) {
    EXPECT_EQ(frame(), canvas::CanvasRenderStats {});
    EXPECT_EQ(pixels.at(5, 5), CANVAS);
    EXPECT_EQ(pixels.at(195, 195), CANVAS);
    EXPECT_FALSE(ui.repaint_after);
}

TEST_F(BoardPaint, PlainPathRunsSharedTexturesThroughTheGpuPassAndTurnedOnesAsMeshes) {
    auto a = shared(RED);
    document.placements = { image(1, -60, 0, a), image(2, -30, 0, a), image(3, 0, 0, shared(GREEN)), image(4, 30, 0, a),
                            image(5, 60, 0, a, 0.00005f), image(6, 0, 60, a, 0.0002f), image(7, 5000, 0, a) };
    default_order();
    auto stats = frame();
    // Runs A A, B, A A (the last turned by a hair, still on the GPU), one mesh.
    EXPECT_EQ(stats, (canvas::CanvasRenderStats { .visible = 6, .fallback = 1, .groups = 3, .draw_calls = 3 }));
    EXPECT_TRUE(test::near(pixels.at(40, 100), RED));
    EXPECT_TRUE(test::near(pixels.at(100, 100), GREEN));
    EXPECT_TRUE(test::near(pixels.at(160, 100), RED));
    EXPECT_TRUE(test::near(pixels.at(100, 160), RED)) << "the mesh";
    EXPECT_EQ(pixels.at(100, 130), CANVAS);
}

TEST_F(BoardPaint, AnOrderThatIsNotTheDefaultIsWalkedBottomToTopWithoutTheGpuPass) {
    document.placements = { image(1, 0, 0, shared(RED)), image(2, 10, 0, shared(GREEN)) };
    // Green below red, against the list order.
    document.stack_order = { { StackItemKind::Placement, 2 }, { StackItemKind::Placement, 1 },
                             { StackItemKind::Placement, 99 } };
    auto stats = frame();
    EXPECT_EQ(stats, (canvas::CanvasRenderStats { .visible = 2, .fallback = 2, .groups = 0, .draw_calls = 0 }));
    EXPECT_TRUE(test::near(pixels.at(105, 100), RED)) << "red lies on top where they overlap";
    EXPECT_TRUE(test::near(pixels.at(117, 100), GREEN));
}

// Rotation by a quarter turn: the image's top-left texel goes to the
// top-right corner of its box.
TEST_F(BoardPaint, MeshesTurnImagesAboutTheirCentres) {
    std::vector<uint8_t> quadrants;
    for (Rgba c : { RED, GREEN, BLUE, WHITE }) quadrants.insert(quadrants.end(), c.begin(), c.end());
    auto texture = test::make_preview(2, 2, quadrants);
    // Clamped as the workers' previews are, so each quadrant's outer half is pure.
    glBindTexture(GL_TEXTURE_2D, GLuint(texture->texture_id));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    document.placements = { image(1, 0, 0, { CanvasTexture::Shared { texture } }, std::numbers::pi_v<float> / 2, 40,
                                  40) };
    default_order();
    auto stats = frame();
    EXPECT_EQ(stats.fallback, 1u);
    EXPECT_TRUE(test::near(pixels.at(115, 84), RED, 8)) << "top-left texel now top-right";
    EXPECT_TRUE(test::near(pixels.at(115, 115), GREEN, 8));
    EXPECT_TRUE(test::near(pixels.at(84, 84), BLUE, 8));
    EXPECT_TRUE(test::near(pixels.at(84, 115), WHITE, 8));
}

TEST_F(BoardPaint, AnimationsStepAtTheirDelaysAndWakeTheLoopOnlyWhileVisible) {
    canvas_test::FakeTextureMaker maker;
    auto placement = image(1, 0, 0, { CanvasTexture::Managed { maker.create_texture("a", std::vector<uint8_t>(20 * 20 * 4, 1), 20, 20) } });
    PlacementAnimation animation;
    animation.frames = { AnimationFrame { support::PixelBytes(20 * 20 * 4, 1), 0.1f },
                         AnimationFrame { support::PixelBytes(20 * 20 * 4, 2), 0.3f } };
    animation.frame_width = animation.frame_height = 20;
    placement.animation = std::move(animation);
    document.placements = { std::move(placement) };
    default_order();

    frame(0.04);
    ASSERT_TRUE(ui.repaint_after);
    EXPECT_NEAR(*ui.repaint_after, 0.06, 1e-4) << "until the second frame is due";
    EXPECT_EQ(maker.made[0]->rgba[0], 1);
    frame(0.11);
    EXPECT_EQ(maker.made[0]->rgba[0], 2) << "the texture's image replaced in place";
    EXPECT_NEAR(*ui.repaint_after, 0.29, 1e-4);
    EXPECT_EQ(document.placements[0].animation->current_frame, 1u);
    frame(0.41);
    EXPECT_EQ(maker.made[0]->rgba[0], 1) << "the loop starts again";

    document.pan = { 1000, 0 };
    frame(0.5);
    EXPECT_FALSE(ui.repaint_after) << "scrolled out, the loop may sleep";
}

// A zero side or a rotation that is not a number is skipped; a scale at or
// below zero is drawn at 0.01, so 2000 pixels show as 20 points.
TEST_F(BoardPaint, DegeneratePlacementsAreSkippedAndScalesBelowZeroShowAtOneHundredth) {
    auto a = shared(RED);
    document.placements = { image(1, 0, 0, a, 0.0f, 0, 20), image(2, 0, 0, a, std::numeric_limits<float>::quiet_NaN()),
                            image(3, 0, 0, a, 0.0f, 2000, 2000) };
    for (float scale : { 0.0f, -2.0f }) {
        document.placements[2].record.item.scale = scale;
        default_order();
        EXPECT_EQ(frame(), (canvas::CanvasRenderStats { .visible = 1, .fallback = 0, .groups = 1, .draw_calls = 1 }))
            << scale;
        EXPECT_EQ(pixels.at(100, 100), RED) << scale;
        EXPECT_EQ(pixels.at(100, 112), CANVAS) << scale;
    }
}

TEST_F(BoardPaint, BlockedInteractionDropsGesturesAndTheMarquee) {
    document.marquee = Marquee { { 150, 150 }, { 50, 60 } };
    frame();
    // One pixel wide, just outside the rectangle from (50, 60) to (150, 150).
    EXPECT_GT(pixels.at(49, 100)[0], 230) << "the marquee drawn up and to the left of its start";
    EXPECT_GT(pixels.at(100, 150)[0], 230);
    EXPECT_EQ(pixels.at(50, 100), CANVAS);
    EXPECT_EQ(pixels.at(100, 149), CANVAS);

    document.crop_drag = CropDrag { 1, { 0, 0 }, { 5, 5 } };
    document.draft.tool = CanvasTool::Line;
    frame(0, true);
    EXPECT_FALSE(document.marquee);
    EXPECT_FALSE(document.crop_drag);
    EXPECT_EQ(document.draft.tool, CanvasTool::None);
    EXPECT_EQ(pixels.at(49, 100), CANVAS);
}

TEST_F(BoardPaint, SvgImagesAreRasterisedAtTheirShownSize) {
    std::vector<uint64_t> released;
    svg.emplace(100, [&](uint64_t name) { released.push_back(name); });
    std::string const text = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                             "<rect width='5' height='10' fill='#ff0000'/><rect x='5' width='5' height='10' fill='#0000ff'/></svg>";
    auto bytes = std::make_shared<std::vector<uint8_t> const>(text.begin(), text.end());
    document.placements = { image(1, 0, 0, { CanvasTexture::Owned { "bytes://a.svg", bytes, 10, 10 } }, 0, 10, 10) };
    default_order();
    document.zoom = 8.0f;   // 80 × 80 points
    frame();
    EXPECT_TRUE(test::near(pixels.at(62, 100), RED)) << "sharp at the edge between the halves";
    EXPECT_TRUE(test::near(pixels.at(98, 100), RED));
    EXPECT_TRUE(test::near(pixels.at(102, 100), BLUE));
    EXPECT_EQ(svg->cached_count(), 1u);

    document.zoom = 100.0f;   // 1000 points: clamped to 100 pixels
    frame();
    svg->end_frame();
    EXPECT_EQ(svg->cached_count(), 2u);
    for (int i = 0; i < 3; ++i) {
        frame();
        svg->end_frame();
    }
    EXPECT_EQ(svg->cached_count(), 1u) << "the 80-pixel raster was let go";
    EXPECT_EQ(released.size(), 1u);

    auto raster = render::rasterise_svg(*bytes, 4, 4);
    ASSERT_EQ(raster.error, "");
    EXPECT_EQ(std::vector<uint8_t>(raster.rgba.begin(), raster.rgba.begin() + 4), (std::vector<uint8_t> { 255, 0, 0, 255 }));
    EXPECT_FALSE(render::rasterise_svg({ 'n', 'o' }, 4, 4).error.empty());
    // The rasters still cached are let go into `released`, which ends here.
    svg.reset();
}

// A texture dropped while a frame's draw list still names it must not be
// deleted then: its name goes to the release queue.
TEST_F(BoardPaint, DroppedTexturesGoToTheReleaseQueueNotStraightToGl) {
    std::vector<uint64_t> released;
    auto maker = render::make_gl_texture_maker([&](uint64_t name) { released.push_back(name); });
    std::vector<uint8_t> red(4 * 4 * 4);
    for (std::size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
    auto texture = maker->create_texture("a", red, 4, 4);
    uint64_t const name = texture->texture_id();
    document.placements = { image(1, 0, 0, { CanvasTexture::Managed { texture } }, 0.5f) };
    texture.reset();
    default_order();
    gl.new_frame();
    ui = {};
    canvas::show_canvas(ui, WINDOW, WINDOW, document, &*gpu, false);
    document.placements.clear();   // dropped mid-frame
    EXPECT_EQ(released, std::vector<uint64_t> { name });
    EXPECT_TRUE(glIsTexture(GLuint(name))) << "still there for the frame being built";
    pixels = gl.render({ 0, 0, 0, 255 });
    EXPECT_TRUE(test::near(pixels.at(100, 100), RED));
    GLuint const gl_name = GLuint(name);
    glDeleteTextures(1, &gl_name);
}

// Pixels handed over for the first draw become a texture only when a frame
// draws them, as many a frame as the upload budget allows; a picture left
// waiting shows its face and asks for another frame, and one outside the
// canvas is never uploaded.
TEST_F(BoardPaint, FirstDrawTexturesUploadWhenDrawnWithinTheFramesBudget) {
    auto maker = render::make_gl_texture_maker([](uint64_t name) {
        GLuint const gl_name = GLuint(name);
        glDeleteTextures(1, &gl_name);
    });
    auto solid = [](Rgba colour) {
        support::PixelBytes rgba;
        for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), colour.begin(), colour.end());
        return std::make_shared<support::PixelBytes const>(std::move(rgba));
    };
    auto red = maker->create_texture_for_first_draw("red", solid(RED), 4, 4, nullptr);
    auto green = maker->create_texture_for_first_draw("green", solid(GREEN), 4, 4, nullptr);
    auto outside = maker->create_texture_for_first_draw("outside", solid(BLUE), 4, 4, nullptr);
    auto wrong_size = maker->create_texture_for_first_draw("short", solid(BLUE), 5, 4, nullptr);
    EXPECT_EQ(std::pair(red->width(), red->height()), std::pair(4u, 4u)) << "known before the upload";
    EXPECT_EQ(std::pair(wrong_size->width(), wrong_size->height()), std::pair(0u, 0u));

    // Turned, so both go through meshes; the third lies beyond the canvas
    // but inside the cull margin.
    document.placements = { image(1, -30, 0, { CanvasTexture::Managed { red } }, 0.5f),
                            image(2, 30, 0, { CanvasTexture::Managed { green } }, 0.5f),
                            image(3, 160, 0, { CanvasTexture::Managed { outside } }, 0.5f) };
    default_order();

    maker->begin_frame(std::chrono::microseconds(0));   // room for one upload only
    frame();
    EXPECT_TRUE(maker->uploads_waiting());
    EXPECT_NE(red->texture_id(), 0u);
    EXPECT_TRUE(test::near(pixels.at(70, 100), RED));
    EXPECT_EQ(pixels.at(130, 100), (Rgba { 0x22, 0x21, 0x1F, 255 })) << "the waiting picture's face";

    maker->begin_frame(std::chrono::microseconds(0));
    frame();
    EXPECT_FALSE(maker->uploads_waiting()) << "green took the frame's upload; the one off the canvas was not asked";
    EXPECT_TRUE(test::near(pixels.at(130, 100), GREEN));
    maker->begin_frame(std::nullopt);
    EXPECT_NE(outside->texture_id(), 0u) << "made once asked for";

    // Without a budget every texture drawn is made in the frame.
    auto blue = maker->create_texture_for_first_draw("blue", solid(BLUE), 4, 4, nullptr);
    auto white = maker->create_texture_for_first_draw("white", solid(WHITE), 4, 4, nullptr);
    document.placements = { image(4, -30, 0, { CanvasTexture::Managed { blue } }, 0.5f),
                            image(5, 30, 0, { CanvasTexture::Managed { white } }, 0.5f) };
    default_order();
    maker->begin_frame(std::nullopt);
    frame();
    EXPECT_FALSE(maker->uploads_waiting());
    EXPECT_TRUE(test::near(pixels.at(70, 100), BLUE));
    EXPECT_TRUE(test::near(pixels.at(130, 100), WHITE));
    EXPECT_NE(wrong_size->texture_id(), 0u) << "an empty texture, never a read past the pixels";
}

// A first-draw texture goes up at the size it is drawn at, halved as often as
// that allows, and is remade whole once drawn at full size; its width and
// height stay those of the pixels throughout.
TEST_F(BoardPaint, FirstDrawTexturesGoUpAtTheSizeTheyAreDrawnAt) {
    auto maker = render::make_gl_texture_maker([](uint64_t name) {
        GLuint const gl_name = GLuint(name);
        glDeleteTextures(1, &gl_name);
    });
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 64 * 48; ++i) rgba.insert(rgba.end(), GREEN.begin(), GREEN.end());
    auto texture = maker->create_texture_for_first_draw("g", std::make_shared<support::PixelBytes const>(rgba.begin(), rgba.end()), 64, 48, nullptr);
    auto uploaded_width = [&] {
        GLint width = 0;
        glBindTexture(GL_TEXTURE_2D, GLuint(texture->texture_id_for_side(1)));
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glBindTexture(GL_TEXTURE_2D, 0);
        return width;
    };
    // Drawn 64 × 48 points wide at a zoom of a quarter: 16 × 12 on screen.
    document.placements = { image(1, 0, 0, { CanvasTexture::Managed { texture } }, 0.5f, 64, 48) };
    default_order();
    document.zoom = 0.25f;
    maker->begin_frame(std::chrono::microseconds(0));
    frame();
    uint64_t const name = texture->texture_id_for_side(1);
    EXPECT_EQ(uploaded_width(), 16) << "two halvings keep 16 pixels for 16 on screen";
    EXPECT_EQ(std::pair(texture->width(), texture->height()), std::pair(64u, 48u));
    EXPECT_TRUE(test::near(pixels.at(100, 100), GREEN));

    // Drawn larger while the budget is spent: the small level shows for now.
    document.zoom = 0.5f;
    maker->begin_frame(std::chrono::microseconds(0));
    (void)maker->create_texture("other", rgba, 64, 48);
    auto spent = maker->create_texture_for_first_draw(
        "spent", std::make_shared<support::PixelBytes const>(rgba.begin(), rgba.end()), 64, 48, nullptr);
    EXPECT_NE(spent->texture_id(), 0u);   // takes the frame's one upload
    frame();
    EXPECT_TRUE(maker->uploads_waiting());
    EXPECT_EQ(uploaded_width(), 16);
    EXPECT_TRUE(test::near(pixels.at(100, 100), GREEN)) << "still drawn, not a blank face";

    maker->begin_frame(std::chrono::microseconds(0));
    frame();
    EXPECT_EQ(uploaded_width(), 32);
    EXPECT_EQ(texture->texture_id_for_side(1), name) << "remade under the same name";

    document.zoom = 1.0f;
    maker->begin_frame(std::chrono::microseconds(0));
    frame();
    EXPECT_EQ(uploaded_width(), 64);
    document.zoom = 0.25f;
    maker->begin_frame(std::chrono::microseconds(0));
    frame();
    EXPECT_EQ(uploaded_width(), 64) << "never made smaller again";
}

// A sharper preview replacing the one on screen: the old texture keeps being
// drawn until the new one is uploaded, and is let go after that.
TEST_F(BoardPaint, AReplacedTextureShowsUntilItsSuccessorIsUploaded) {
    std::vector<uint64_t> released;
    auto maker = render::make_gl_texture_maker([&](uint64_t name) { released.push_back(name); });
    auto solid = [](Rgba colour) {
        support::PixelBytes rgba;
        for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), colour.begin(), colour.end());
        return std::make_shared<support::PixelBytes const>(std::move(rgba));
    };
    auto overview = maker->create_texture_for_first_draw("overview", solid(RED), 4, 4, nullptr);
    document.placements = { image(1, 0, 0, { CanvasTexture::Managed { overview } }, 0.5f) };
    default_order();
    maker->begin_frame(std::nullopt);
    frame();
    uint64_t const overview_name = overview->texture_id();
    ASSERT_NE(overview_name, 0u);

    auto working = maker->create_texture_for_first_draw("working", solid(GREEN), 4, 4, overview);
    overview.reset();
    document.placements[0].texture = { CanvasTexture::Managed { working } };
    maker->begin_frame(std::chrono::microseconds(0));
    (void)maker->create_texture_for_first_draw("other", solid(BLUE), 4, 4, nullptr)->texture_id();   // spends the frame
    frame();
    EXPECT_TRUE(maker->uploads_waiting());
    EXPECT_TRUE(test::near(pixels.at(100, 100), RED)) << "the old preview, not a blank face";
    EXPECT_TRUE(std::find(released.begin(), released.end(), overview_name) == released.end());

    maker->begin_frame(std::chrono::microseconds(0));
    frame();
    EXPECT_TRUE(test::near(pixels.at(100, 100), GREEN));
    EXPECT_TRUE(std::find(released.begin(), released.end(), overview_name) != released.end())
        << "let go once its successor is up";
    document.placements.clear();
    working.reset();
    for (uint64_t name : released) {
        GLuint const gl_name = GLuint(name);
        glDeleteTextures(1, &gl_name);
    }
}

}  // namespace
