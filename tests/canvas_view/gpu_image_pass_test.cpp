/*
 * Renders small frames offscreen and reads their pixels back to check how textured quads, added to
 * an ImGui draw list as a pass, end up on screen. A frame is opened with new_frame(),
 * add_gpu_image_pass() puts instances and their texture batches on the background list, and
 * gl.render() finishes the frame and returns the pixels. The pass state is shared between the
 * passes of a test and counts draw calls, so tests compare both colours and counts. After a render
 * another new_frame() is needed before more can be added. Without a usable GL context the tests
 * are skipped.
 */
#include "canvas_view/offscreen_imgui.h"
#include "canvas_view/render/gpu_image_pass.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

using namespace render;
using test::Rgba;

namespace {

// Blue 64 keeps the background distinct both from BLUE and from the black of a failed texture
// lookup, and gives the blending test a non-zero value to blend over.
constexpr Rgba CLEAR { 0, 0, 64, 255 };
constexpr Rgba RED { 255, 0, 0, 255 };
constexpr Rgba GREEN { 0, 255, 0, 255 };
constexpr Rgba BLUE { 0, 0, 255, 255 };
constexpr Rgba WHITE { 255, 255, 255, 255 };
constexpr Rgba YELLOW { 255, 255, 0, 255 };

constexpr ScreenRect WINDOW { 0, 0, 64, 64 };

// The screen point (x, y) in the pixels of a frame drawn at `scale`.
Rgba pixel_at(test::Pixels const& pixels, float x, float y, float scale) {
    // The casts truncate, so a point falls in the pixel that contains it: x = 15.5 reads pixel 15
    // at scale 1 and pixel 31 at scale 2.
    return pixels.at(int(x * scale), int(y * scale));
}

// Every pixel whose centre lies in `rect` (screen points) is `inside`, every
// other one `outside`; the first mismatch is reported.
void expect_rect_only(test::Pixels const& pixels, ScreenRect rect, Rgba inside, Rgba outside, float scale = 1) {
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            // Pixel centres are compared, so integer edges are never ambiguous: for a rect from x
            // = 24 to 40 at scale 1, pixel 24 (centre 24.5) is the first inside and pixel 39
            // (centre 39.5) the last. An all-zero rect contains no centre, which makes every pixel
            // count as outside.
            float const px = (float(x) + 0.5f) / scale, py = (float(y) + 0.5f) / scale;
            bool const in = px > rect.min_x && px < rect.max_x && py > rect.min_y && py < rect.max_y;
            Rgba const want = in ? inside : outside;
            if (!test::near(pixels.at(x, y), want)) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(pixels.at(x, y)[0]) << ","
                              << int(pixels.at(x, y)[1]) << "," << int(pixels.at(x, y)[2]) << " expected "
                              << int(want[0]) << "," << int(want[1]) << "," << int(want[2]);
                // One wrong edge would otherwise report up to thousands of pixels.
                return;
            }
        }
    }
}

class GpuImagePass : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running, but TearDown still runs. That is why the
    // state is an optional: it is built only once GL is ready, and resetting it while empty does
    // nothing.
    void SetUp() override {
        if (!gl.ready()) GTEST_SKIP() << "no display with OpenGL 3.3";
        state.emplace();
        gl.new_frame();
    }
    void TearDown() override { state.reset(); }

    // One frame with the pass on the background draw list, clipped to
    // `clip` when given.
    test::Pixels draw(ScreenRect canvas, std::vector<ImageInstance> instances, std::vector<ImageBatch> batches,
                      std::optional<ScreenRect> clip = std::nullopt) {
        // The clip has to be on the list's stack while the pass is added, and popped afterwards so
        // it does not apply to later commands. PushClipRect does not intersect with the current
        // clip by default, so a rectangle with negative coordinates reaches the list unchanged.
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        if (clip) list.PushClipRect(ImVec2(clip->min_x, clip->min_y), ImVec2(clip->max_x, clip->max_y));
        add_gpu_image_pass(*state, list, canvas, std::move(instances), std::move(batches));
        if (clip) list.PopClipRect();
        return gl.render(CLEAR);
    }

    // Declared before the state so that it is destroyed after it. TearDown drops the state earlier
    // still, while the GL context exists.
    test::OffscreenImGui gl { 64, 64 };
    std::optional<GpuRenderState> state;
};

