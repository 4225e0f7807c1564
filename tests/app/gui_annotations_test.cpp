// Lines, arrows and textboxes seeded into a real library, shown by the
// program itself and checked in its screenshot at computed positions.
#include "test_support/needs.h"
#include "gui_run.h"
#include "storage/storage.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using namespace gui_test;

// The screenshot shows a 960 × 640 canvas: board point b lies at
// (480, 320) + pan + zoom × b.
constexpr int CENTRE_X = 480;
constexpr int CENTRE_Y = 320;

struct Rgb {
    int r;
    int g;
    int b;
};

// A colour given premultiplied with alpha a, blended over the canvas
// (#0A0A0A) the way the straight-alpha renderer does it: the channels are
// divided by the alpha, held at 255, and blended back.
Rgb over_canvas(Rgb premultiplied, int alpha) {
    auto channel = [alpha](int c) {
        double const straight = std::min(255.0, std::round(c * 255.0 / alpha));
        return int(std::lround(straight * alpha / 255.0 + 10.0 * (255 - alpha) / 255.0));
    };
    return { channel(premultiplied.r), channel(premultiplied.g), channel(premultiplied.b) };
}

::testing::AssertionResult near(Image const& image, int x, int y, Rgb expected, int tolerance) {
    auto const p = image.at(std::uint32_t(x), std::uint32_t(y));
    if (std::abs(p[0] - expected.r) <= tolerance && std::abs(p[1] - expected.g) <= tolerance
        && std::abs(p[2] - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << p[0] << ", " << p[1] << ", "
                                         << p[2] << "), expected about (" << expected.r << ", " << expected.g << ", "
                                         << expected.b << ")";
}

// Pixels of the rectangle whose colour is within `tolerance` of `colour`.
int count_near(Image const& image, int x0, int y0, int x1, int y1, Rgb colour, int tolerance) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            auto const p = image.at(std::uint32_t(x), std::uint32_t(y));
            if (std::abs(p[0] - colour.r) <= tolerance && std::abs(p[1] - colour.g) <= tolerance
                && std::abs(p[2] - colour.b) <= tolerance)
                ++count;
        }
    }
    return count;
}

constexpr Rgb CANVAS { 10, 10, 10 };
constexpr Rgb CORAL { 0xE8, 0x89, 0x73 };
constexpr Rgb GOLD { 0xE0, 0xB4, 0x56 };
constexpr Rgb MINT { 0x7A, 0xC6, 0xA5 };
constexpr Rgb SKY { 0x7E, 0xB8, 0xE8 };

class AnnotationScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_NEEDS_DISPLAY();
    }

    Storage open_library() {
        auto storage = Storage::open(root());
        if (!storage) throw std::runtime_error(storage.error());
        return *storage;
    }

    void annotate(Storage const& storage, AnnotationKind kind, float x0, float y0, float x1, float y1,
                  std::string const& text, TextSize size, StrokeWidth width, AnnotationColor color, bool background) {
        auto made = storage.create_annotation(1, kind, x0, y0, x1, y1, text, size, width, color, background);
        ASSERT_TRUE(made.has_value()) << made.error();
    }

    void set_camera(Storage const& storage, float pan_x, float pan_y, float zoom) {
        auto session = storage.load_user_session();
        ASSERT_TRUE(session.has_value()) << session.error();
        session->camera_pan_x = pan_x;
        session->camera_pan_y = pan_y;
        session->camera_zoom = zoom;
        ASSERT_TRUE(storage.save_user_session(*session).has_value());
    }

    Image screenshot() {
        fs::path const shot = work.path() / "shot.png";
        Outcome outcome = run_quorvel(work.path(), "QUORVEL_LIBRARY_ROOT=" + quoted(root().string()),
                                      { "--screenshot", shot.string() });
        EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
        Image image = read_png(shot);
        EXPECT_EQ(image.width, 960u);
        EXPECT_EQ(image.height, 640u);
        if (char const* keep = std::getenv("QUORVEL_KEEP_SCREENSHOTS")) {
            fs::copy_file(shot, fs::path(keep) / (::testing::UnitTest::GetInstance()->current_test_info()->name()
                                                   + std::string(".png")),
                          fs::copy_options::overwrite_existing);
        }
        return image;
    }

    fs::path root() const { return work.path() / "library"; }
    test_support::TempDir work;
};

