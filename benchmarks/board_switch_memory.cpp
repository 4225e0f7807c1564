// The memory the program holds after leaving a large board.
//
//     xvfb-run -a BUILD_DIR/benchmarks/board_switch_memory BUILD_DIR [ANCHOR_BUILD_DIR] [--runs N] [--images N]
//                                         [--library DIR]
//
// Each run reads the program's resident size (VmRSS) three times: on an
// empty library once its window has been up for a while; on the library of
// board_open (N images on the first board, an empty second board added)
// once every preview is applied; and after Ctrl+2 has opened the empty
// board, once the switch is stored and again when the large-buffer cache
// has had time to return what it kept.
#include "seeded_board.h"
#include "window_bench.h"
#include "test_support/poll_until.h"
#include "support/large_buffers.h"
#include "test_support/temp_dir.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Options : window_bench::Builds {
    int runs = 1;
    int images = 10'000;
    std::optional<fs::path> library;
};

struct RunFigures {
    double empty_library_mb = 0;
    double big_board_mb = 0;
    double after_switch_mb = 0;   // once the switch is stored and drawn
    double after_idle_mb = 0;     // once idle buffers may have been returned
    bool complete = false;
};

double resident_mb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The board the program shows after a while, through the storage API.
std::optional<int64_t> active_board(Storage const& storage) {
    auto viewport = storage.load_active_board_viewport();
    if (!viewport) return std::nullopt;
    return viewport->first;
}

// Adds the empty board the runs switch to, once.
std::optional<int64_t> empty_board_of(fs::path const& library) {
    auto storage = Storage::open(library);
    if (!storage) return std::nullopt;
    auto boards = storage->list_boards();
    if (!boards) return std::nullopt;
    if (boards->size() >= 2) return (*boards)[1].id;
    auto created = storage->create_board("Empty");
    if (!created) return std::nullopt;
    return created->id;
}

RunFigures run_once(fs::path const& build, fs::path const& library, int images, int64_t empty_board) {
    RunFigures figures;
    test_support::TempDir work;
    fs::path const log = work.path() / "stderr.txt";
    window_bench::run_in_window(build, work.path() / "empty-library", log, [&](Display*, Window, pid_t pid) {
        std::this_thread::sleep_for(5s);
        figures.empty_library_mb = resident_mb(pid);
    });
    auto storage = Storage::open(library);
    // Each run starts on the large board, whichever board the last one left open.
    if (!storage || !storage->set_active_board(seeded_board::BOARD_ID)) return figures;
    bool loaded = false;
    bool switched = false;
    window_bench::run_in_window(build, library, log, [&](Display*, Window window, pid_t pid) {
        loaded = test_support::poll_until([&] { return seeded_board::count_loaded(log) >= images; }, 300s);
        if (!loaded) return;
        std::this_thread::sleep_for(2s);
        figures.big_board_mb = resident_mb(pid);
        std::string const w = std::to_string(window);
        // A press the window never saw (a long frame) is pressed again.
        switched = test_support::poll_until([&] {
            return std::system(fmt::format("xdotool windowfocus --sync {0} keydown ctrl+2 sleep 0.1 keyup ctrl+2", w)
                                   .c_str()) == 0 &&
                   test_support::poll_until([&] { return active_board(*storage) == empty_board; }, 5s);
        }, 60s);
        if (!switched) return;
        std::this_thread::sleep_for(2s);
        figures.after_switch_mb = resident_mb(pid);
        std::this_thread::sleep_for(support::LargeBufferCache::KEEP_IDLE_FOR + 2s);
        figures.after_idle_mb = resident_mb(pid);
    });
    figures.complete = loaded && switched && figures.empty_library_mb > 0;
    return figures;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    if (!window_bench::parse_command_line(
            argc, argv, options,
            { { "--runs", &options.runs }, { "--images", &options.images }, { "--library", &options.library } }))
        return std::nullopt;
    return options;
}

void print_run(std::string_view name, int index, RunFigures const& f) {
    if (!f.complete) {
        std::printf("%-7s run %d: incomplete (window, previews or switch missing)\n", name.data(), index);
        return;
    }
    std::printf("%-7s run %d: empty library %5.0f MB  on the board %5.0f MB  after the switch %5.0f MB (%+.0f MB over "
                "the empty library)  after %lld s idle %5.0f MB (%+.0f MB)\n",
                name.data(), index, f.empty_library_mb, f.big_board_mb, f.after_switch_mb,
                f.after_switch_mb - f.empty_library_mb,
                (long long)std::chrono::duration_cast<std::chrono::seconds>(support::LargeBufferCache::KEEP_IDLE_FOR + 2s)
                    .count(),
                f.after_idle_mb, f.after_idle_mb - f.empty_library_mb);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    auto const options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: board_switch_memory BUILD_DIR [ANCHOR_BUILD_DIR] [--runs N] [--images N] "
                             "[--library DIR]\n");
        return 2;
    }
    test_support::TempDir scratch;
    auto const ready = seeded_board::ready_library(options->library, scratch.path(), options->images);
    if (!ready) return 1;
    fs::path const& library = *ready;
    auto const empty_board = empty_board_of(library);
    if (!empty_board) {
        std::fprintf(stderr, "cannot add the empty board\n");
        return 1;
    }
    window_bench::run_builds<RunFigures>(
        options->build, options->anchor, options->runs, std::nullopt, std::nullopt,
        [&](fs::path const& build, fs::path const&, std::optional<fs::path> const&) {
            return run_once(build, library, options->images, *empty_board);
        },
        print_run);
    return 0;
}
