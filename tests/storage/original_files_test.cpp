/*
 * Checks how a stored original gets its name and bytes, and which paths may be deleted again,
 * using real files in a temporary library. Name cleaning and exclusive creation are tried on their
 * own first, then through the storage calls that copy a file, write given bytes or encode pixels
 * as PNG. Those calls return a pending original whose bytes lie under a temporary name until an
 * import records it, so the tests read temporary_path() before an import and path() after one.
 * Failure cases compare the whole error text and then look for leftovers in the originals folder.
 */
#include "asset_library_fixture.h"

#include "storage/original_files.h"

#include <png.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "support/clock.h"

namespace {

using storage_test::AssetLibrary;

// A file that cannot be opened reads as an empty string, with no error. Comparing with non-empty
// text therefore also proves that the file exists.
std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// The unnamed stream closes at the end of the statement, so the bytes can be read back on the very
// next line. A file already at the path is truncated.
void write_file(std::filesystem::path const& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The iterator gives entries in no fixed order, so callers here only ask whether the list is
// empty. It throws when the folder itself is missing.
std::vector<std::filesystem::path> folder_entries(std::filesystem::path const& folder) {
    std::vector<std::filesystem::path> out;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

// The part of a stored name after "{ms}-{counter}-".
std::string name_tail(std::filesystem::path const& path) {
    // Digits cannot match a dash, so the tail starts right after the second one and keeps its own
    // dashes: "17-3-a-tar.gz" gives "a-tar.gz".
    static std::regex const pattern(R"(^\d+-\d+-(.*)$)");
    std::smatch match;
    std::string name = path.filename().string();
    // The match points into name, which is why name is a local that outlives it. A name of the
    // wrong shape comes back as a sentence that equals no expected tail, so the failed comparison
    // prints the real name.
    return std::regex_match(name, match, pattern) ? match[1].str() : "not a stored name: " + name;
}

// Each character that is not kept becomes one "-", then dashes at both ends go while inner runs
// stay. In "My photo (1)" the space and the bracket give "--", and the closing bracket's dash is
// trimmed, leaving "My-photo--1". A stem with nothing left becomes "image".
TEST(StoredNames, CleanStemKeepsAsciiLettersDigitsAndUnderscores) {
    // Two literals are split in the middle because the letters b and c are hex digits: joined up,
    // they would be read as part of the escape before them.
    struct Case { std::string_view stem, cleaned; } const cases[] = {
        { "My photo (1)", "My-photo--1" },
        { "...", "image" },
        { "___", "___" },
        { "ünïcødé", "n-c-d" },
        { "", "image" },
        { "--a--b--", "a--b" },
        { "x😀y", "x-y" },             // four-byte scalar: one "-"
        { "a\xFF\xFE" "b", "a--b" },   // broken bytes: one "-" each
        { "\xE2\x82" "c", "c" },        // truncated sequence at the start
    };
    for (auto const& [stem, cleaned] : cases) EXPECT_EQ(db::clean_stem(stem), cleaned) << stem;
}

// Unlike in a stem, unwanted characters are dropped, not replaced, so no dot or slash can get into
// the path through an extension. Letter case is kept, and an extension with nothing left becomes
// "png".
TEST(StoredNames, CleanExtensionKeepsOnlyAsciiLettersAndDigits) {
    struct Case { std::string_view extension, cleaned; } const cases[] = {
        { "JPG", "JPG" },
        { "webp", "webp" },
        { "", "png" },
        { "../../etc/passwd", "etcpasswd" },
        { "jpg\n", "jpg" },
        { "é", "png" },
        { "/", "png" },
        { "tar.gz", "targz" },
    };
    for (auto const& [extension, cleaned] : cases) EXPECT_EQ(db::clean_extension(extension), cleaned) << extension;
}

TEST(StoredNames, NamesCarryTheTimeAndACounterThatAdvancesByOne) {
    std::regex const pattern(R"(^(\d+)-(\d+)-My-shot\.PNG$)");
    // The clock is read on both sides of the two calls, so the times inside the names can be
    // bounded without knowing them exactly.
    int64_t before = support::unix_millis();
    auto first = db::stored_file_name("/lib/originals", "My shot", "PNG");
    // A different folder on purpose: the counter is shared between folders and does not start
    // again for each.
    auto second = db::stored_file_name("/other", "My shot", "PNG");
    int64_t after = support::unix_millis();
    EXPECT_EQ(first.parent_path(), "/lib/originals");
    std::smatch a, b;
    std::string first_name = first.filename().string(), second_name = second.filename().string();
    ASSERT_TRUE(std::regex_match(first_name, a, pattern)) << first_name;
    ASSERT_TRUE(std::regex_match(second_name, b, pattern)) << second_name;
    EXPECT_GE(std::stoll(a[1]), before);
    EXPECT_LE(std::stoll(b[1]), after);
    // Exactly one more, which holds only while nothing else in the process takes a name between
    // the two calls.
    EXPECT_EQ(std::stoull(b[2]), std::stoull(a[2]) + 1);
}

TEST(StoredNames, ATakenNameIsSkippedAndNeverOverwritten) {
    test_support::TempDir temp;
    auto taken = temp.path() / "taken.png";
    auto dangling = temp.path() / "link.png";
    write_file(taken, "keep me");
    // The link's target does not exist, so a check that follows links would call this name free,
    // and a plain creating open would make the target file. The name must count as taken all the
    // same.
    std::filesystem::create_symlink(temp.path() / "target-of-link", dangling);
    std::vector<std::filesystem::path> names { taken, dangling, temp.path() / "free.png" };
    size_t next = 0;
    // Asked again after each taken name. Should a fourth name be requested, at() throws instead of
    // reading past the list.
    auto file = db::NewFile::create_unique([&] { return names.at(next++); });
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path(), temp.path() / "free.png");
    ASSERT_TRUE(file->write_all(std::vector<uint8_t> { 'n', 'e', 'w' }));
    ASSERT_TRUE(file->close());
    // Without this the file would be deleted when its object goes, as the next test shows.
    file->keep();
    EXPECT_EQ(read_file(taken), "keep me");
    // The symbolic link was not followed: nothing was created at its target.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "target-of-link"));
    EXPECT_EQ(read_file(temp.path() / "free.png"), "new");
}

TEST(StoredNames, AFileThatIsNotKeptIsRemoved) {
    test_support::TempDir temp;
    {
        // Neither closed nor kept: leaving the inner block destroys the object, and that alone
        // must remove the half-written file before the folder is listed.
        auto file = db::NewFile::create_exclusive(temp.path() / "partial");
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write_all(std::vector<uint8_t>(10, 1)));
    }
    EXPECT_TRUE(folder_entries(temp.path()).empty());
}

TEST(CopyOriginal, NamesTheCopyAfterTheSourceAndCopiesItsBytes) {
    AssetLibrary library;
    // The name is split at its last dot, so "a.tar.gz" has the stem "a.tar", cleaned to "a-tar",
    // and the extension "gz". A leading dot starts no extension and a trailing dot leaves an empty
    // one, so both end up with "png".
    struct Case { std::string_view source, tail; } const cases[] = {
        { "Photo.JPG", "Photo.JPG" },
        { "noext", "noext.png" },
        { "a.tar.gz", "a-tar.gz" },
        { ".hidden", "hidden.png" },
        { "trailing.", "trailing.png" },
        { "odd.p$g", "odd.pg" },
    };
    for (auto const& [source, tail] : cases) {
        auto source_path = library.dir.path() / source;
        std::string bytes = fmt::format("bytes of {}\n\x00\xFF", source);
        write_file(source_path, bytes);
        auto copy = library.storage.copy_original(source_path);
        ASSERT_TRUE(copy) << copy.error();
        EXPECT_EQ(copy->path().parent_path(), library.storage.originals_dir) << source;
        EXPECT_EQ(name_tail(copy->path()), tail) << source;
        EXPECT_EQ(read_file(copy->temporary_path()), bytes) << source;
        EXPECT_EQ(copy->size(), bytes.size()) << source;
        // Until a row records it, the copy has only its temporary name.
        EXPECT_EQ(copy->temporary_path().string(), copy->path().string() + ".tmp") << source;
        EXPECT_FALSE(std::filesystem::exists(copy->path())) << source;
    }
}

// A source name near the file system's 255 bytes used to fail the copy once
// the stored name put its time and counter in front and ".tmp" behind.
TEST(CopyOriginal, ALongNameIsShortenedInItsStemAndKeepsItsExtension) {
    AssetLibrary library;
    // Here the tail is a regular expression, because the room left for the stem depends on how
    // many digits the counter has. A 13-digit time, a one-digit counter, two dashes, ".png" and
    // ".tmp" take 23 of 255 bytes and leave 232. In the second case that cut lands between byte
    // 140 and byte 240, inside the run of spaces.
    struct Case { std::string source; std::string tail; } const cases[] = {
        { std::string(251, 'a') + ".png", R"(a{200,}\.png)" },
        // The cut falls among the spaces, which became "-": none is left at the end.
        { std::string(140, 'a') + std::string(100, ' ') + std::string(11, 'b') + ".jpg", R"(a{140}\.jpg)" },
        // Only an extension that leaves no room for the stem is cut.
        { "a." + std::string(253, 'x'), R"(a\.x{200,})" },
    };
    for (auto const& [source, tail] : cases) {
        auto source_path = library.dir.path() / source;
        write_file(source_path, "bytes");
        auto copy = library.storage.copy_original(source_path);
        ASSERT_TRUE(copy) << copy.error();
        // The temporary name is the longer of the two by ".tmp", so when it fits the final name
        // fits as well.
        EXPECT_LE(copy->temporary_path().filename().string().size(), db::MAX_FILE_NAME_BYTES);
        EXPECT_TRUE(std::regex_match(name_tail(copy->path()), std::regex(tail))) << copy->path();
        // The import moves the bytes to their final name, which shows that the shortened name
        // works there too. The type and the 1x1 size are only row values; the bytes need not be an
        // image.
        auto imported = library.storage.import_to_board(1, *copy, "image/png", 1, 1, 0, 0, 1);
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ(read_file(copy->path()), "bytes");
    }
}

TEST(CopyOriginal, ASourceThatCannotBeReadLeavesNothingBehind) {
    AssetLibrary library;
    // On Linux a folder can be opened for reading and only the read fails, so this source can get
    // further than a missing one before its error shows.
    std::filesystem::create_directory(library.dir.path() / "folder.png");
    struct Case { std::filesystem::path source; std::string_view cause; } const cases[] = {
        { library.dir.path() / "missing.png", "No such file or directory" },
        { library.dir.path() / "folder.png", "Is a directory" },
    };
    for (auto const& [source, cause] : cases) {
        auto copy = library.storage.copy_original(source);
        ASSERT_FALSE(copy) << source;
        EXPECT_EQ(copy.error(), fmt::format("failed to copy original: {}", cause));
    }
    EXPECT_TRUE(folder_entries(library.storage.originals_dir).empty());
}

TEST(WriteOriginalBytes, WritesTheBytesUnderACleanedNameInsideOriginals) {
    AssetLibrary library;
    std::string const bytes = "GIF89a...";
    // The stem turns its space into a dash, while the extension loses its slashes and dots, so
    // "/../../evil" adds no folder step and the file stays directly inside originals.
    auto written = library.storage.write_original_bytes("cat picture", "/../../evil", 
                                                        std::span(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->path().parent_path(), library.storage.originals_dir);
    EXPECT_EQ(name_tail(written->path()), "cat-picture.evil");
    EXPECT_EQ(read_file(written->temporary_path()), bytes);
}

TEST(WriteOriginalBytes, AMissingOriginalsFolderIsReported) {
    AssetLibrary library;
    // This removes only an empty folder, which it is because nothing has been stored yet.
    std::filesystem::remove(library.storage.originals_dir);
    auto written = library.storage.write_original_bytes("x", "png", std::vector<uint8_t> { 1 });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "failed to write original bytes: No such file or directory");
}

// A decode that fails returns early with the fields it had not reached still zero or empty. The
// size check or the row count in the test then fails, so no separate error flag is needed.
struct DecodedPng {
    uint32_t width { 0 }, height { 0 };
    std::vector<uint8_t> rgba;
    std::vector<int> row_filters;
};

// Decodes an 8-bit RGBA PNG and reads the filter byte of every row from the
// inflated image data.
DecodedPng decode_png(std::string const& file) {
    DecodedPng out;
    png_image image {};
    // libpng refuses the struct unless its version is filled in before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return out;
    // Must be set between the two libpng calls: the size macro below uses it, and the final read
    // converts to it. A 40x30 image needs 4800 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return out;
    out.width = image.width;
    out.height = image.height;

    std::string idat;
    // Chunks start after the 8-byte signature. Each has 4 bytes of length, 4 of type, the data and
    // a 4-byte checksum, hence the step of 12 + length: a 13-byte IHDR at 8 puts the next chunk at
    // 33.
    for (size_t at = 8; at + 12 <= file.size();) {
        // char may be signed, so a byte of 0x80 or more has to pass through uint8_t, or its sign
        // bits would spoil the combined length.
        auto byte = [&](size_t i) { return uint32_t(uint8_t(file[i])); };
        uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        // An encoder may spread one zlib stream over several IDAT chunks, so the pieces are joined
        // before inflating.
        if (file.compare(at + 4, 4, "IDAT") == 0) idat += file.substr(at + 8, length);
        at += 12 + length;
    }
    // Each inflated row is one filter byte followed by its pixels: 40 pixels make 161 bytes, and
    // the filter of row y stands at y * 161.
    size_t stride = size_t(out.width) * 4 + 1;
    std::vector<uint8_t> raw(stride * out.height);
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<Bytef const*>(idat.data()), idat.size()) != Z_OK) return out;
    for (uint32_t y = 0; y < out.height; ++y) out.row_filters.push_back(raw[y * stride]);
    return out;
}

