// Reading drags from other programs: the files and the one web address
// taken from what Linux file managers and browsers put in each format.

#include "jobs/drop_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using jobs::DroppedPayload;
using Paths = std::vector<std::filesystem::path>;
using Urls = std::vector<std::string>;

// The bytes are the text alone, with no terminating zero.
DropFormat utf8(std::string type, std::string_view text) { return { std::move(type), { text.begin(), text.end() } }; }

// Firefox writes text/x-moz-url and text/html as little-endian UTF-16.
DropFormat utf16(std::string type, std::u16string_view text) {
    DropFormat format { std::move(type), {} };
    for (char16_t unit : text) {
        // The low byte goes first, so 'A' becomes 41 00 and the mark U+FEFF becomes FF FE.
        format.bytes.push_back(uint8_t(unit & 0xFF));
        format.bytes.push_back(uint8_t(unit >> 8));
    }
    return format;
}

TEST(ReadDropPayload, TakesFilesAndTheBestAddressFromRealDrags) {
    struct Case {
        char const* name;
        std::vector<DropFormat> formats;
        Paths paths;
        Urls urls;
    };
    // One drag often offers the same thing in several formats, and the expected lists hold it
    // once. All files are kept, but the addresses are cut down to the one with the best score, the
    // later one on a tie. In the srcset case all three addresses end in .jpg and score 100, so the
    // src, read last, wins.
    Case const cases[] = {
        { "file manager: CRLF uri list with escaped names",
          { utf8("text/uri-list", "file:///home/ann/My%20Pic.png\r\nfile:///home/ann/b.jpg\r\n"),
            utf8("UTF8_STRING", "/home/ann/My Pic.png\n/home/ann/b.jpg") },
          { "/home/ann/My Pic.png", "/home/ann/b.jpg" }, {} },
        { "uri list: comments, localhost, own host, other hosts skipped",
          { utf8("text/uri-list", "# dragged from a file manager\r\nfile://localhost/tmp/a.png\r\n"
                                  "file://otherbox/tmp/b.png\r\nfile://studio/tmp/c%C3%A9.png\r\n\r\n") },
          { "/tmp/a.png", "/tmp/cé.png" }, {} },
        { "Firefox image: moz-url and html in UTF-16",
          { utf16("text/x-moz-url", u"https://example.com/img/cat.jpg\nA cat"),
            utf16("text/html", u"\xFEFF<img src=\"https://example.com/img/cat.jpg\" alt=\"A cat\">"),
            utf8("text/uri-list", "https://example.com/img/cat.jpg\r\n") },
          {}, { "https://example.com/img/cat.jpg" } },
        { "Chromium linked image: the image beats the page",
          { utf8("text/uri-list", "https://example.com/gallery/page.html"),
            utf8("text/html", "<a href=\"https://example.com/gallery/page.html\"><img "
                              "src=\"https://cdn.example.com/p/photo.webp?w=800&amp;h=600\"></a>") },
          {}, { "https://cdn.example.com/p/photo.webp?w=800&h=600" } },
        { "search result link wrapping the image",
          { utf8("UTF8_STRING", "https://www.google.com/imgres?imgurl=https%3A%2F%2Fimages.example.org%2Fa%2Fbird.png"
                                "&imgrefurl=https%3A%2F%2Fexample.org%2F") },
          {}, { "https://images.example.org/a/bird.png" } },
        { "image search viewer wrapping the image",
          { utf8("text/plain", "https://www.bing.com/images/search?view=detailV2&mediaurl=https%3A%2F%2Fexample.net%2Fx.jpeg") },
          {}, { "https://example.net/x.jpeg" } },
        { "srcset: every candidate an image, the last one wins",
          { utf8("text/html", "<img srcset=\"https://e.com/s.jpg 1x, https://e.com/l.jpg 2x\" src=\"https://e.com/m.jpg\">") },
          {}, { "https://e.com/m.jpg" } },
        { "data address and relative sources give nothing",
          { utf8("text/html", "<img src=\"data:image/png;base64,iVBORw0KGgo=\"><img src=\"/rel/a.png\">") }, {}, {} },
        { "words without an address give nothing", { utf8("UTF8_STRING", "  just some words \n") }, {}, {} },
        { "addresses end at brackets and quotes; equal scores: the later",
          { utf8("UTF8_STRING", "see (https://e.com/a.png) and 'http://e.com/b.gif'") }, {}, { "http://e.com/b.gif" } },
        { "an image address beats a page address",
          { utf8("UTF8_STRING", "https://e.com/a.png https://e.com/about") }, {}, { "https://e.com/a.png" } },
        { "address text is normalised", { utf8("UTF8_STRING", "https://Example.COM") }, {}, { "https://example.com/" } },
        { "a no-break space ends an address", { utf8("UTF8_STRING", "https://e.com/a.png\u00A0more") }, {},
          { "https://e.com/a.png" } },
        { "files and an address together",
          { utf8("text/uri-list", "file:///tmp/x.png\nhttps://e.com/y.png\n") }, { "/tmp/x.png" }, { "https://e.com/y.png" } },
        { "no formats at all", {}, {}, {} },
    };
    for (auto const& c : cases) {
        // "studio" stands for this machine's own host name, which is why a file address naming
        // that host counts as local.
        DroppedPayload const payload = jobs::read_drop_payload(c.formats, "studio");
        EXPECT_EQ(payload.paths, c.paths) << c.name;
        EXPECT_EQ(payload.urls, c.urls) << c.name;
    }
}