class GpuImagePassAtScale : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        if (!gl.ready()) GTEST_SKIP() << "no display with OpenGL 3.3";
        gl.new_frame();
    }
    float scale() const { return GetParam(); }
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() is already
    // valid in this initialiser.
    test::OffscreenImGui gl { 64, 64, GetParam() };
};

TEST_P(GpuImagePassAtScale, TopLeftTexelLandsTopLeftInsideACanvasAwayFromTheOrigin) {
    GpuRenderState state;
    // 4 × 4 texels in quadrants: red top-left, green top-right, blue
    // bottom-left, white bottom-right.
    std::vector<uint8_t> rgba;
    // Rows are written top first, so the first four bytes are the top-left texel.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            Rgba const c = y < 2 ? (x < 2 ? RED : GREEN) : (x < 2 ? BLUE : WHITE);
            rgba.insert(rgba.end(), c.begin(), c.end());
        }
    auto texture = test::make_preview(4, 4, rgba);
    // Neither the canvas nor the image is centred in the window, so a
    // flipped or shifted viewport shows.
    ScreenRect const canvas { 8, 2, 56, 46 };
    ScreenRect const image { 16, 12, 48, 40 };
    // The instance is made relative to a canvas, so the same canvas must go to the pass. A batch
    // holds a texture, its first instance and the end of its run, exclusive: 0, 1 covers the
    // single instance here.
    add_gpu_image_pass(state, *ImGui::GetBackgroundDrawList(), canvas, { make_image_instance(canvas, image) },
                       { { texture, 0, 1 } });
    auto const pixels = gl.render(CLEAR);

    // The image is 32 × 28 points, so a texel covers 8 × 7. These samples lie 2 points in from the
    // image's edges, inside the corner texels and well away from the colour borders at x = 32 and
    // y = 26.
    EXPECT_TRUE(test::near(pixel_at(pixels, 18, 14, scale()), RED));
    EXPECT_TRUE(test::near(pixel_at(pixels, 46, 14, scale()), GREEN));
    EXPECT_TRUE(test::near(pixel_at(pixels, 18, 38, scale()), BLUE));
    EXPECT_TRUE(test::near(pixel_at(pixels, 46, 38, scale()), WHITE));
    // The quad ends at the image's edges.
    for (auto [x, y] : { std::pair { 15.5f, 26.0f }, { 48.5f, 26.0f }, { 30.0f, 11.5f }, { 30.0f, 40.5f } })
        EXPECT_TRUE(test::near(pixel_at(pixels, x, y, scale()), CLEAR)) << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(FramebufferScale, GpuImagePassAtScale, ::testing::Values(1.0f, 2.0f));

TEST_F(GpuImagePass, RunsAABAMakeThreeDrawsPaintedInOrder) {
    auto a = test::make_solid_preview(RED);
    auto b = test::make_solid_preview(GREEN);
    // Only neighbours with the same texture may share a batch: the runs are 0–2, 2–3 and 3–4.
    // Merging the last A into the first run would save a draw but paint it beneath B.
    std::vector<std::shared_ptr<PreviewTexture const>> const textures { a, a, b, a };
    auto batches = group_image_batches(textures);
    ASSERT_EQ(batches.size(), 3u);

    // Each quad overlaps the one before it by half.
    std::vector<ImageInstance> instances;
    for (float left : { 4.0f, 16.0f, 28.0f, 40.0f })
        instances.push_back(make_image_instance(WINDOW, { left, 20, left + 20, 40 }));
    auto const pixels = draw(WINDOW, std::move(instances), std::move(batches));

    EXPECT_EQ(state->draw_calls(), 3u);
    // Along y = 30 the quads span x = 4–24, 16–36, 28–48 and 40–60. So x = 10 meets the first
    // alone, 22 the first two, 34 the second and third, 46 the third and fourth, and 62 none.
    EXPECT_TRUE(test::near(pixels.at(10, 30), RED));
    EXPECT_TRUE(test::near(pixels.at(22, 30), RED));
    EXPECT_TRUE(test::near(pixels.at(34, 30), GREEN)) << "the B quad lies over the second A quad";
    EXPECT_TRUE(test::near(pixels.at(46, 30), RED)) << "the last A quad lies over the B quad";
    EXPECT_TRUE(test::near(pixels.at(62, 30), CLEAR));
}

