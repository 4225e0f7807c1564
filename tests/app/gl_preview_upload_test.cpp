#include "app/gl_preview_upload.h"
#include "jobs/import_test_support.h"
#include "test_support/hidden_gl_window.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <string>
#include <thread>

using app::GlPreviewUploads;
using namespace import_test;
using test_support::HiddenGlWindow;

namespace {

std::vector<uint8_t> read_back(uint64_t name, uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, GLuint(name));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

TEST(GlPreviewUploads, WorkersUploadTexturesTheMainContextDrawsAndDeletes) {
    HiddenGlWindow gl("uploads");
    if (!gl.context) GTEST_SKIP() << "no display with OpenGL 3.3";
    TempLibrary library;
    auto uploads = GlPreviewUploads::create(gl.window, gl.context);
    std::vector<ImportResult> results;
    {
        auto workers = ImportWorkers::spawn(library.storage, {}, uploads->factory(), { 0, 2, 1 });
        EXPECT_EQ(SDL_GL_GetCurrentContext(), gl.context);
        for (uint64_t i = 0; i < 6; ++i) {
            auto target = target_on_board();
            target.placeholder_id = i;
            auto const path = library.write(fmt::format("p{}.png", i), png_bytes(37 + uint32_t(i), 23, true));
            ASSERT_TRUE(workers.submit({ ImportRequest::File { target, path } }));
        }
        results = wait_for_results(workers, 6);
    }
    ASSERT_EQ(results.size(), 6u);
    std::vector<uint64_t> names;
    for (auto const& result : results) {
        auto const& loaded = expect_kind<ImportResult::Loaded>(result);
        auto const* visual = std::get_if<PreviewVisual::Texture>(&loaded.visual.kind);
        ASSERT_TRUE(visual);
        auto const& texture = *visual->texture;
        EXPECT_EQ(std::pair(texture.width, texture.height), std::pair(loaded.preview_width, loaded.preview_height));
        EXPECT_EQ(read_back(texture.texture_id, texture.width, texture.height), loaded.preview_rgba);
        names.push_back(texture.texture_id);
    }
    results.clear();
    // Released names wait for the main thread.
    for (auto name : names) EXPECT_TRUE(glIsTexture(GLuint(name)));
    uploads->delete_released_textures();
    for (auto name : names) EXPECT_FALSE(glIsTexture(GLuint(name)));
}

}  // namespace

namespace {

// Large previews go up in strips; every row must land where it belongs,
// including a last strip shorter than the others and a single row.
TEST(GlPreviewUploads, LargePreviewsArriveWholeRowByRow) {
    HiddenGlWindow gl("strips");
    if (!gl.context) GTEST_SKIP() << "no display with OpenGL 3.3";
    auto uploads = GlPreviewUploads::create(gl.window, gl.context);
    auto context = uploads->factory()();
    ASSERT_TRUE(context);
    struct Case { uint32_t width, height; };
    std::vector<Case> const cases { { 300, 500 }, { 1600, 1200 }, { 4000, 1 }, { 1, 700 } };
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::shared_ptr<PreviewTexture const>> textures;
    std::thread worker([&] {
        ASSERT_TRUE(context->attach_to_current_thread());
        for (auto [width, height] : cases) {
            std::vector<uint8_t> rgba(size_t(width) * height * 4);
            for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((i * 2654435761u) >> 13);
            auto texture = context->upload_rgba(rgba, width, height);
            ASSERT_TRUE(texture) << texture.error();
            sent.push_back(std::move(rgba));
            textures.push_back(*texture);
        }
        context->detach_from_current_thread();
    });
    worker.join();
    ASSERT_EQ(textures.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(textures[i]);
        EXPECT_EQ(std::pair(textures[i]->width, textures[i]->height), std::pair(cases[i].width, cases[i].height));
        EXPECT_TRUE(read_back(textures[i]->texture_id, cases[i].width, cases[i].height) == sent[i])
            << cases[i].width << "x" << cases[i].height;
    }
    textures.clear();
    context.reset();
    uploads->delete_released_textures();
}

}  // namespace

namespace {

// SDL frees its per-thread storage by itself only on threads it started; an
// import worker is not one, so the storage its context lived in leaked with
// every worker that ended. The error text shares that storage: one set before
// the worker lets go must be gone afterwards.
TEST(GlPreviewUploads, AWorkerLeavesNoSdlThreadStateBehind) {
    HiddenGlWindow gl("thread state");
    if (!gl.context) GTEST_SKIP() << "no display with OpenGL 3.3";
    auto uploads = GlPreviewUploads::create(gl.window, gl.context);
    auto context = uploads->factory()();
    ASSERT_TRUE(context);
    std::string error_after_detach = "not run";
    std::thread worker([&] {
        if (!context->attach_to_current_thread()) return;
        SDL_SetError("left by the worker");
        context->detach_from_current_thread();
        error_after_detach = SDL_GetError();
        // Reading the error made the storage again; this thread is not a worker.
        SDL_TLSCleanup();
    });
    worker.join();
    EXPECT_EQ(error_after_detach, "");
    context.reset();
}

}  // namespace
