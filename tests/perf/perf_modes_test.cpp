/*
 * Tests the performance measurements, first through the functions in import:: and then through the
 * built executable. The in-process tests fix the generated pictures and items, the private
 * temporary folders that hold a measurement's library, and the wording of the printed lines. The
 * executable tests go through run_quorvel, which keeps standard output, standard error and the
 * exit status apart, so they can ask for report lines in the one, an error in the other and no
 * temporary files afterwards.
 */
#include "image_formats/encoders.h"
#include "perf/perf.h"
#include "headless_run.h"
#include "test_support/temp_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

std::filesystem::path write_bytes(std::filesystem::path const& path, fixtures::Bytes const& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

fixtures::Bytes gif_with_frames(int count) {
    std::vector<fixtures::GifFrame> frames;
    for (int i = 0; i < count; ++i) {
        fixtures::GifFrame frame;
        frame.width = 4, frame.height = 4, frame.delay_centiseconds = 5;
        // One palette index for each of the 4 * 4 pixels. Even frames are black and odd ones
        // white, so neighbouring frames differ.
        frame.indices.assign(16, uint8_t(i % 2));
        frames.push_back(frame);
    }
    return fixtures::encode_gif(4, 4, { { 0, 0, 0 }, { 255, 255, 255 } }, frames);
}

TEST(PerfFixtures, PixelPatternAndPngFile) {
    // In these samples red is x ^ y kept to one byte, and green is red plus 47. The third sample
    // passes the end of a byte: 300 ^ 1 = 301, 301 - 256 = 45, and 45 + 47 = 92.
    struct Case {
        uint32_t x, y;
        std::array<uint8_t, 4> rgba;
    } const cases[] = { { 0, 0, { 0, 47, 255, 255 } }, { 3, 5, { 6, 53, 255, 255 } }, { 300, 1, { 45, 92, 255, 255 } } };
    auto const pixels = import::perf_fixture_pixels(320, 8);
    for (auto const& c : cases) {
        // Rows are 320 pixels of 4 bytes without padding, so the pixel at 3,5 starts at (5 * 320 +
        // 3) * 4 = 6412.
        auto const* p = pixels.data() + (size_t(c.y) * 320 + c.x) * 4;
        EXPECT_EQ((std::array<uint8_t, 4> { p[0], p[1], p[2], p[3] }), c.rgba) << c.x << "," << c.y;
    }
    test_support::TempDir dir;
    // Neither folder exists yet, so writing the picture has to make both.
    auto const root = dir.path() / "nested" / "root";
    auto path = import::write_perf_fixture_image(root, "fixture.png", 320, 8);
    ASSERT_TRUE(path) << path.error();
    auto decoded = decode_image_file(*path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rgba, pixels);

    // A regular file stands where a folder is needed, so the folder cannot be made and the error
    // has to say so.
    auto blocked = import::write_perf_fixture_image(*path / "below-a-file", "x.png", 2, 2);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("failed to create temp perf root: ")) << blocked.error();
}

TEST(PerfFixtures, ItemsAndTemporaryRoots) {
    test_support::TempDir dir;
    // These 123 zero bytes are no picture: the item takes its name and size from the file, and its
    // dimensions from the arguments.
    auto const file = write_bytes(dir.path() / "visible-a.png", fixtures::Bytes(123, 0));
    auto const item = import::perf_fixture_item(7, file, 1.5f, -2.0f, 64, 32);
    EXPECT_EQ(item.asset.filename, "visible-a.png");
    EXPECT_EQ(item.asset.file_size, 123);
    EXPECT_EQ(item.item.z_index, 7);
    EXPECT_EQ(item.item.asset_id, 7);
    EXPECT_EQ(item.asset.mime_type, "image/png");
    // The byte 0xff is not valid UTF-8, so the name falls back to "image.png". The file does not
    // exist either, which gives a size of 0 and not an error.
    auto const odd = import::perf_fixture_item(1, dir.path() / "bad-\xff.png", 0, 0, 1, 1);
    EXPECT_EQ(odd.asset.filename, "image.png");
    EXPECT_EQ(odd.asset.file_size, 0);

}