// Each pass fills the shared instance buffer anew when it is drawn, so a
// second pass in the same frame does not draw the first one's quads.
TEST_F(GpuImagePass, TwoPassesInOneFrameEachDrawTheirOwnQuads) {
    auto a = test::make_solid_preview(RED);
    auto b = test::make_solid_preview(GREEN);
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    add_gpu_image_pass(*state, list, WINDOW,
                       { make_image_instance(WINDOW, { 0, 0, 32, 32 }), make_image_instance(WINDOW, { 32, 0, 64, 32 }) },
                       { { a, 0, 2 } });
    // This quad covers x 16–48 and y 16–64, overlapping both red ones. If its data replaced the
    // first pass's before that was drawn, the red corners at (4, 4) and (60, 4) would be missing.
    add_gpu_image_pass(*state, list, WINDOW, { make_image_instance(WINDOW, { 16, 16, 48, 64 }) }, { { b, 0, 1 } });
    auto const pixels = gl.render(CLEAR);

    EXPECT_EQ(state->draw_calls(), 2u);
    EXPECT_TRUE(test::near(pixels.at(4, 4), RED));
    EXPECT_TRUE(test::near(pixels.at(60, 4), RED));
    EXPECT_TRUE(test::near(pixels.at(20, 20), GREEN));
    EXPECT_TRUE(test::near(pixels.at(4, 60), CLEAR));
}

TEST_F(GpuImagePass, ScissorHoldsToTheCanvasWithinTheClipRectangle) {
    struct Case {
        char const* name;
        std::optional<ScreenRect> clip;
        ScreenRect painted;
    };
    ScreenRect const canvas { 16, 12, 48, 52 };
    // The painted area is the intersection of canvas and clip. In the third case, x from max(16,
    // −30) to min(48, 20) gives 16–20, and y gives 12–20. Moving the negative corner to 0 while
    // keeping the width of 50 would paint too far right. In the last case the clip starts at 50,
    // past the canvas edge at 48, so nothing is left.
    Case const cases[] = {
        { "canvas only", std::nullopt, canvas },
        { "narrower clip", ScreenRect { 24, 0, 40, 64 }, { 24, 12, 40, 52 } },
        { "clip starting left of and above the framebuffer", ScreenRect { -30, -30, 20, 20 }, { 16, 12, 20, 20 } },
        { "clip outside the canvas", ScreenRect { 50, 0, 64, 64 }, { 0, 0, 0, 0 } },
    };
    auto texture = test::make_solid_preview(YELLOW);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A quad far larger than the canvas.
        auto const pixels = draw(canvas, { make_image_instance(canvas, { -100, -100, 200, 200 }) },
                                 { { texture, 0, 1 } }, c.clip);
        expect_rect_only(pixels, c.painted, YELLOW, CLEAR);
        // draw() has already rendered the open frame, so the next case needs a new one.
        gl.new_frame();
    }
}