// A gradient whose rows gain from filtering, with varied alpha.
std::vector<uint8_t> gradient(uint32_t width, uint32_t height) {
    // Values wrap at 256, so red falls from 252 at x = 36 to 3 at x = 37. Pixel (1, 2) is 7, 10,
    // 3, 254.
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            rgba.insert(rgba.end(), { uint8_t(x * 7), uint8_t(y * 5), uint8_t(x + y), uint8_t(255 - x) });
    return rgba;
}

TEST(PngOriginals, ClipboardAndCroppedImagesRoundTripWithTheirRowFilters) {
    AssetLibrary library;
    uint32_t const width = 40, height = 30;
    auto pixels = gradient(width, height);
    // Both writers get the same pixels, so a difference in row filters can come only from the
    // writer.
    auto clipboard = library.storage.write_clipboard_image(pixels, width, height);
    auto cropped = library.storage.write_cropped_image("crop of photo", pixels, width, height);
    ASSERT_TRUE(clipboard) << clipboard.error();
    ASSERT_TRUE(cropped) << cropped.error();
    EXPECT_EQ(name_tail(clipboard->path()), "clipboard.png");
    EXPECT_EQ(name_tail(cropped->path()), "crop-of-photo.png");

    auto adaptive = decode_png(read_file(clipboard->temporary_path()));
    auto unfiltered = decode_png(read_file(cropped->temporary_path()));
    for (auto const* png : { &adaptive, &unfiltered }) {
        EXPECT_EQ(png->width, width);
        EXPECT_EQ(png->height, height);
        EXPECT_EQ(png->rgba, pixels);
        // Stops the test when the filters could not be read, before they are counted below.
        ASSERT_EQ(png->row_filters.size(), height);
    }
    // Filter type 0 means the row is stored as it is. The crop must use it in all 30 rows, while
    // the clipboard image needs just one row with another type, since which filter suits a row is
    // the encoder's choice.
    EXPECT_EQ(std::count(unfiltered.row_filters.begin(), unfiltered.row_filters.end(), 0), int(height));
    EXPECT_GT(std::count_if(adaptive.row_filters.begin(), adaptive.row_filters.end(), [](int f) { return f != 0; }), 0);
}

