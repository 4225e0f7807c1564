// Opening a large board, against the floor of the work it cannot avoid.
//
//     xvfb-run -a BUILD_DIR/benchmarks/board_open BUILD_DIR [ANCHOR_BUILD_DIR] [--runs N] [--images N]
//                                 [--library DIR] [--keep-logs DIR] [--shot PATH_STEM]
//
// The library holds N distinct assets made from 640 × 480 JPEGs, their
// overview previews already in `thumbs`, on one board seen at zoom 0.2 (it
// is made once and kept in --library DIR when given). Each run first takes
// the floor: reading and decoding the same overview JPEGs with libjpeg-turbo
// on every core, one handle per thread. It then starts the program with
// --perf-log on its own X server and reads from the log when the first frame
// came, when the images in view were complete, when the last preview was
// applied, and how long the frames after the first one took.
#include "seeded_board.h"
#include "window_bench.h"
#include "app/window_shot.h"
#include "test_support/poll_until.h"
#include "test_support/temp_dir.h"

#include <X11/Xutil.h>
#include <turbojpeg.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using seeded_board::count_loaded;
using window_bench::field;
using window_bench::percentile;
using window_bench::read_all;
using namespace std::chrono_literals;

constexpr double SLOW_FRAME_MS = 20.0;

struct Options : window_bench::Builds {
    int runs = 3;
    int images = 10'000;
    std::optional<fs::path> library;
    std::optional<fs::path> keep_logs;
    std::optional<fs::path> shot;
};

double monotonic_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reading and decoding every overview JPEG of the library with TurboJPEG on
// every core: what opening the board cannot do faster.
double floor_ms(fs::path const& thumbs) {
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(thumbs))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    double const start = monotonic_ms();
    std::atomic<int> next { 0 };
    std::vector<std::thread> threads;
    unsigned const cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < cores; ++t)
        threads.emplace_back([&] {
            tjhandle handle = tjInitDecompress();
            std::vector<uint8_t> bytes;
            std::vector<uint8_t> rgba;
            for (int i; (i = next.fetch_add(1)) < int(files.size());) {
                std::ifstream in(files[size_t(i)], std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                int width = 0, height = 0, subsampling = 0, colorspace = 0;
                if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace))
                    continue;
                rgba.resize(size_t(width) * size_t(height) * 4);
                tjDecompress2(handle, bytes.data(), bytes.size(), rgba.data(), width, width * 4, height, TJPF_RGBA, 0);
            }
            tjDestroy(handle);
        });
    for (auto& thread : threads) thread.join();
    return monotonic_ms() - start;
}

struct RunFigures {
    bool complete = false;
    double floor_ms = 0.0;
    double first_frame_ms = 0.0;    // from the program's start
    double view_complete_ms = 0.0;  // the images in view all drawn
    double all_applied_ms = 0.0;    // the last preview put into the document
    double frames = 0;
    double longest_frame_ms = 0.0;  // of the frames after the first
    double median_frame_ms = 0.0;
    int slow_frames = 0;
    double decode_median_ms = 0.0;  // a worker's decode of one preview
    double decode_p95_ms = 0.0;
};

RunFigures figures_of(std::string const& log, int images) {
    RunFigures figures;
    std::vector<double> frames;
    std::vector<double> decodes;
    std::optional<double> first_frame_at;
    std::optional<double> last_applied_at;
    int loaded = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[perf] startup_view_complete")) {
            figures.view_complete_ms = field(line, "startup_ms").value_or(0.0);
            figures.first_frame_ms = field(line, "first_frame_ms").value_or(0.0);
        } else if (line.starts_with("[perf] startup_image_visible") || line.starts_with("[perf] startup_first_image_ms")) {
            ++loaded;
            if (auto const decode = field(line, "decode_ms")) decodes.push_back(*decode);
            if (loaded == images) last_applied_at = frames.size();
            auto const at = line.starts_with("[perf] startup_first_image_ms")
                                ? std::optional(std::stod(line.substr(line.find('=') + 1)))
                                : field(line, "startup_ms");
            if (at) figures.all_applied_ms = std::max(figures.all_applied_ms, *at);
        } else if (line.starts_with("[perf] frame ")) {
            if (!first_frame_at) first_frame_at = 0;
            frames.push_back(field(line, "total_ms").value_or(0.0));
        }
    }
    figures.complete = loaded >= images && figures.first_frame_ms > 0 && frames.size() > 1;
    if (!figures.complete) return figures;
    std::vector<double> const later(frames.begin() + 1, frames.end());
    figures.frames = double(later.size());
    figures.longest_frame_ms = *std::max_element(later.begin(), later.end());
    figures.median_frame_ms = percentile(later, 0.5);
    for (double frame : later) figures.slow_frames += frame > SLOW_FRAME_MS;
    figures.decode_median_ms = percentile(decodes, 0.5);
    figures.decode_p95_ms = percentile(decodes, 0.95);
    return figures;
}