TEST_F(GpuImagePass, BindingsThatDoNotMatchTheBatchesDrawNothing) {
    auto texture = test::make_solid_preview(RED);
    // The pointer is not null, so this case is refused for the missing GL name and not for a
    // missing texture.
    auto unnamed = std::make_shared<PreviewTexture>();
    std::vector<ImageInstance> const two { make_image_instance(WINDOW, { 0, 0, 32, 64 }),
                                           make_image_instance(WINDOW, { 32, 0, 64, 64 }) };
    struct Case {
        char const* name;
        std::vector<ImageBatch> batches;
    };
    // Taken in order, the runs must cover instances 0 to 2 end to end, without gaps, overlaps or
    // overrun. One bad batch rejects the whole pass: several cases begin with a valid run 0–1, yet
    // even its quad must not appear.
    Case const cases[] = {
        { "a batch without a texture", { { texture, 0, 1 }, { nullptr, 1, 2 } } },
        { "a texture with no GL name", { { texture, 0, 1 }, { unnamed, 1, 2 } } },
        { "no batches", {} },
        { "the last instance in no batch", { { texture, 0, 1 } } },
        { "a gap between runs", { { texture, 0, 1 }, { texture, 2, 2 } } },
        { "overlapping runs", { { texture, 0, 2 }, { texture, 1, 2 } } },
        { "a run past the instances", { { texture, 0, 3 } } },
        { "a run that ends before it starts", { { texture, 0, 2 }, { texture, 2, 1 } } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const pixels = draw(WINDOW, two, c.batches);
        expect_rect_only(pixels, {}, CLEAR, CLEAR);
        EXPECT_EQ(state->draw_calls(), 0u);
        gl.new_frame();
    }
}

TEST_F(GpuImagePass, NoInstancesAddsNothingToTheDrawList) {
    auto texture = test::make_solid_preview(RED);
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    std::size_t const commands = list.CmdBuffer.Size;
    // The run 0–0 fits an empty instance list, so what is tested is the lack of instances and not
    // a batch mismatch.
    EXPECT_FALSE(add_gpu_image_pass(*state, list, WINDOW, {}, { { texture, 0, 0 } }));
    EXPECT_EQ(std::size_t(list.CmdBuffer.Size), commands);
    auto const pixels = gl.render(CLEAR);
    expect_rect_only(pixels, {}, CLEAR, CLEAR);
    EXPECT_EQ(state->draw_calls(), 0u);
}

TEST_F(GpuImagePass, ImGuiDrawsBelowAndAboveThePassAsAdded) {
    auto texture = test::make_solid_preview(RED);
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    list.AddRectFilled(ImVec2(0, 0), ImVec2(64, 32), IM_COL32(0, 0, 255, 255));
    add_gpu_image_pass(*state, list, WINDOW, { make_image_instance(WINDOW, { 16, 16, 48, 48 }) },
                       { { texture, 0, 1 } });
    list.AddRectFilled(ImVec2(40, 40), ImVec2(64, 64), IM_COL32(0, 255, 0, 255));
    auto const pixels = gl.render(CLEAR);

    // The error flag is read after the whole frame, so it covers the pass as well as the ImGui
    // drawing around it.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(test::near(pixels.at(4, 4), BLUE));
    EXPECT_TRUE(test::near(pixels.at(20, 20), RED)) << "the pass covers what was added before it";
    EXPECT_TRUE(test::near(pixels.at(44, 44), GREEN)) << "what is added after the pass covers it";
    EXPECT_TRUE(test::near(pixels.at(20, 60), CLEAR)) << "ImGui's viewport and scissor are back";
    EXPECT_TRUE(test::near(pixels.at(60, 60), GREEN));
}

// A texture left with GL's default mipmap filter and no mipmaps is
// incomplete and samples black unless the pass's sampler overrides it.
TEST_F(GpuImagePass, TextureWithoutMipmapsOrLevelLimitIsNotBlack) {
    auto texture = test::make_solid_preview(GREEN, test::MipLevels::Unset);
    auto const pixels = draw(WINDOW, { make_image_instance(WINDOW, { 8, 8, 56, 56 }) }, { { texture, 0, 1 } });
    EXPECT_TRUE(test::near(pixels.at(32, 32), GREEN));
}

// Preview textures hold straight alpha, blended as ImGui blends its own.
TEST_F(GpuImagePass, TranslucentTexelsBlendAsStraightAlpha) {
    auto texture = test::make_solid_preview({ 255, 0, 0, 128 });
    auto const pixels = draw(WINDOW, { make_image_instance(WINDOW, { 8, 8, 56, 56 }) }, { { texture, 0, 1 } });
    // 255 × 128/255 + 0, 0, 64 × (1 − 128/255); alpha 128 + 255 × (1 − 128/255).
    EXPECT_TRUE(test::near(pixels.at(32, 32), { 128, 0, 32, 255 }));
}

TEST_F(GpuImagePass, TexturesOfAPassLiveUntilItsFrameIsRendered) {
    auto released = std::make_shared<bool>(false);
    {
        auto texture = test::make_solid_preview(BLUE, test::MipLevels::OneLevel, released);
        add_gpu_image_pass(*state, *ImGui::GetBackgroundDrawList(), WINDOW,
                           { make_image_instance(WINDOW, { 8, 8, 56, 56 }) }, { { texture, 0, 1 } });
    }
    // The local pointer is gone, so the added pass must be holding the texture. Rendering does not
    // free it either; it goes only after the next frame has begun and release_rendered_passes()
    // has been called.
    EXPECT_FALSE(*released);
    auto const pixels = gl.render(CLEAR);
    EXPECT_TRUE(test::near(pixels.at(32, 32), BLUE));
    EXPECT_FALSE(*released);

    gl.new_frame();
    state->release_rendered_passes();
    EXPECT_TRUE(*released);
    gl.render(CLEAR);
}

}  // namespace

