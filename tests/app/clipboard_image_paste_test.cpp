// The clipboard's image is read off the main thread and taken by a later
// frame: it lands where the paste was made, whatever the pointer did since,
// and a read that failed says why in the status.
#include "app/app.h"
#include "board_library.h"

#include <gtest/gtest.h>

namespace {

app::ContentRect const CONTENT { ImVec2(0, 0), ImVec2(1000, 800) };

TEST(ClipboardImagePaste, TheFinishedReadLandsAtThePasteOrSaysWhy) {
    struct Case {
        char const* name;
        Result<hobrel::ColorImage> image;
        char const* status;
    };
    Case const cases[] = {
        { "an image", hobrel::ColorImage { 40, 30, support::PixelBytes(40 * 30 * 4, 200) }, "Queued clipboard image" },
        { "a silent owner", fail("clipboard owner did not answer"),
          "Clipboard does not contain an image: clipboard owner did not answer" },
        { "an endless owner", fail("the clipboard holds more than 536870912 bytes"),
          "Clipboard does not contain an image: the clipboard holds more than 536870912 bytes" },
    };
    for (auto const& c : cases) {
        app_test::BoardLibrary library;
        auto app = app_test::app_with_one_worker(library.storage);
        app->clipboard_image_target = BoardPoint { 300.0f, -200.0f };
        app->place_clipboard_image(CONTENT, c.image);
        EXPECT_EQ(app->status, c.status) << c.name;
        EXPECT_FALSE(app->clipboard_image_target) << c.name;
        auto const& cards = app->canvas_document.import_placeholders;
        if (!c.image) {
            EXPECT_TRUE(cards.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(cards.size(), 1u) << c.name;
        EXPECT_EQ(cards[0].x, 300.0f) << c.name;
        EXPECT_EQ(cards[0].y, -200.0f) << c.name;
    }
}

}  // namespace