// One opening of the board; figures empty when the window never came up or
// not every preview arrived.
RunFigures run_once(fs::path const& build, fs::path const& library, int images, fs::path const& log_copy,
                    std::optional<fs::path> const& shot) {
    RunFigures figures;
    double const floor = floor_ms(library / "thumbs");
    test_support::TempDir work;
    fs::path const log = work.path() / "stderr.txt";
    bool done = false;
    window_bench::run_in_window(build, library, log, [&](Display*, Window window, pid_t) {
        done = test_support::poll_until([&] { return count_loaded(log) >= images; }, 300s);
        // A moment of quiet after the last preview: the frames it still asks for.
        std::this_thread::sleep_for(500ms);
        if (shot) window_test::screenshot(window, *shot);
    });
    std::string const text = read_all(log);
    if (!log_copy.empty()) std::ofstream(log_copy) << text;
    if (done) figures = figures_of(text, images);
    figures.floor_ms = floor;
    return figures;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    if (!window_bench::parse_command_line(argc, argv, options,
                                          { { "--runs", &options.runs },
                                            { "--images", &options.images },
                                            { "--library", &options.library },
                                            { "--keep-logs", &options.keep_logs },
                                            { "--shot", &options.shot } }))
        return std::nullopt;
    return options;
}

void print_run(std::string_view name, int index, RunFigures const& f) {
    if (!f.complete) {
        std::printf("%-7s run %d: incomplete (window or previews missing); floor %.0f ms\n", name.data(), index,
                    f.floor_ms);
        return;
    }
    std::printf("%-7s run %d: floor %5.0f ms  all applied %6.0f ms (%5.2fx floor)  first frame %5.0f ms  view complete "
                "%5.0f ms (%4.2fx first frame)  frames %4.0f  longest %5.1f ms  median %4.1f ms  over %.0f ms %d  "
                "worker decode median %.2f ms p95 %.2f ms\n",
                name.data(), index, f.floor_ms, f.all_applied_ms, f.all_applied_ms / f.floor_ms, f.first_frame_ms,
                f.view_complete_ms, f.view_complete_ms / f.first_frame_ms, f.frames, f.longest_frame_ms,
                f.median_frame_ms, SLOW_FRAME_MS, f.slow_frames, f.decode_median_ms, f.decode_p95_ms);
    std::fflush(stdout);
}

void print_medians(std::string_view name, std::vector<RunFigures> const& all) {
    std::vector<double> applied, view, longest;
    for (auto const& run : all) {
        if (!run.complete) continue;
        applied.push_back(run.all_applied_ms / run.floor_ms);
        view.push_back(run.view_complete_ms / run.first_frame_ms);
        longest.push_back(run.longest_frame_ms);
    }
    if (applied.empty()) return;
    std::printf("%-7s median of %zu: all applied %.2fx floor  view complete %.2fx first frame  longest later frame "
                "%.1f ms\n",
                name.data(), applied.size(), percentile(applied, 0.5), percentile(view, 0.5),
                percentile(longest, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
    auto const options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: board_open BUILD_DIR [ANCHOR_BUILD_DIR] [--runs N] [--images N] [--library DIR] "
                             "[--keep-logs DIR] [--shot PATH_STEM]\n");
        return 2;
    }
    test_support::TempDir scratch;
    auto const ready = seeded_board::ready_library(options->library, scratch.path(), options->images);
    if (!ready) return 1;
    fs::path const& library = *ready;
    auto const figures = window_bench::run_builds<RunFigures>(
        options->build, options->anchor, options->runs, options->keep_logs, options->shot,
        [&](fs::path const& build, fs::path const& log_copy, std::optional<fs::path> const& shot) {
            return run_once(build, library, options->images, log_copy, shot);
        },
        print_run);
    for (auto const& [name, runs] : figures) print_medians(name, runs);
    return 0;
}
