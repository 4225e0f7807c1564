#include "canvas_view/render/glyph_cache.h"
#include "font_fixture.h"
#include "test_support/hidden_gl_window.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <numeric>

using render::GlyphCache;
using test_support::HiddenGlWindow;

namespace {

GLuint name_of(GlyphCache::Glyph const& glyph) { return GLuint(reinterpret_cast<intptr_t>(glyph.texture)); }

// The coverage texels of a glyph, read back from its page (red channel).
std::vector<uint8_t> texels_of(GlyphCache::Glyph const& glyph) {
    std::vector<uint8_t> page(std::size_t(GlyphCache::PAGE_SIDE) * GlyphCache::PAGE_SIDE);
    glBindTexture(GL_TEXTURE_2D, name_of(glyph));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, page.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int const x0 = int(glyph.uv_min.x * GlyphCache::PAGE_SIDE + 0.5f);
    int const y0 = int(glyph.uv_min.y * GlyphCache::PAGE_SIDE + 0.5f);
    std::vector<uint8_t> out;
    for (int y = y0; y < y0 + int(glyph.height); ++y)
        for (int x = x0; x < x0 + int(glyph.width); ++x) out.push_back(page[std::size_t(y) * GlyphCache::PAGE_SIDE + x]);
    return out;
}

}  // namespace

TEST(GlyphCacheGl, UploadsEachGlyphOncePerSizeStep) {
    HiddenGlWindow gl;
    if (!gl.context) GTEST_SKIP() << "no display with OpenGL 3.3";
    auto& face = dm_sans();
    GlyphCache cache(face);
    cache.begin_frame(1);
    uint32_t const h = face.glyph_index(U'H');
    auto const* small = cache.glyph(h, 16.0f);
    ASSERT_NE(small, nullptr);
    // Sizes within one step share the rasterised glyph.
    EXPECT_EQ(cache.glyph(h, 15.5f), small);
    auto const* large = cache.glyph(h, 256.0f);
    ASSERT_NE(large, nullptr);
    EXPECT_NE(large, small);
    // Rasterised at the size it is drawn: the cap height of 0.7 em.
    EXPECT_NEAR(large->height, 256 * 0.7, 3.0);
    EXPECT_NEAR(small->height, 16 * 0.7, 2.0);
    // The page holds the coverage: a solid H has fully covered texels.
    auto const texels = texels_of(*large);
    EXPECT_EQ(*std::max_element(texels.begin(), texels.end()), 255);
    // Nothing to draw for a space.
    EXPECT_EQ(cache.glyph(face.glyph_index(U' '), 64.0f), nullptr);
    EXPECT_EQ(cache.page_count(), 1u);
}

TEST(GlyphCacheGl, FullPagesAreFreedOnlyInALaterFrame) {
    HiddenGlWindow gl;
    if (!gl.context) GTEST_SKIP() << "no display with OpenGL 3.3";
    auto& face = dm_sans();
    GlyphCache cache(face, 1);
    cache.begin_frame(7);
    // Glyphs of the largest size until the single page is full and starts afresh.
    GLuint const first_page = name_of(*cache.glyph(face.glyph_index(U'W'), 512.0f));
    GLuint current = first_page;
    for (char32_t c = U'A'; c <= U'z' && current == first_page; ++c) {
        if (auto const* glyph = cache.glyph(face.glyph_index(c), 512.0f)) current = name_of(*glyph);
    }
    ASSERT_NE(current, first_page) << "the page never filled";
    EXPECT_EQ(cache.page_count(), 1u);
    // This frame may still draw from the old page: it lives on.
    EXPECT_TRUE(glIsTexture(first_page));
    cache.begin_frame(7);
    EXPECT_TRUE(glIsTexture(first_page));
    cache.begin_frame(8);
    EXPECT_FALSE(glIsTexture(first_page));
    EXPECT_TRUE(glIsTexture(current));
}