TEST(PngOriginals, BadPixelsAndMissingFoldersAreReportedWithNothingLeftBehind) {
    AssetLibrary library;
    auto const pixels = gradient(4, 4);
    auto& storage = library.storage;
    // The writes run while the array is being built. 4x4 RGBA needs 64 bytes, so 60 is refused by
    // the length check. A width of 0 needs no bytes, so the empty buffer passes that check and the
    // refusal comes from the PNG header instead.
    struct Case {
        std::string_view name;
        Result<PendingOriginal> written;
        std::string_view error;
    } const cases[] = {
        { "clipboard short buffer", storage.write_clipboard_image(std::span(pixels).first(60), 4, 4),
          "failed to write clipboard image: pixel buffer holds 60 bytes, 4x4 RGBA needs 64" },
        { "cropped short buffer", storage.write_cropped_image("c", std::span(pixels).first(60), 4, 4),
          "failed to write cropped image: pixel buffer holds 60 bytes, 4x4 RGBA needs 64" },
        { "cropped zero width", storage.write_cropped_image("c", {}, 0, 4),
          "failed to write cropped image: Invalid IHDR data" },
    };
    for (auto const& [name, written, error] : cases) {
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error(), error) << name;
    }
    EXPECT_TRUE(folder_entries(storage.originals_dir).empty());

    std::filesystem::remove(storage.originals_dir);
    auto clipboard = storage.write_clipboard_image(pixels, 4, 4);
    auto cropped = storage.write_cropped_image("c", pixels, 4, 4);
    ASSERT_FALSE(clipboard);
    ASSERT_FALSE(cropped);
    // The two writers word a missing folder differently: the clipboard one calls it a failed
    // write, the crop one a failed create.
    EXPECT_EQ(clipboard.error(), "failed to write clipboard image: No such file or directory");
    EXPECT_EQ(cropped.error(), "failed to create cropped image: No such file or directory");
}

}  // namespace