namespace {

// Labels of the GL objects of one kind among the first names a fresh
// context hands out.
std::set<std::string> canvas_labels(GLenum kind, GLboolean (*exists)(GLuint)) {
    std::set<std::string> labels;
    // Name 0 is never an object, and asking for the label of a name that does not exist raises a
    // GL error, hence the check first. Unlabelled objects return an empty string and are dropped
    // by the prefix test, as are labels set by others. Equal labels collapse into one entry of the
    // set.
    for (GLuint name = 1; name < 64; ++name) {
        if (!exists(name)) continue;
        char text[128] = {};
        GLsizei length = 0;
        glGetObjectLabel(kind, name, sizeof(text), &length, text);
        if (std::string_view(text).starts_with("quorvel_canvas_image_")) labels.insert(text);
    }
    return labels;
}

TEST_F(GpuImagePass, GlObjectsCarryCanvasImageLabels) {
    // Object labels are core from OpenGL 4.3, which epoxy reports as 43; older contexts need the
    // extension.
    if (epoxy_gl_version() < 43 && !epoxy_has_gl_extension("GL_KHR_debug")) GTEST_SKIP() << "no KHR_debug";
    auto texture = test::make_solid_preview(RED);
    // A frame is drawn first because glIsBuffer and glIsVertexArray do not recognise a generated
    // name until it has been bound.
    draw(WINDOW, { make_image_instance(WINDOW, { 8, 8, 56, 56 }) }, { { texture, 0, 1 } });

    EXPECT_EQ(canvas_labels(GL_PROGRAM, epoxy_glIsProgram), std::set<std::string> { "quorvel_canvas_image_pipeline" });
    EXPECT_EQ(canvas_labels(GL_BUFFER, epoxy_glIsBuffer),
              (std::set<std::string> { "quorvel_canvas_image_instances", "quorvel_canvas_image_vertices" }));
    EXPECT_EQ(canvas_labels(GL_SAMPLER, epoxy_glIsSampler), std::set<std::string> { "quorvel_canvas_image_sampler" });
    EXPECT_EQ(canvas_labels(GL_VERTEX_ARRAY, epoxy_glIsVertexArray),
              std::set<std::string> { "quorvel_canvas_image_vertex_array" });
}

}  // namespace
