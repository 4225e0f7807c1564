/*
 * Checks that the start-up trace loads a library's pictures nearest first, reports where each
 * preview came from and changes nothing on disk. The first tests call the trace and its formatting
 * functions directly; the later ones run the built executable and read its output. Both kinds rely
 * on folder_contents: a snapshot taken before the run must equal one taken after it. TraceLibrary
 * supplies three items that take different paths: a cached preview, an original that has to be
 * scaled down, and an SVG.
 */
#include "headless_run.h"
#include "image_formats/encoders.h"
#include "perf/startup_trace.h"
#include "test_support/temp_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Every file under `root` with its bytes.
std::map<fs::path, std::string> folder_contents(fs::path const& root) {
    // Names and bytes are compared, but not times or permissions. A root that does not exist gives
    // an empty map, so a missing library can be compared like the others.
    std::map<fs::path, std::string> contents;
    if (!fs::exists(root)) return contents;
    for (auto const& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) {
            // Folders get a marker of their own, so that a new empty folder also shows up as a
            // difference.
            contents[entry.path()] = "<dir>";
            continue;
        }
        // Binary mode keeps the bytes as they are on disk.
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        contents[entry.path()] = bytes.str();
    }
    return contents;
}

// A library whose active board holds a far image (the first stored), an
// image in the start view whose overview preview is cached, and an SVG in
// the start view.
struct TraceLibrary : test_support::TempLibrary {
    // Stored in the order far, near, drawing, so a trace that kept the stored order would begin
    // with the wrong item.
    BoardItemWithAsset far, near, drawing;

    TraceLibrary() {
        far = place_png("far.png", 5000, 5000);
        near = place_png("near.png", 0, 0);
        auto const svg = write_original("drawing.svg", fixtures::text_bytes(
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40"><rect width="60" height="40" fill="red"/></svg>)"));
        drawing = imported(storage.import_to_board(1, svg, "image/svg+xml", 60, 40, int64_t(fs::file_size(svg)), 100,
                                                   50, 1.0f));
        // The cached preview is 64x48, while a fresh overview of this 640x480 picture would be 256
        // wide. The width in the trace therefore tells which source was used.
        auto const rgba = fixtures::pattern_rgba(64, 48, false);
        auto cached = storage.write_asset_preview(near.asset.id, 256, PreviewTier::Overview, rgba, 64, 48);
        if (!cached) throw std::runtime_error(cached.error());
    }