namespace {

// Deleting by a path read from the database or handed back by a worker
// must never reach outside the originals folder.
TEST(StoredOriginals, OnlyFilesInsideTheOriginalsFolderAreRemoved) {
    AssetLibrary library;
    auto const& originals = library.storage.originals_dir;
    auto const outside = originals.parent_path() / "outside.png";
    auto const inside = originals / "inside.png";
    auto const link_out = originals / "link.png";
    write_file(outside, "keep");
    write_file(inside, "drop");
    // The link's own path is inside originals, so comparing path text alone would accept it. Only
    // resolving it shows that it leads outside.
    std::filesystem::create_symlink(outside, link_out);
    struct Case {
        std::filesystem::path path;
        bool removed;
    };
    // The result says whether a file was removed, so a missing file and the folder itself give
    // false just as an outside path does.
    Case const cases[] = {
        { originals / ".." / "outside.png", false },
        { outside, false },
        { link_out, false },   // resolves outside
        { originals, false },
        { inside, true },
        { originals / "missing.png", false },
    };
    for (auto const& c : cases) EXPECT_EQ(library.storage.remove_stored_original(c.path), c.removed) << c.path;
    // A false result alone would not prove that the file was left alone, so its content is read
    // back.
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_FALSE(std::filesystem::exists(inside));
}

}  // namespace
