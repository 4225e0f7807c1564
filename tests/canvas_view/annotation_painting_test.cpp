/*
 * Checks annotation geometry and colours in two stages. The first tests call the pure helpers
 * directly, for arrow heads, the textbox's inner rectangle and stroke styles. The later ones run
 * paint_annotation into the fixture's draw list and judge the result by its vertices, picked out
 * by colour. The colours expected there come from the same style helpers, so the painting tests
 * rest on the earlier table checks.
 */
#include "canvas_view/render/annotations.h"
#include "canvas_view/render/colors.h"
#include "draw_list_fixture.h"
#include "font_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using render::arrow_head;

namespace {

Annotation textbox(int64_t id, bool background, std::string text = "") {
    Annotation a;
    a.id = id;
    a.kind = AnnotationKind::Textbox;
    a.start_x = 0;
    a.start_y = 0;
    a.end_x = 300;
    a.end_y = 100;
    a.background_enabled = background;
    a.text = std::move(text);
    return a;
}

}  // namespace

TEST(ArrowHead, SitsTwiceTheWidthPlusEightBackAndHalfThatAside) {
    struct Case {
        float width;
        float length;
    };
    for (Case c : { Case { 2, 12 }, Case { 4, 16 }, Case { 6, 20 } }) {
        // Pointing right from (0, 0) to (100, 0).
        auto head = arrow_head({ 0, 0 }, { 100, 0 }, c.width);
        ASSERT_TRUE(head.has_value());
        // The length is twice the width plus 8, so width 4 gives 16 and puts both ends at x 84.
        // The ends lie that same 16 apart, 8 on either side of the shaft.
        EXPECT_FLOAT_EQ((*head)[0].x, 100 - c.length);
        EXPECT_FLOAT_EQ((*head)[1].x, 100 - c.length);
        EXPECT_FLOAT_EQ(std::abs((*head)[0].y - (*head)[1].y), c.length);
    }
    // Width 4 along a diagonal: each side segment about 17.9 points long.
    auto head = arrow_head({ 10, 10 }, { 70, 90 }, 4);
    ASSERT_TRUE(head.has_value());
    // The shaft runs 60 across and 80 down, 100 points in all. Each end is 16 back and 8 aside
    // from the tip, which makes the distance hypot(16, 8), about 17.89, whatever the direction.
    for (auto const& p : *head) EXPECT_NEAR(std::hypot(p.x - 70, p.y - 90), std::hypot(16.0f, 8.0f), 1e-3f);
    // No head on a shaft of 1 point or less.
    EXPECT_FALSE(arrow_head({ 0, 0 }, { 1, 0 }, 4).has_value());
    EXPECT_FALSE(arrow_head({ 0, 0 }, { 0.5f, 0.5f }, 4).has_value());
    EXPECT_FALSE(arrow_head({ 5, 5 }, { 5, 5 }, 4).has_value());
}

TEST(TextboxInnerRect, ShrinksByEightAndCollapsesInsteadOfInverting) {
    struct Case {
        ScreenRect rect;
        ScreenRect inner;
    };
    Case const cases[] = {
        { { 0, 0, 100, 50 }, { 8, 8, 92, 42 } },
        { { 0, 0, 16, 16 }, { 8, 8, 8, 8 } },
        { { 10, 10, 20, 40 }, { 18, 18, 18, 32 } },   // 10 wide: zero width
        { { 0, 0, 4, 4 }, { 4, 4, 4, 4 } },
    };
    // The near corner moves in by 8 but stops at the far edge, and the far corner never passes the
    // near one. A 4-point square therefore collapses to (4, 4), not (8, 8), and the 10-wide case
    // stays at x 18 where 20 - 8 would give 12.
    for (auto const& c : cases) EXPECT_EQ(render::textbox_inner_rect(c.rect), c.inner);
}

TEST(AnnotationStyle, TablesAndStrokeColours) {
    EXPECT_EQ(render::annotation_color(AnnotationColor::Coral), IM_COL32(0xE8, 0x89, 0x73, 0xFF));
    EXPECT_EQ(render::annotation_color(AnnotationColor::Sky), IM_COL32(0x7E, 0xB8, 0xE8, 0xFF));
    EXPECT_EQ(render::stroke_width(StrokeWidth::S), 2.0f);
    EXPECT_EQ(render::stroke_width(StrokeWidth::L), 6.0f);
    Annotation line;
    line.color = AnnotationColor::Coral;
    line.stroke_width = StrokeWidth::M;
    EXPECT_EQ(render::annotation_stroke(line, true).color, IM_COL32(0xE8, 0x89, 0x73, 255));
    // Premultiplied (E8, 89, 73, 220) blends like straight (255, 159, 133, 220);
    // the red channel above the alpha cannot be matched and stays full.
    EXPECT_EQ(render::annotation_stroke(line, false).color, IM_COL32(255, 159, 133, 220));
    EXPECT_EQ(render::annotation_stroke(line, false).width, 4.0f);
    EXPECT_EQ(render::premultiplied(10, 10, 10, 184), IM_COL32(14, 14, 14, 184));
    EXPECT_EQ(render::premultiplied(31, 31, 31, 31), IM_COL32(255, 255, 255, 31));
}

