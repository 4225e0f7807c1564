// Result thumbnails: decoded off the interface thread, a few uploads per
// frame, failures kept, and only a bounded number of unshown ones kept.
#include "semantic_search/semantic_search.h"
#include "test_support/poll_until.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>

namespace {

// A texture that only remembers its name and size.
struct FakeTexture : ManagedTexture {
    std::string name;
    uint32_t w, h;
    FakeTexture(std::string n, uint32_t width, uint32_t height) : name(std::move(n)), w(width), h(height) {}
    uint64_t texture_id() const override { return 1; }
    uint32_t width() const override { return w; }
    uint32_t height() const override { return h; }
    void replace_pixels(std::span<uint8_t const>, uint32_t, uint32_t) override {}
};

// The map under test with counters wired into its decoder and waker. Tests drive it through
// frame(), or call the map directly where they need a file name of their own.
struct Thumbnails {
    SearchThumbnails map;
    // Taken when the fixture is built, so the fixture has to be built on the thread that later
    // draws the frames.
    std::thread::id const interface_thread = std::this_thread::get_id();
    // The counters are atomic because the decoder and the waker add to them from other threads
    // while the test reads them.
    std::atomic<int> decoded_on_interface { 0 };
    std::atomic<int> decodes { 0 };
    std::atomic<int> wakes { 0 };
    std::vector<std::string> uploaded;

    Thumbnails() {
        // Files named "fail*" do not decode, those named "huge*" run out of
        // memory; others give 8 x 4 pixels.
        map.set_decoder([this](std::filesystem::path const& path) -> std::optional<ThumbnailPixels> {
            // Only counted here and checked by the test later, since a decode runs away from the
            // test's own thread.
            if (std::this_thread::get_id() == interface_thread) ++decoded_on_interface;
            ++decodes;
            if (path.filename().string().starts_with("fail")) return std::nullopt;
            // Thrown rather than returned, so that the code calling the decoder has to turn an
            // exception into a failed thumbnail.
            if (path.filename().string().starts_with("huge")) throw std::bad_alloc();
            // Four bytes for each of the 8 x 4 pixels make 128 bytes, all with the value 9.
            return ThumbnailPixels { support::PixelBytes(8 * 4 * 4, 9), 8, 4 };
        });
        map.set_waker([this] { ++wakes; });
    }

    // The name is recorded before the texture is made, so `uploaded` shows both how many uploads
    // ran and in which order. The vector has no lock, which means the uploader must run on the
    // test's thread.
    SearchThumbnails::Uploader uploader() {
        return [this](std::string name, ThumbnailPixels const& pixels) -> std::shared_ptr<ManagedTexture> {
            uploaded.push_back(name);
            return std::make_shared<FakeTexture>(name, pixels.width, pixels.height);
        };
    }