TEST(PerfFixtures, TemporaryRootsArePrivateUniqueAndRemovedWithTheirContents) {
    test_support::TempDir temp;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    // The same purpose is given twice, so the two names have to differ by something else.
    auto first = import::create_temp_perf_root("file-import-perf");
    auto second = import::create_temp_perf_root("file-import-perf");
    ASSERT_TRUE(first && second);
    // Copied now, because the object that owns the folder is moved away below and the path is
    // still needed after the folder is gone.
    std::filesystem::path const first_path = first->path();
    EXPECT_NE(first_path, second->path());
    EXPECT_EQ(first_path.parent_path(), temp.path());
    EXPECT_TRUE(first_path.filename().string().starts_with("quorvel-file-import-perf-")) << first_path;
    ASSERT_TRUE(std::filesystem::is_directory(first_path));
    // Read, write and execute for the owner, and nothing for group or others.
    EXPECT_EQ(std::filesystem::status(first_path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // A library and a fixture inside go with the folder, also when the
    // measurement over them failed.
    {
        // Takes the folder over for this block, so that it is removed at the closing brace with
        // all that was put in it.
        auto const root = std::move(*first);
        auto storage = Storage::open(root.path());
        ASSERT_TRUE(storage) << storage.error();
        // No such file is written, so the measurement over this item has to fail.
        auto missing = import::perf_fixture_item(1, root.path() / "missing.png", 0, 0, 64, 64);
        auto measured = import::measure_startup_first_visible(*storage, { missing }, import::PERF_REPORT_VIEW, true);
        EXPECT_FALSE(measured);
        ASSERT_TRUE(import::write_perf_fixture_image(root.path(), "kept.png", 4, 4));
    }
    EXPECT_FALSE(std::filesystem::exists(first_path));
    // The second folder is removed by an explicit call, the first went with its owner; both ways
    // have to leave the parent empty.
    second->remove();
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

    ::setenv("TMPDIR", (temp.path() / "missing").c_str(), 1);
    // TMPDIR names a folder that does not exist, and it is not made on the way: the call fails
    // instead.
    auto unmade = import::create_temp_perf_root("startup-perf-legacy");
    ::unsetenv("TMPDIR");
    // TMPDIR is cleared before this assertion, which may leave the test early, so that later tests
    // do not inherit the missing folder.
    ASSERT_FALSE(unmade);
    EXPECT_TRUE(unmade.error().starts_with("failed to create temp perf root: ")) << unmade.error();
}

TEST(PerfFixtures, ClipboardStyleImportLandsOnTheActiveBoard) {
    test_support::TempLibrary library;
    auto loaded = import_rgba_image(library.storage, import::perf_fixture_pixels(1200, 900), { -480, -320, 480, 320 });
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->board_id, 1);
    EXPECT_FALSE(loaded->placeholder_id);
    // At this scale the 1200x900 picture covers about 346 by 260 in the units of the view. The
    // scale concerns the placement alone: the preview keeps its full width of 1200.
    EXPECT_NEAR(loaded->item.item.scale, 0.2887f, 0.0001f);
    EXPECT_EQ(loaded->preview_width, 1200u);
}

TEST(DecodeMeasurement, LineForStillAnimatedAndEmptyImages) {
    import::DecodeMeasurement still;
    still.source = "/tmp/a.png";
    still.format = "PNG";
    still.width = 2000, still.height = 1000;
    // Sizes are printed in units of 1024 * 1024 bytes, so this is 1.00 and the 8,000,000 bytes of
    // pixels are 7.63. Megapixels count in millions: 2000 * 1000 is 2.00.
    still.source_bytes = 1048576;
    still.rgba_bytes = 2000 * 1000 * 4;
    still.megapixels = 2.0;
    still.decode_ms = 12.345;
    still.ms_per_mp = 6.1725;
    EXPECT_EQ(import::decode_line(still), "decode source=/tmp/a.png format=PNG source_mb=1.00 dims=2000x1000 "
                                          "megapixels=2.00 rgba_mb=7.63 decode_ms=12.35 ms_per_mp=6.17");
    auto animated = still;
    // The frame count is an optional last field, so the line of a still picture ends at ms_per_mp.
    animated.frames = 12;
    EXPECT_TRUE(import::decode_line(animated).ends_with("ms_per_mp=6.17 animated_frames=12"));
    import::DecodeMeasurement empty;
    // With no pixels and no time measured, the rate still has to print as a number.
    empty.format = "PNG";
    EXPECT_TRUE(import::decode_line(empty).ends_with("ms_per_mp=0.00"));
}

TEST(DecodeMeasurement, MeasuresFormatSizeAndFrames) {
    test_support::TempDir dir;
    auto const gif = write_bytes(dir.path() / "spin.gif", gif_with_frames(12));
    auto measured = import::measure_decode(gif);
    ASSERT_TRUE(measured) << measured.error();
    EXPECT_EQ(measured->format, "GIF");
    EXPECT_EQ(measured->frames, std::optional<uint64_t>(12));
    // The pixels of one 4x4 frame at 4 bytes each, although the file has twelve frames.
    EXPECT_EQ(measured->rgba_bytes, 4u * 4 * 4);
    EXPECT_DOUBLE_EQ(measured->megapixels, 16 / 1e6);

    auto missing = import::measure_decode(dir.path() / "none.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("failed to open image: ")) << missing.error();
}

TEST(ImportMeasurement, ReportsTheImportAndItsCachedPreview) {
    test_support::TempDir dir;
    auto const rgba = fixtures::pattern_rgba(2400, 1200, false);
    // 2400x1200 is larger than the preview side of 2000, so the line has to show two different
    // sizes, 2400x1200 and 2000x1000.
    auto const source = write_bytes(dir.path() / "big.png", fixtures::encode_png(2400, 1200, PNG_FORMAT_RGBA, rgba.data()));
    auto measured = import::measure_file_import(dir.path() / "lib", source);
    ASSERT_TRUE(measured) << measured.error();
    std::string const line = import::file_import_line(*measured);
    // The times vary from run to run, so just their form with two decimals is checked. The cache
    // name has asset 1, the first in a new library, and the side 2000.
    std::regex const shape(R"(file_import source=\S+big\.png source_mb=\d+\.\d\d source_dims=2400x1200 preview_dims=2000x1000 cache=\S+asset-1-canvas-v3-downscale-working-2000\.jpg \(\d+\.\d\d MB\) total_ms=\d+\.\d\d decode_ms=\d+\.\d\d store_ms=\d+\.\d\d preview_ms=\d+\.\d\d worker_ms=\d+\.\d\d)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;

    auto failed = import::measure_file_import(dir.path() / "lib2", dir.path() / "missing.png");
    ASSERT_FALSE(failed);
    // A failed import must not leave its library folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lib2"));
}

// Runs the executable without any display on the library "library" in `dir`;
// `shell_setup` runs in the shell before it.
perf_test::Run run_quorvel(test_support::TempDir const& dir, std::string const& arguments,
                           std::string const& shell_setup = {}) {
    // The arguments go into the shell command without quotes, so the paths in them must be free of
    // spaces and shell characters. Each run overwrites stderr.txt, whose text has already been
    // copied into the returned Run.
    return perf_test::run_headless(dir.path() / "library", arguments, dir.path() / "stderr.txt", shell_setup);
}

TEST(HeadlessModes, ExecutablePrintsReportsWithoutADisplayAndFailsClearly) {
    if (!std::filesystem::exists(QUORVEL_EXECUTABLE)) GTEST_SKIP() << "the executable is not built";
    test_support::TempDir dir;
    auto const rgba = fixtures::pattern_rgba(64, 48, false);
    auto const jpeg = write_bytes(dir.path() / "photo.jpg", fixtures::encode_jpeg(rgba, 64, 48, TJSAMP_420));
    // The PNG signature is intact and the rest is not, so the file is taken for a PNG and fails
    // while it is decoded. That is why the error below has to mention PNG.
    auto const broken = write_bytes(dir.path() / "broken.png", fixtures::text_bytes("\x89PNG\r\n\x1a\nbroken"));

    auto decode = run_quorvel(dir, "--perf-decode " + jpeg.string());
    EXPECT_EQ(decode.status, 0) << decode.err;
    EXPECT_TRUE(decode.out.starts_with("decode source=" + jpeg.string() + " format=JPEG ")) << decode.out;
    EXPECT_TRUE(decode.out.ends_with("\n"));
    EXPECT_TRUE(decode.err.empty()) << decode.err;

    // Written with "=" here and with a space above and below: both forms of passing the path have
    // to work.
    auto import = run_quorvel(dir, "--perf-import=" + jpeg.string());
    EXPECT_EQ(import.status, 0) << import.err;
    EXPECT_TRUE(import.out.starts_with("file_import source=" + jpeg.string() + " ")) << import.out;
    // 64x48 is well below the preview side, and the preview is not enlarged.
    EXPECT_NE(import.out.find(" source_dims=64x48 preview_dims=64x48 "), std::string::npos) << import.out;
    // The temporary library is gone by the time the line is printed.
    std::smatch cache;
    ASSERT_TRUE(std::regex_search(import.out, cache, std::regex(R"(cache=(\S+))")));
    EXPECT_FALSE(std::filesystem::exists(cache[1].str()));

    // Decoding wins over importing when both are asked for.
    auto both = run_quorvel(dir, "--perf-import " + jpeg.string() + " --perf-decode " + jpeg.string());
    EXPECT_TRUE(both.out.starts_with("decode ")) << both.out;

    for (std::string mode : { "--perf-decode ", "--perf-import " }) {
        auto failed = run_quorvel(dir, mode + broken.string());
        EXPECT_EQ(failed.status, 1) << mode;
        // A script that reads standard output must not mistake an error for a result.
        EXPECT_TRUE(failed.out.empty()) << failed.out;
        EXPECT_TRUE(failed.err.starts_with("Error: ")) << failed.err;
        EXPECT_NE(failed.err.find("PNG"), std::string::npos) << failed.err;
    }
}

TEST(HeadlessModes, PerformanceReportPrintsSevenLinesAndLeavesNothingBehind) {
    if (!std::filesystem::exists(QUORVEL_EXECUTABLE)) GTEST_SKIP() << "the executable is not built";
    test_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "tmp");
    // An assignment directly in front of the command applies to that command, so it has to come
    // last in any shell setup that holds more.
    std::string const temp = "TMPDIR=" + (dir.path() / "tmp").string();

    auto report = run_quorvel(dir, "--perf-report", temp);
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_TRUE(report.err.empty()) << report.err;
    // A delta may be negative, hence the optional minus sign. Times have two decimals, those of
    // the paint pass four.
    std::string const ms = R"(-?\d+\.\d\d)";
    std::string const paint_ms = R"(-?\d+\.\d\d\d\d)";
    std::regex const lines[] = {
        std::regex(fmt::format("startup_first_visible_ms legacy={0} current={0} delta={0}", ms)),
        std::regex(fmt::format("startup_first_visible_cached_ms cold={0} warm={0} delta={0}", ms)),
        std::regex(fmt::format("interactive_import_under_backlog_ms legacy={0} current={0} delta={0}", ms)),
        std::regex(fmt::format("worker_interactive_import_under_backlog_ms legacy={0} current={0} delta={0} "
                               "interactive_workers=(\\d+) background_workers=(\\d+)",
                               ms)),
        std::regex(fmt::format("paint_visibility_pass_ms proxy legacy={0} current={0} delta={0}", paint_ms)),
        std::regex("paint_counts legacy_considered=400 legacy_drawn=400 current_considered=400 current_drawn=24"),
        std::regex("image_pass_groups current_texture_groups=24"),
    };
    // Checked apart from the lines, since getline would return a last line without its newline
    // just the same.
    ASSERT_TRUE(report.out.ends_with("\n")) << report.out;
    std::vector<std::string> printed;
    std::istringstream stream(report.out);
    for (std::string line; std::getline(stream, line);) printed.push_back(line);
    // Fatal, because the loop below indexes seven entries.
    ASSERT_EQ(printed.size(), 7u) << report.out;
    for (size_t i = 0; i < 7; ++i) EXPECT_TRUE(std::regex_match(printed[i], lines[i])) << printed[i];
    // The window's own sizing of its pool.
    std::smatch workers;
    // The pattern for times has no groups of its own, so groups 1 and 2 are the interactive and
    // the background workers. The matches point into printed[3], which has to stay unchanged while
    // they are read.
    ASSERT_TRUE(std::regex_match(printed[3], workers, lines[3]));
    auto const expected = worker_counts_for(std::thread::hardware_concurrency());
    EXPECT_EQ(workers[1].str(), std::to_string(expected.interactive));
    EXPECT_EQ(workers[2].str(), std::to_string(expected.background));
    // Neither a temporary library nor the user's library is left or made.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "library"));

    // A report whose temporary library cannot be written (files limited to
    // 64 KiB) fails with one error line, prints no report line and still
    // removes its temporary folders.
    auto failed = run_quorvel(dir, "--perf-report", "trap '' XFSZ; ulimit -f 128; " + temp);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(failed.out.empty()) << failed.out;
    EXPECT_TRUE(failed.err.starts_with("Error: ")) << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
}

}  // namespace