TEST(ExtractUrls, KeepsOrderAndAddsEachAddressOnce) {
    struct Case {
        char const* name;
        std::string text;
        Urls candidates;
    };
    Case const cases[] = {
        { "https then http, in order", "a https://a.com/x b http://b.com/y", { "https://a.com/x", "http://b.com/y" } },
        { "the same address twice is one candidate", "https://a.com/x https://a.com/x", { "https://a.com/x" } },
        { "wrapped address comes before its wrapper",
          "https://s.com/r?src=https%3A%2F%2Fi.com%2Fp.png",
          { "https://i.com/p.png", "https://s.com/r?src=https%3A%2F%2Fi.com%2Fp.png" } },
        { "other schemes are not addresses", "ftp://a.com/x mailto:a@b.c", {} },
    };
    for (auto const& c : cases) {
        // The caller owns the list that is filled, so each case starts with an empty one.
        Urls candidates;
        jobs::extract_urls_from_text(c.text, candidates);
        EXPECT_EQ(candidates, c.candidates) << c.name;
    }
}

TEST(ScoreImageUrl, RanksImagesOverPagesAndWrappers) {
    struct Case {
        char const* url;
        int32_t score;
    };
    // The score is a sum: 100 for an image extension, minus 10 for a search host, minus 25 for a
    // query parameter that wraps an image address. An image path on a search host gives 100 - 10 =
    // 90, and a wrapper there gives -10 - 25 = -35. Extension and parameter name match in either
    // case of letters.
    Case const cases[] = {
        { "https://e.com/a/b.JPG", 100 },
        { "https://www.google.com/a.png", 90 },
        { "https://e.com/a.png?imgurl=x", 75 },
        { "https://e.com/page", 0 },
        { "https://www.bing.com/images", -10 },
        { "https://e.com/r?MediaUrl=x", -25 },
        { "https://www.google.com/imgres?imgurl=x", -35 },
        { "not an address", 0 },
    };
    // Text that is no address gets 0, the same as a plain page, so the score alone cannot tell the
    // two apart.
    for (auto const& c : cases) EXPECT_EQ(jobs::score_image_url(c.url), c.score) << c.url;
}

// A crafted address can wrap itself thousands of times: unwrapping stops at
// a fixed depth instead of exhausting the stack.
TEST(CollectUrlsFromLink, UnwrapsNoDeeperThanTheCap) {
    // A query value may hold '?', ':', '/' and '=' unescaped, so each level
    // wraps the next one as it stands.
    std::string link = "https://e.com/a.png";
    // Each round puts 20 more characters in front, so the final link is 20 * 5000 + 19 = 100019
    // characters long.
    for (int level = 0; level < 5000; ++level) link = "https://w.com/r?src=" + link;
    Urls candidates;
    jobs::collect_urls_from_link(link, candidates);
    ASSERT_FALSE(candidates.empty());
    // At most one address for each level unwrapped, plus the outermost link itself.
    EXPECT_LE(candidates.size(), size_t(jobs::MAX_UNWRAP_DEPTH + 1));
    // An inner address is added before the link that wraps it, so the full link comes last even
    // when the cap cuts the unwrapping short.
    EXPECT_EQ(candidates.back(), link);
}