    // One frame drawing the cells of `assets`; the ids with a picture.
    std::vector<int64_t> frame(std::vector<int64_t> const& assets) {
        // begin_frame comes before the requests because the upload limit counts per frame. retain
        // comes last with the ids just drawn, and entries outside that list count as unshown.
        map.begin_frame();
        std::vector<int64_t> shown;
        for (int64_t id : assets)
            if (map.thumbnail(id, "preview-" + std::to_string(id) + ".jpg", uploader())) shown.push_back(id);
        map.retain(assets);
        return shown;
    }
};

TEST(SearchThumbnails, DecodedOffTheInterfaceThreadAndUploadedAFewPerFrame) {
    Thumbnails t;
    std::vector<int64_t> page;
    for (int64_t id = 1; id <= 10; ++id) page.push_back(id);
    EXPECT_TRUE(t.frame(page).empty()) << "the first frame only starts decodes";
    EXPECT_TRUE(t.map.loading());
    // The decoder raises `decodes` before it returns its pixels, so 10 decodes do not yet mean 10
    // results handed over. Waiting for the wakes as well keeps the exact frame count below from
    // depending on timing.
    ASSERT_TRUE(test_support::poll_until([&] { return t.decodes == 10; }));
    ASSERT_TRUE(test_support::poll_until([&] { return t.wakes == 10; })) << "each decode asks for a frame";
    EXPECT_EQ(t.decoded_on_interface, 0);

    size_t frames = 0;
    std::set<int64_t> ready;
    // The limit of 20 frames ends the loop if a picture never arrives, so the test fails instead
    // of hanging.
    while (ready.size() < page.size() && frames < 20) {
        size_t const before = t.uploaded.size();
        for (int64_t id : t.frame(page)) ready.insert(id);
        EXPECT_LE(t.uploaded.size() - before, THUMBNAIL_UPLOADS_PER_FRAME) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(ready.size(), page.size());
    // Uploads of 3, 3, 3 and 1 make 10, so the fourth frame completes the page.
    EXPECT_EQ(frames, 4u) << "10 uploads at 3 a frame";
    // Asset 1 is asked for first in the frame and is uploaded first.
    EXPECT_EQ(t.uploaded.front(), "search-asset-preview-1");
    EXPECT_FALSE(t.map.loading());
    EXPECT_EQ(t.map.decodes_started(), 10u) << "each asset decoded once";

    // The texture is there already, so this call outside frame() returns it with the size of the
    // decoded pixels.
    auto const picture = t.map.thumbnail(3, "preview-3.jpg", t.uploader());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 8.0f);
    EXPECT_EQ(picture->height, 4.0f);
}

TEST(SearchThumbnails, AFailedDecodeIsNotTriedAgain) {
    Thumbnails t;
    t.map.begin_frame();
    EXPECT_FALSE(t.map.thumbnail(5, "fail.jpg", t.uploader()));
    // The failure shows up in the entry only after the decode has ended, so the request is
    // repeated frame by frame. The request also makes sure that entry 5 exists before at(5), which
    // would throw otherwise.
    ASSERT_TRUE(test_support::poll_until([&] {
        t.map.begin_frame();
        t.map.thumbnail(5, "fail.jpg", t.uploader());
        return std::holds_alternative<search_thumbnail::Failed>(t.map.entries().at(5));
    }));
    // Three more frames ask for the failed asset, and the decode count must stay at 1.
    for (int i = 0; i < 3; ++i) t.frame({ 5 });
    EXPECT_EQ(t.decodes, 1);
    EXPECT_FALSE(t.map.loading());
    EXPECT_TRUE(t.uploaded.empty());
}

// A decode that runs out of memory fails its thumbnail, and the decoding
// threads go on with the next.
TEST(SearchThumbnails, ADecodeRunningOutOfMemoryFailsOnlyItsThumbnail) {
    Thumbnails t;
    t.map.begin_frame();
    t.map.thumbnail(7, "huge.jpg", t.uploader());
    ASSERT_TRUE(test_support::poll_until([&] {
        t.map.begin_frame();
        t.map.thumbnail(7, "huge.jpg", t.uploader());
        return std::holds_alternative<search_thumbnail::Failed>(t.map.entries().at(7));
    }));
    // Asset 7 has already failed, so a frame that is not empty means that 8 was decoded after the
    // exception.
    ASSERT_TRUE(test_support::poll_until([&] { return !t.frame({ 7, 8 }).empty(); }));
    EXPECT_EQ(t.frame({ 7, 8 }), std::vector<int64_t> { 8 });
}

TEST(SearchThumbnails, UnshownThumbnailsAreKeptOnlyUpToABound) {
    Thumbnails t;
    // Many pages of results go by, as while typing a long query.
    for (int64_t page = 0; page < 30; ++page) {
        std::vector<int64_t> ids;
        // Page 0 holds ids 1 to 5 and page 29 holds 146 to 150, so no id appears twice and 150
        // decodes are started.
        for (int64_t i = 0; i < 5; ++i) ids.push_back(page * 5 + i + 1);
        t.frame(ids);
        EXPECT_LE(t.map.size(), 5 + THUMBNAILS_KEPT_UNSHOWN) << "page " << page;
    }
    // The most recently shown ones survive; the oldest are gone.
    EXPECT_TRUE(t.map.entries().contains(150));
    // With 146 to 150 on show, the unshown ones kept reach back below 146 by the bound, so this id
    // still lies within what must be kept.
    EXPECT_TRUE(t.map.entries().contains(150 - THUMBNAILS_KEPT_UNSHOWN));
    EXPECT_FALSE(t.map.entries().contains(1));

    // A dropped thumbnail that comes back is decoded again.
    EXPECT_EQ(t.map.decodes_started(), 150u);
    t.frame({ 1 });
    EXPECT_EQ(t.map.decodes_started(), 151u);

    t.map.clear();
    EXPECT_EQ(t.map.size(), 0u);
}

TEST(SearchThumbnails, TheSearchStateDropsThemWhenThePaletteCloses) {
    CanvasDocument document;
    SearchState state;
    // This decoder yields no pixels. The test is about how long entries live, and an entry counts
    // whether or not it has a picture.
    state.thumbnails.set_decoder([](std::filesystem::path const&) { return std::optional<ThumbnailPixels>(); });
    state.thumbnails.begin_frame();
    state.thumbnails.thumbnail(1, "a.jpg", [](std::string, ThumbnailPixels const&) { return nullptr; });
    EXPECT_EQ(state.thumbnails.size(), 1u);
    state.results.resize(1);
    state.results[0].asset_id = 1;
    // The frame is begun through the state here, which knows the shown assets from its results.
    // Asset 1 is among them, so its entry stays.
    state.begin_thumbnail_frame();
    EXPECT_EQ(state.thumbnails.size(), 1u) << "shown results keep theirs";
    state.reset(document);
    EXPECT_EQ(state.thumbnails.size(), 0u);
}

TEST(DecodeThumbnail, FitsPreviewsInto512) {
    test_support::TempDir temp;
    // The longer side becomes 512 and the other follows by the same factor: 100 x 50 grows by 5.12
    // to 512 x 256, and 4000 x 1000 shrinks by 0.128 to 512 x 128.
    struct Case {
        char const* name;
        uint32_t width, height;
        uint32_t expected_width, expected_height;
    } const cases[] = {
        { "small images are scaled up", 100, 50, 512, 256 },
        { "wide images keep their shape", 4000, 1000, 512, 128 },
        { "tall images", 300, 600, 256, 512 },
    };
    for (auto const& c : cases) {
        // A PPM file: the decoders read it by its extension.
        auto const path = temp.path() / (std::string(c.name).substr(0, 4) + std::to_string(c.width) + ".ppm");
        std::ofstream out(path, std::ios::binary);
        // The binary PPM header gives the size and the highest channel value; three bytes per
        // pixel follow it.
        out << "P6\n" << c.width << " " << c.height << "\n255\n";
        out << std::string(size_t(c.width) * c.height * 3, '\x40');
        // Closing writes out what is still buffered; without it the decoder could read a cut-off
        // file.
        out.close();
        auto const pixels = palette::decode_thumbnail(path);
        ASSERT_TRUE(pixels) << c.name;
        EXPECT_EQ(pixels->width, c.expected_width) << c.name;
        EXPECT_EQ(pixels->height, c.expected_height) << c.name;
        // The source has three channels, the result four, hence the factor 4.
        EXPECT_EQ(pixels->rgba.size(), size_t(c.expected_width) * c.expected_height * 4) << c.name;
    }
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // it is decoded.
    std::ofstream(temp.path() / "broken.jpg") << "nope";
    EXPECT_FALSE(palette::decode_thumbnail(temp.path() / "broken.jpg"));
    EXPECT_FALSE(palette::decode_thumbnail(temp.path() / "missing.jpg"));
}

}  // namespace