    // Puts the file straight into the library's originals folder, where import_to_board is then
    // pointed at it.
    fs::path write_original(std::string const& name, fixtures::Bytes const& bytes) const {
        auto const path = storage.originals_dir / name;
        // The stream is a temporary that closes at the end of this statement. The callers read the
        // file size right afterwards and need the bytes to be written by then.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Turns a failed import into an exception, since ASSERT cannot be used in the constructor or
    // in a function that returns a value.
    static BoardItemWithAsset imported(Result<BoardItemWithAsset> item) {
        if (!item) throw std::runtime_error(item.error());
        return *item;
    }

    BoardItemWithAsset place_png(std::string const& name, float x, float y) {
        auto const rgba = fixtures::pattern_rgba(640, 480, false);
        auto const path = write_original(name, fixtures::encode_png(640, 480, PNG_FORMAT_RGBA, rgba.data()));
        return imported(storage.import_to_board(1, path, "image/png", 640, 480, int64_t(fs::file_size(path)), x, y, 1.0f));
    }
};

// Covers the three sources in one trace, then damages the cached preview and traces again. Each
// trace is framed by snapshots of the library folder.
TEST(StartupTrace, LoadsNearestFirstAndReportsEverySourceWithoutWriting) {
    TraceLibrary library;
    auto const before = folder_contents(library.root());
    auto trace = import::trace_startup_loads(library.storage, PreviewCacheWrites::None);
    ASSERT_TRUE(trace) << trace.error();
    EXPECT_EQ(trace->max_side, 2000u);
    ASSERT_EQ(trace->rows.size(), 3u);

    // Both items in the start view come first, in stored order; the far one last.
    EXPECT_EQ(trace->rows[0].item.item.id, library.near.item.id);
    EXPECT_EQ(trace->rows[1].item.item.id, library.drawing.item.id);
    EXPECT_EQ(trace->rows[2].item.item.id, library.far.item.id);

    auto const& near = trace->rows[0];
    // The cached overview is used, as both the thumbs folder and the width of 64 show.
    EXPECT_EQ(near.diagnostics.source_kind, PreviewSourceKind::Cache);
    EXPECT_EQ(near.diagnostics.source_path.parent_path(), library.storage.thumbs_dir);
    EXPECT_EQ(near.preview_width, 64u);

    // An SVG load carries no decode diagnostics: its row names the original.
    auto const& drawing = trace->rows[1];
    EXPECT_EQ(drawing.diagnostics.source_kind, PreviewSourceKind::Original);
    EXPECT_EQ(drawing.diagnostics.source_path, library.drawing.asset.original_path);
    EXPECT_EQ(drawing.diagnostics.source_width, 60u);

    // No overview of the far image is cached: it is made from the original, in memory.
    auto const& far = trace->rows[2];
    EXPECT_EQ(far.diagnostics.source_kind, PreviewSourceKind::Original);
    EXPECT_EQ(far.diagnostics.source_path, library.far.asset.original_path);
    EXPECT_FALSE(far.diagnostics.backfilled_cache);
    EXPECT_EQ(far.diagnostics.source_width, 640u);
    // The longer side is brought down to 256, from 640 in the original.
    EXPECT_EQ(far.preview_width, 256u);
    // The near row comes first, so its time may not be later than the far one's; equal times are
    // allowed for a coarse clock.
    EXPECT_LE(near.startup_ms, far.startup_ms);

    EXPECT_EQ(folder_contents(library.root()), before);

    // An unreadable cached preview is passed over for the original and left where it is.
    std::ofstream(near.diagnostics.source_path, std::ios::binary) << "not a picture";
    // A new snapshot is needed because the test itself has just changed the file. Comparing with
    // it shows that the trace neither repaired nor deleted the damaged preview.
    auto const damaged = folder_contents(library.root());
    auto again = import::trace_startup_loads(library.storage, PreviewCacheWrites::None);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->rows[0].diagnostics.source_kind, PreviewSourceKind::Original);
    EXPECT_EQ(again->rows[0].diagnostics.source_path, library.near.asset.original_path);
    EXPECT_EQ(folder_contents(library.root()), damaged);
}