TEST_F(AnnotationScreenshot, LinesArrowsAndTextboxesInTheirColoursAndSizes) {
    {
        Storage storage = open_library();
        // A coral textbox with background, screen (80, 40)-(400, 140).
        annotate(storage, AnnotationKind::Textbox, -400, -280, -80, -180, "Coral note", TextSize::M, StrokeWidth::M,
                 AnnotationColor::Coral, true);
        // A gold textbox without background, large text: screen (560, 40)-(900, 200).
        annotate(storage, AnnotationKind::Textbox, 80, -280, 420, -120, "Gold", TextSize::XL, StrokeWidth::M,
                 AnnotationColor::Gold, false);
        // A sky arrow of width L pointing right: screen (580, 420) to (780, 420).
        annotate(storage, AnnotationKind::Arrow, 100, 100, 300, 100, "", TextSize::M, StrokeWidth::L,
                 AnnotationColor::Sky, false);
        // A mint line of width M: screen (180, 470) to (380, 470).
        annotate(storage, AnnotationKind::Line, -300, 150, -100, 150, "", TextSize::M, StrokeWidth::M,
                 AnnotationColor::Mint, false);
        // A sky textbox with background, empty: only its background shows, screen (300, 250)-(540, 306).
        annotate(storage, AnnotationKind::Textbox, -180, -70, -140, -60, "", TextSize::S, StrokeWidth::S,
                 AnnotationColor::Sky, true);
    }
    Image const image = screenshot();
    ASSERT_EQ(image.width, 960u);

    // Textbox backgrounds: premultiplied (10, 10, 10) at alpha 112 over the canvas.
    Rgb const background = over_canvas({ 10, 10, 10 }, 112);
    EXPECT_TRUE(near(image, 390, 135, background, 1));   // coral box, bottom-right, clear of its text
    EXPECT_TRUE(near(image, 420, 290, background, 1));   // empty box, raised to 240 × 56
    EXPECT_TRUE(near(image, 530, 300, background, 1));
    EXPECT_TRUE(near(image, 546, 300, CANVAS, 0));        // just right of it
    // Text in the palette colour, opaque: glyph interiors reach it.
    EXPECT_GT(count_near(image, 88, 48, 392, 80, CORAL, 24), 40);   // thin stems at 20 points
    EXPECT_GT(count_near(image, 568, 48, 892, 140, GOLD, 6), 400);
    EXPECT_TRUE(near(image, 700, 180, CANVAS, 0));        // gold box has no background

    // Arrow: shaft and both head segments (width 6, head 20 long and 20 wide).
    Rgb const sky = over_canvas(SKY, 220);
    EXPECT_TRUE(near(image, 680, 420, sky, 2));
    EXPECT_TRUE(near(image, 770, 415, sky, 2));           // upper head segment
    EXPECT_TRUE(near(image, 770, 425, sky, 2));           // lower head segment
    EXPECT_TRUE(near(image, 770, 404, CANVAS, 0));        // beside the head
    EXPECT_TRUE(near(image, 790, 420, CANVAS, 0));        // past the tip
    EXPECT_TRUE(near(image, 680, 412, CANVAS, 0));        // beside the shaft

    // Line: width 4.
    Rgb const mint = over_canvas(MINT, 220);
    EXPECT_TRUE(near(image, 280, 470, mint, 2));
    EXPECT_TRUE(near(image, 280, 476, CANVAS, 0));
}

TEST_F(AnnotationScreenshot, LargeTextStaysCrispAtZoomFour) {
    {
        Storage storage = open_library();
        // At zoom 4 an XL textbox lays out at 256 points. "IH" has straight
        // stems whose edges a sharp glyph crosses within about a pixel.
        annotate(storage, AnnotationKind::Textbox, -100, -60, 120, 40, "IH", TextSize::XL, StrokeWidth::M,
                 AnnotationColor::Gold, false);
        set_camera(storage, 0, 0, 4);
    }
    Image const image = screenshot();
    ASSERT_EQ(image.width, 960u);
    // Along a row through the middle of the letters, count the fully gold
    // pixels and those between gold and the canvas (edges).
    int full = 0;
    int partial = 0;
    int const y = CENTRE_Y - 4 * 60 + 8 + 150;   // inside the cap height
    for (int x = 0; x < 960; ++x) {
        auto const p = image.at(std::uint32_t(x), std::uint32_t(y));
        if (std::abs(p[0] - GOLD.r) <= 6 && std::abs(p[1] - GOLD.g) <= 6 && std::abs(p[2] - GOLD.b) <= 6) ++full;
        else if (p[0] > CANVAS.r + 6) ++partial;
    }
    // Three stems and a bar of H: well over 60 pixels of solid colour; a
    // sharp edge has at most a couple of blended pixels, and the row crosses
    // about six edges.
    EXPECT_GT(full, 60);
    EXPECT_LE(partial, 14) << "full " << full;
}

}  // namespace