using AnnotationPainting = DrawListTest;

TEST_F(AnnotationPainting, TextboxBackgroundAndOutlineFollowSelectionAndEditing) {
    auto fonts = render::AnnotationFonts::create(dm_sans_bytes());
    ASSERT_TRUE(fonts.has_value());
    // The two fills differ in alpha and, once converted, in grey level too (23 against 14), so a
    // search by colour cannot take one for the other.
    ImU32 const plain = render::premultiplied(10, 10, 10, 112);
    ImU32 const highlighted = render::premultiplied(10, 10, 10, 184);
    ImU32 const outline = render::annotation_color(AnnotationColor::Default);
    struct Case {
        bool background;
        bool selected;
        bool edited;
        std::optional<ImU32> fill;
        bool outlined;
    };
    Case const cases[] = {
        { true, false, false, plain, false },
        { true, true, false, highlighted, true },
        { true, false, true, highlighted, true },   // edited, not selected
        { false, true, false, std::nullopt, true },
        { false, false, false, std::nullopt, false },
    };
    for (auto const& c : cases) {
        CanvasDocument document;
        document.pan = { -100, -50 };   // the textbox's top-left shows at (300, 250)
        Annotation const a = textbox(5, c.background, "  \n ");   // blank: no text to draw
        document.annotations = { a };
        if (c.selected) document.selected_annotations = { 5 };
        if (c.edited) document.editing_textbox_id = 5;
        // All cases paint into one growing draw list. Searching from this index keeps an earlier
        // case's vertices out of the bounds.
        int const before = vertex_count();
        render::paint_annotation(painter(), **fonts, CANVAS, document, a);
        auto fill_box = c.fill ? vertex_bounds(before, *c.fill) : std::nullopt;
        if (c.fill) {
            ASSERT_TRUE(fill_box.has_value());
            EXPECT_NEAR(fill_box->min_x, 300, 1.0f);
            EXPECT_NEAR(fill_box->min_y, 250, 1.0f);
            EXPECT_NEAR(fill_box->max_x, 600, 1.0f);
            EXPECT_NEAR(fill_box->max_y, 350, 1.0f);
        }
        auto outline_box = vertex_bounds(before, outline);
        EXPECT_EQ(outline_box.has_value(), c.outlined);
        if (outline_box) {
            // A 4-point stroke outside the edge.
            EXPECT_NEAR(outline_box->min_x, 296 - FRINGE, 0.01f);
            EXPECT_NEAR(outline_box->max_y, 354 + FRINGE, 0.01f);
        }
        if (!c.fill && !c.outlined) {
            // Not even invisible geometry may be added for a plain textbox with no background.
            EXPECT_EQ(vertex_count(), before);
        }
        EXPECT_TRUE(document.text_layouts.empty());   // no text, nothing laid out
    }
}

TEST_F(AnnotationPainting, UnselectedLineAndArrowUseTheirStroke) {
    auto fonts = render::AnnotationFonts::create(dm_sans_bytes());
    ASSERT_TRUE(fonts.has_value());
    CanvasDocument document;
    Annotation arrow;
    arrow.id = 3;
    arrow.kind = AnnotationKind::Arrow;
    arrow.start_x = -100;
    arrow.end_x = 100;
    arrow.color = AnnotationColor::Mint;
    arrow.stroke_width = StrokeWidth::L;
    render::paint_annotation(painter(), **fonts, CANVAS, document, arrow);
    // An unselected stroke is drawn at alpha 220, so the search needs the converted colour, not
    // the palette entry itself.
    ImU32 const stroke = render::premultiplied(render::annotation_color(AnnotationColor::Mint), 220);
    auto box = vertex_bounds(0, stroke);
    ASSERT_TRUE(box.has_value());
    // Shaft from (300, 300) to (500, 300); the head 20 points wide at x 480.
    EXPECT_NEAR(box->min_x, 300.5f, 0.01f);   // the toolkit runs lines through pixel centres
    EXPECT_NEAR(box->min_y, 290 - 3 - FRINGE, 1.0f);   // the head's ends, round the 6-point stroke
    EXPECT_NEAR(box->max_y, 310 + 3 + FRINGE, 1.0f);
    // Only an upper bound: the tip at 500 plus half the 6-point stroke, the soft edge and half a
    // point for the pixel-centre shift.
    EXPECT_LT(box->max_x, 500 + 3 + FRINGE + 0.5f);
}