// An empty library is enough for the header, and a hand-filled row gives exact text for the item
// line. The camera cases need no library.
TEST(StartupTrace, HeaderLinesAndTheStoredCamera) {
    test_support::TempLibrary empty;
    auto session = empty.storage.load_user_session();
    ASSERT_TRUE(session) << session.error();
    // A value other than the 2000 seen in the other tests, so the header can only show 1500 if the
    // stored setting was read.
    session->workspace_settings.canvas_image_max_side = 1500;
    ASSERT_TRUE(empty.storage.save_user_session(*session));
    auto trace = import::trace_startup_loads(empty.storage, PreviewCacheWrites::None);
    ASSERT_TRUE(trace) << trace.error();
    EXPECT_EQ(import::startup_trace_header(*trace), "startup_trace items=0 max_side=1500 tier=overview");

    import::StartupTraceRow row;
    row.item.item.id = 3;
    row.item.asset.id = 4;
    row.item.asset.filename = "cat.png";
    // The size is given in bytes and printed in units of 1024 * 1024, which makes this 3.00.
    row.diagnostics = { "/lib/originals/cat.png", 1024 * 1024 * 3, 4000, 3000, PreviewSourceKind::Original, false };
    row.startup_ms = 12.345;
    // The steps are kept in microseconds and printed in milliseconds: 2000 becomes 2.00 and 500
    // becomes 0.50.
    row.trace.decode = std::chrono::microseconds(2000);
    row.trace.preview = std::chrono::microseconds(500);
    row.trace.worker = std::chrono::microseconds(2600);
    row.preview_width = 256;
    row.preview_height = 192;
    EXPECT_EQ(import::startup_item_line(row),
              "startup_item startup_ms=12.35 item_id=3 asset_id=4 file=cat.png source_kind=Original source_mb=3.00 "
              "backfilled_cache=false source_dims=4000x3000 preview_dims=256x192 decode_ms=2.00 preview_ms=0.50 "
              "worker_ms=2.60 source=/lib/originals/cat.png");

    // At zoom 1 the view reaches 480 to each side and 320 up and down, divided by the zoom. Its
    // centre is the negative pan divided by the zoom. For pan 100, -50 and zoom 2 the centre is
    // -50, 25 and the half size 240 by 160, which gives -290 to 190 and -135 to 185.
    struct Case {
        float pan_x, pan_y, zoom;
        BoardRect view;
    } const cases[] = {
        { 0, 0, 1, { -480, -320, 480, 320 } },
        { 100, -50, 2, { -290, -135, 190, 185 } },
        { 0, 0, 100, { -7.5f, -5, 7.5f, 5 } },            // zoom 100 is used as 64
        { 0, 0, 0.001f, { -48000, -32000, 48000, 32000 } },   // zoom 0.001 as 0.01
    };
    for (auto const& c : cases) {
        BoardRect const view = import::startup_view(c.pan_x, c.pan_y, c.zoom);
        // Compared with a small tolerance, because a zoom such as 0.01 has no exact binary form.
        EXPECT_FLOAT_EQ(view.min_x, c.view.min_x) << c.zoom;
        EXPECT_FLOAT_EQ(view.min_y, c.view.min_y) << c.zoom;
        EXPECT_FLOAT_EQ(view.max_x, c.view.max_x) << c.zoom;
        EXPECT_FLOAT_EQ(view.max_y, c.view.max_y) << c.zoom;
    }
}

// Runs the real program on the same kind of library and checks exit status, output format and what
// is left on disk.
TEST(StartupTrace, ExecutableTracesALibraryAndLeavesItAsItWas) {
    if (!fs::exists(QUORVEL_EXECUTABLE)) GTEST_SKIP() << "the executable is not built";
    TraceLibrary library;
    auto const before = folder_contents(library.root());
    // A temporary folder of this run's own shows what the run leaves behind.
    auto const temp = library.dir.path() / "tmp";
    // The folder lies outside the library root, as does stderr.txt, so neither of them disturbs
    // the snapshots.
    fs::create_directories(temp);
    auto const run = perf_test::run_headless(library.root(), "--startup-trace", library.dir.path() / "stderr.txt",
                                             "TMPDIR='" + temp.string() + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    // Times and sizes vary, so only their form is checked. backfilled_cache is fixed to false,
    // which makes a run that stored a preview fail here. File names and paths must be free of
    // spaces to match \S+.
    std::regex const item(R"(startup_item startup_ms=\d+\.\d\d item_id=\d+ asset_id=\d+ file=\S+ source_kind=(Original|Cache) source_mb=\d+\.\d\d backfilled_cache=false source_dims=\d+x\d+ preview_dims=\d+x\d+ decode_ms=\d+\.\d\d preview_ms=\d+\.\d\d worker_ms=\d+\.\d\d source=\S+)");
    std::istringstream lines(run.out);
    std::string line;
    // The header is taken off first, so the loop below sees item lines alone.
    std::getline(lines, line);
    EXPECT_EQ(line, "startup_trace items=3 max_side=2000 tier=overview");
    int items = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, item)) << line;
        ++items;
    }
    EXPECT_EQ(items, 3);
    // getline accepts a last line with or without its line break, so the break is checked
    // separately.
    EXPECT_TRUE(run.out.ends_with("\n"));
    EXPECT_NE(run.out.find("file=drawing.svg source_kind=Original"), std::string::npos) << run.out;

    // Neither library.db nor any other file of the library changed, and no
    // temporary folder of the run is left behind.
    EXPECT_EQ(folder_contents(library.root()), before);
    EXPECT_TRUE(fs::is_empty(temp));
}

