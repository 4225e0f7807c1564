// Pending imports and the helpers every import path of the shell shares:
// keys, cards, labels, accepted addresses and the refusal of paths that are
// not files.
#include "app/app.h"
#include "app/pending_imports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sys/stat.h>

// Declared by hand so the probe test can build a real PNG in memory. The encoder returns a heap
// buffer that the caller owns and must release with free, and puts its byte count in out_len.
extern "C" unsigned char* stbi_write_png_to_mem(unsigned char const* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace {

using app::ImageSize;
using app::PendingImports;

// Keys count up by one per add, even for an import with no known size. At the largest 64-bit value
// the counter stays put instead of wrapping, so "d" and "e" share a key and 0 is never handed out.
TEST(PendingImports, KeysStartAtOneAndStopAtTheLargest) {
    PendingImports pending;
    std::vector<BoardLayoutItem> occupied;
    EXPECT_EQ(pending.add(occupied, 1, "a", std::nullopt, {}, 90000, 24, 32).key, 1u);
    EXPECT_EQ(pending.add(occupied, 1, "b", std::nullopt, {}, 90000, 24, 32).key, 2u);
    pending.next_key = 0;   // a stored 0 reads as 1
    EXPECT_EQ(pending.add(occupied, 1, "c", std::nullopt, {}, 90000, 24, 32).key, 1u);
    pending.next_key = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(pending.add(occupied, 1, "d", std::nullopt, {}, 90000, 24, 32).key, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(pending.add(occupied, 1, "e", std::nullopt, {}, 90000, 24, 32).key, std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(pending.by_board[1].empty());   // no size: no card
}

// Cards above the target area are scaled by sqrt(area / (width * height)), which keeps their
// proportions. For 360 by 240 and a target of 10000 that is sqrt(10000 / 86400) = 0.3402, giving
// 122.47 by 81.65. Against 90000 the same card already fits, as 86400 is less, and is not
// enlarged.
TEST(PendingImports, CardsShrinkToTheTargetAreaAndAvoidEachOther) {
    struct Case {
        char const* name;
        ImageSize size;
        float area;
        float width, height;
    };
    Case const cases[] = {
        { "below the target keeps its size", { 360, 240 }, 90000, 360, 240 },
        { "above the target shrinks", { 360, 240 }, 10000, 122.47f, 81.65f },
        { "a zero side stays unscaled", { 0, 500 }, 10000, 0, 500 },
    };
    // Each case gets its own state and occupied list, so no earlier card can influence the result.
    for (auto const& c : cases) {
        PendingImports pending;
        std::vector<BoardLayoutItem> occupied;
        auto const ticket = pending.add(occupied, 3, "card", c.size, { 10, 20 }, c.area, 24, 32);
        ASSERT_TRUE(ticket.placeholder) << c.name;
        EXPECT_NEAR(ticket.placeholder->width, c.width, 0.01) << c.name;
        EXPECT_NEAR(ticket.placeholder->height, c.height, 0.01) << c.name;
        EXPECT_EQ(pending.by_board[3].size(), 1u) << c.name;
    }

    PendingImports pending;
    std::vector<BoardLayoutItem> occupied;
    // Both cards ask for the same spot at the same size, so without a search for free space they
    // would coincide.
    auto const first = pending.add(occupied, 1, "a", ImageSize { 360, 240 }, { 0, 0 }, 90000, 24, 32);
    auto const second = pending.add(occupied, 1, "b", ImageSize { 360, 240 }, { 0, 0 }, 90000, 24, 32);
    EXPECT_EQ(second.key, first.key + 1);
    auto const& a = *first.placeholder;
    auto const& b = *second.placeholder;
    // x and y are card centres: two cards overlap only when their centres are closer than half the
    // summed sizes on both axes, here 360 and 240. The strict comparison lets cards touch edge to
    // edge.
    bool const overlap = std::abs(a.x - b.x) < (a.width + b.width) / 2 && std::abs(a.y - b.y) < (a.height + b.height) / 2;
    EXPECT_FALSE(overlap);
    // Removal goes by board and key together, and must leave the board's other card in place.
    pending.remove(1, first.key);
    ASSERT_EQ(pending.by_board[1].size(), 1u);
    EXPECT_EQ(pending.by_board[1][0].key, second.key);
    pending.remove(99, 1);   // an unknown board does nothing
}

// The variant's alternative decides how the source is read. An address gives its last path segment
// with escapes left undecoded, or the host when that segment is empty; a path gives its file name.
// Text that is no address, and a name that is not valid UTF-8 such as one holding the byte FF,
// fall back to fixed labels.
TEST(ImportLabels, NameTheSourceAsACardShowsIt) {
    struct Case {
        std::variant<std::filesystem::path, std::string> source;
        char const* label;
    };
    // The explicit string and path types are needed, since a bare literal converts to both
    // alternatives and would not compile.
    Case const cases[] = {
        { std::string("https://e.com/a/cat%20photo.jpg"), "cat%20photo.jpg" },
        { std::string("https://e.com/gallery/"), "e.com" },
        { std::string("https://e.com"), "e.com" },
        { std::string("not an address"), "image-url" },
        { std::filesystem::path("/home/ann/My Pic.png"), "My Pic.png" },
        { std::filesystem::path("/tmp/\xFF.png"), "image" },
    };
    for (auto const& c : cases) EXPECT_EQ(app::url_display_name(c.source), c.label);
}

// Surrounding whitespace is trimmed and the result comes back normalised: scheme and host in lower
// case, and an empty path turned into "/". Text without a scheme is refused, not completed.
TEST(ImportLabels, AcceptOnlyHttpAddresses) {
    struct Case {
        char const* text;
        std::optional<std::string> url;
    };
    Case const cases[] = {
        { "  https://e.com/a.png \n", "https://e.com/a.png" },
        { "HTTP://E.com", "http://e.com/" },
        { "ftp://e.com/a.png", std::nullopt },
        { "e.com/a.png", std::nullopt },
        { "/tmp/a.png", std::nullopt },
    };
    for (auto const& c : cases) EXPECT_EQ(app::parse_image_url(c.text), c.url) << c.text;
}

TEST(DroppedPaths, OnlyRegularReadableFilesAreTaken) {
    // The process id in the folder name keeps test runs going on at the same time out of each
    // other's files.
    auto const dir = std::filesystem::temp_directory_path() / ("quorvel-drop-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.png") << "x";
    // Opening a pipe for reading blocks until a writer appears, so the file type has to be checked
    // before any open, or this case would hang.
    mkfifo((dir / "pipe").c_str(), 0600);
    // The link itself exists but its target does not; the check follows links, so it gets the same
    // reason as a missing file.
    std::filesystem::create_symlink(dir / "gone.png", dir / "dangling.png");
    struct Case {
        std::filesystem::path path;
        std::optional<std::string> reason;
    };
    Case const cases[] = {
        { dir / "a.png", std::nullopt },
        { dir, "it is a folder" },
        { dir / "pipe", "not a regular file" },
        { "/dev/null", "not a regular file" },
        { dir / "dangling.png", "no such file" },
        { dir / "missing.png", "no such file" },
    };
    for (auto const& c : cases) {
        auto const refused = app::refuse_unreadable_file(c.path);
        if (!c.reason) {
            EXPECT_FALSE(refused) << c.path;
        } else {
            ASSERT_TRUE(refused) << c.path;
            EXPECT_EQ(*refused, "Cannot import " + c.path.string() + ": " + *c.reason);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(ProbeImageSize, ReadsSizesFromHeaders) {
    auto const dir = std::filesystem::temp_directory_path() / ("quorvel-probe-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Unequal sides reveal a swapped width and height. Four bytes per pixel make 37 * 21 * 4 =
    // 3108 bytes, with a stride of 148.
    std::vector<uint8_t> const pixels(size_t(37) * 21 * 4, 200);
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels.data(), 37 * 4, 37, 21, 4, &length);
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // it is probed.
    std::ofstream(dir / "image.png", std::ios::binary).write(reinterpret_cast<char const*>(png), length);
    std::free(png);
    std::ofstream(dir / "noise.png") << "not an image at all";
    std::ofstream(dir / "empty.png");

    // The extra parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(app::probe_image_size(dir / "image.png"), (ImageSize { 37, 21 }));
    EXPECT_EQ(app::probe_image_size(dir / "noise.png"), std::nullopt);
    EXPECT_EQ(app::probe_image_size(dir / "empty.png"), std::nullopt);
    EXPECT_EQ(app::probe_image_size(dir / "missing.png"), std::nullopt);
    std::filesystem::remove_all(dir);
}

}  // namespace