TEST(NativeDropState, KeepsDropsInOrderUntilTaken) {
    // The drop state is shared by the whole process, so whatever an earlier test left waiting is
    // taken out first.
    jobs::take_dropped_paths();
    jobs::take_dropped_urls();
    // The addresses come first in the braces and the paths second, here and in the drops below.
    jobs::set_drop_hover({ { "https://e.com/h.png" }, { "/tmp/h.png" } });
    EXPECT_EQ(jobs::hovered_drop_paths(), Paths { "/tmp/h.png" });
    EXPECT_EQ(jobs::hovered_drop_urls(), Urls { "https://e.com/h.png" });

    jobs::append_dropped({ { "https://e.com/1.png" }, { "/tmp/1.png" } });
    // Each path once, also across drops not taken yet.
    jobs::append_dropped({ {}, { "/tmp/2.png", "/tmp/1.png", "/tmp/3.png", "/tmp/2.png" } });
    // A drop ends the hover, so the hovered lists are empty without a separate call to clear them.
    EXPECT_TRUE(jobs::hovered_drop_paths().empty());
    EXPECT_TRUE(jobs::hovered_drop_urls().empty());
    // The second drop brings 2, 1, 3, 2: the 1 is already waiting and the last 2 is a repeat,
    // which leaves 1, 2, 3 in order of first arrival.
    EXPECT_EQ(jobs::take_dropped_paths(), (Paths { "/tmp/1.png", "/tmp/2.png", "/tmp/3.png" }));
    EXPECT_EQ(jobs::take_dropped_urls(), Urls { "https://e.com/1.png" });
    EXPECT_TRUE(jobs::take_dropped_paths().empty());
    jobs::append_dropped({ {}, { "/tmp/1.png", "/tmp/1.png" } });
    EXPECT_EQ(jobs::take_dropped_paths(), Paths { "/tmp/1.png" }) << "a taken path may be dropped again";
}

// Frames look at a hover of thousands of files every frame: it is read
// into its final shape once, and every frame of the hover gets that same
// object, so a frame tells "nothing changed" without walking the paths.
TEST(NativeDropState, AHoverIsBuiltOnceWithEachFileOnceAndSharedUntilItChanges) {
    Paths dragged;
    // Entries 15000 to 19999 repeat the names 0 to 4999. The first 15000 entries are therefore the
    // distinct files in order, which is what the comparison with the start of this list relies on.
    for (int i = 0; i < 20000; ++i) dragged.push_back("/tmp/drag/" + std::to_string(i % 15000) + ".png");
    jobs::set_drop_hover({ {}, dragged });
    // Held to the end of the test on purpose: while this object lives, a new hover cannot be given
    // its address, so the later check that the pointers differ means something.
    auto const hover = jobs::hovered_drop();
    ASSERT_TRUE(hover);
    EXPECT_EQ(hover.get(), jobs::hovered_drop().get()) << "the same hover is the same object";
    ASSERT_EQ(hover->paths.size(), 15000u) << "each file once";
    EXPECT_TRUE(std::equal(hover->paths.begin(), hover->paths.end(), dragged.begin())) << "in the drag's order";
    EXPECT_TRUE(hover->contains("/tmp/drag/14999.png"));
    // The remainder goes no higher than 14999, so this name was not in the drag.
    EXPECT_FALSE(hover->contains("/tmp/drag/15000.png"));

    jobs::set_drop_hover({ {}, { "/tmp/drag/0.png" } });
    EXPECT_NE(jobs::hovered_drop().get(), hover.get()) << "a new hover is a new object";
    EXPECT_EQ(hover->paths.size(), 15000u) << "a frame holding the old one still reads it whole";
    jobs::clear_drop_hover();
    EXPECT_FALSE(jobs::hovered_drop());
}

// Freeing a hover of thousands of files took a frame 13 ms: the frame that
// let go of an ended hover held its last reference. The drop thread frees
// it now, at its next call once no frame holds it.
TEST(NativeDropState, AFrameLettingGoOfAnEndedHoverNeverFreesIt) {
    // The two ways a hover ends: the drag leaves, or the files are dropped. The plus sign turns
    // each lambda into a plain function pointer, as the list needs a single element type.
    for (auto const end : { +[] { jobs::clear_drop_hover(); }, +[] { jobs::append_dropped({ {}, { "/tmp/d.png" } }); } }) {
        jobs::set_drop_hover({ {}, { "/tmp/a.png", "/tmp/b.png" } });
        auto held = jobs::hovered_drop();   // as the frame holds it
        // Watches the object without keeping it alive, so it can tell when the last real holder
        // lets go.
        std::weak_ptr<jobs::HoveredDrop const> const watch = held;
        end();
        held.reset();
        // Still alive with the frame's pointer gone, so the drop state must be keeping a reference
        // to the ended hover. This one thread plays both the frame and the drop thread.
        EXPECT_FALSE(watch.expired()) << "the frame let go of the last reference";
        jobs::set_drop_hover({ {}, { "/tmp/c.png" } });   // the next drag
        EXPECT_TRUE(watch.expired()) << "freed by the drop thread's next call";
        // Leaves neither a hover nor a waiting path for the second round or for later tests.
        jobs::clear_drop_hover();
        jobs::take_dropped_paths();
    }
}

}  // namespace