// The rows of a moved library still name the old folder; a source there
// would fail the run, or (when it still holds files) be the wrong picture.
TEST(StartupTrace, ExecutableTracesAMovedLibraryFromItsOwnFiles) {
    if (!fs::exists(QUORVEL_EXECUTABLE)) GTEST_SKIP() << "the executable is not built";
    TraceLibrary library;
    auto const moved = library.dir.path() / "moved";
    // From here on the library object still refers to the old folder, so the test works with the
    // moved path and the surrounding folder only.
    fs::rename(library.root(), moved);
    auto const run = perf_test::run_headless(moved, "--startup-trace", library.dir.path() / "stderr.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    // The equals sign directly after the word keeps source_kind, source_mb and source_dims from
    // matching.
    std::regex const source(R"(source=(\S+))");
    int sources = 0;
    // A default-made iterator marks the end of the matches. The slash added to the moved path
    // keeps a sibling folder whose name merely starts the same from passing.
    for (std::sregex_iterator match(run.out.begin(), run.out.end(), source), end; match != end; ++match, ++sources)
        EXPECT_TRUE((*match)[1].str().starts_with(moved.string() + "/")) << (*match)[1];
    EXPECT_EQ(sources, 3) << run.out;
    // The run must not create the old folder again from the paths in the rows.
    EXPECT_FALSE(fs::exists(library.root()));
}

// Four roots that cannot be traced, each with its own cause in the message. The run must fail with
// status 1, print nothing to standard output and write a single error line.
TEST(StartupTrace, ExecutableRefusesMissingAndBrokenLibraries) {
    if (!fs::exists(QUORVEL_EXECUTABLE)) GTEST_SKIP() << "the executable is not built";
    test_support::TempDir dir;
    auto const write = [&](fs::path const& path, std::string const& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    };
    // The file has the right name, but 4096 times the letter x is no database.
    write(dir.path() / "garbage" / "library.db", std::string(4096, 'x'));
    // The folder exists and holds a file, but no library.db.
    write(dir.path() / "not-a-library" / "placeholder", "");
    {
        // A database of some other program.
        fs::create_directories(dir.path() / "foreign");
        // A valid database without the library's tables, so opening it works and the refusal has
        // to come from looking at its content. The block ends the connection before the program
        // runs.
        auto other = test_support::connect(dir.path() / "foreign" / "library.db");
        ASSERT_TRUE(other.execute_batch("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"));
    }
    struct Case {
        fs::path root;
        std::string cause;
    } const cases[] = {
        { dir.path() / "missing", "no such file" },
        { dir.path() / "not-a-library", "no such file" },
        { dir.path() / "garbage", "not a database" },
        { dir.path() / "foreign", "not a Quorvel library" },
    };
    for (auto const& c : cases) {
        auto const before = folder_contents(c.root);
        auto const run = perf_test::run_headless(c.root, "--startup-trace", dir.path() / "stderr.txt");
        EXPECT_EQ(run.status, 1) << c.root;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_TRUE(run.err.starts_with("Error: failed to open library database: ")) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        // Exactly one line break means one message, without a second report of the same failure.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // A refused folder stays as it was: no library.db is created where none existed, and the
        // foreign database gains no tables.
        EXPECT_EQ(folder_contents(c.root), before) << c.root;
    }
}

}  // namespace
