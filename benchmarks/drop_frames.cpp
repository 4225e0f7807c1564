// Frame times of the window while 200 large images are dropped on it at
// once, optionally beside an anchor build run alternately in the same
// session, so that a loaded machine affects both alike.
//
//     xvfb-run -a BUILD_DIR/benchmarks/drop_frames BUILD_DIR [ANCHOR_BUILD_DIR] [--runs N] [--files N] [--keep-logs DIR]
//                                   [--pictures DIR] [--shot PATH_STEM] [--missing N]
//
// With --missing N the drag holds N paths of files that do not exist
// instead: nothing is imported, and the run's frames are those from the
// drag's start to two seconds after the drop, the hover's and the drop's
// own among them.
//
// Each run starts its own X server and the program (BUILD_DIR/src/quorvel)
// with --perf-log on a fresh library, drags the files over it through an
// XDND source of our own as `text/uri-list`, rests there a moment, drops
// them, and waits for every "[perf] dropped_file_import" line. The frames
// rendered from the drag's start to the last import are the run's frames;
// the "[perf] frame" lines tell their times.
#include "window_bench.h"
#include "app/window_shot.h"
#include "test_support/poll_until.h"
#include "test_support/temp_dir.h"
#include "test_support/xdnd_source.h"

#include <X11/Xutil.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" unsigned char* stbi_write_png_to_mem(unsigned char const* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace {

namespace fs = std::filesystem;
using window_bench::field;
using window_bench::percentile;
using window_bench::read_all;
using namespace std::chrono_literals;

constexpr uint32_t IMAGE_WIDTH = 1600;
constexpr uint32_t IMAGE_HEIGHT = 1200;
constexpr double SLOW_FRAME_MS = 20.0;
// How long the drag rests over the window before the release: the hover's
// own frames (where the files would land) come before the drop's.
constexpr std::chrono::milliseconds HOVER { 300 };

struct Options : window_bench::Builds {
    int runs = 3;
    int files = 200;
    std::optional<fs::path> keep_logs;
    std::optional<fs::path> pictures;  // kept between invocations when given
    std::optional<fs::path> shot;      // a capture of the window a second after the drop
    int missing = 0;                   // paths of files that do not exist, instead of images
};

// Photo-like content: smooth gradients with fine texture, different per file,
// so every file decodes at full cost.
std::string png_file(uint32_t seed) {
    std::vector<uint8_t> rgba(size_t(IMAGE_WIDTH) * IMAGE_HEIGHT * 4);
    for (uint32_t y = 0; y < IMAGE_HEIGHT; ++y)
        for (uint32_t x = 0; x < IMAGE_WIDTH; ++x) {
            uint8_t* p = &rgba[(size_t(y) * IMAGE_WIDTH + x) * 4];
            uint32_t const v = (x * 7 + y * 13 + seed * 31) ^ (x * y + seed);
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 3);
            p[2] = uint8_t(seed * 5 + y);
            p[3] = 255;
        }
    int length = 0;
    unsigned char* png =
        stbi_write_png_to_mem(rgba.data(), int(IMAGE_WIDTH) * 4, int(IMAGE_WIDTH), int(IMAGE_HEIGHT), 4, &length);
    std::string bytes(reinterpret_cast<char const*>(png), size_t(length));
    std::free(png);
    return bytes;
}

struct Frame {
    double at_ms = 0.0;
    double total_ms = 0.0;
    double update_ms = 0.0;
    double swap_ms = 0.0;
    double cpu_ms = 0.0;
};

struct RunFigures {
    bool complete = false;
    double frames = 0;
    double longest_ms = 0.0;
    double median_ms = 0.0;
    double p95_ms = 0.0;
    int slow_frames = 0;
    double slow_share = 0.0;  // of the run's frames, in per cent
    double longest_update_ms = 0.0;
    double longest_swap_ms = 0.0;
    double first_frame_delay_ms = 0.0;  // from the drag's start to the first frame's start
    double span_ms = 0.0;               // from the drop to the last import's frame
};

// The frames from the first one after `drop_ms` to the one that applied the
// last import.
RunFigures figures_of(std::string const& log, double drop_ms, int files) {
    std::vector<Frame> frames;
    int imports = 0;
    std::optional<size_t> last_import_frame;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[perf] dropped_file_import")) {
            ++imports;
            last_import_frame = frames.size();  // its frame's line comes after it
        } else if (line.starts_with("[perf] frame ")) {
            Frame frame;
            frame.at_ms = field(line, "monotonic_ms").value_or(0.0);
            frame.total_ms = field(line, "total_ms").value_or(0.0);
            frame.update_ms = field(line, "update_ms").value_or(0.0);
            frame.swap_ms = field(line, "swap_ms").value_or(0.0);
            frame.cpu_ms = field(line, "cpu_ms").value_or(0.0);
            frames.push_back(frame);
        }
    }
    RunFigures figures;
    figures.complete = imports >= files && last_import_frame && *last_import_frame < frames.size();
    if (!figures.complete) return figures;
    auto const first = std::find_if(frames.begin(), frames.end(), [&](Frame const& f) { return f.at_ms >= drop_ms; });
    if (first == frames.end() || size_t(first - frames.begin()) > *last_import_frame) {
        figures.complete = false;
        return figures;
    }
    std::vector<double> totals;
    for (auto it = first; it <= frames.begin() + long(*last_import_frame); ++it) {
        totals.push_back(it->total_ms);
        figures.longest_update_ms = std::max(figures.longest_update_ms, it->update_ms);
        figures.longest_swap_ms = std::max(figures.longest_swap_ms, it->swap_ms);
        figures.slow_frames += it->total_ms > SLOW_FRAME_MS;
    }
    figures.frames = double(totals.size());
    figures.slow_share = 100.0 * figures.slow_frames / figures.frames;
    figures.longest_ms = *std::max_element(totals.begin(), totals.end());
    figures.median_ms = percentile(totals, 0.5);
    figures.p95_ms = percentile(totals, 0.95);
    figures.first_frame_delay_ms = first->at_ms - drop_ms;
    figures.span_ms = frames[*last_import_frame].at_ms + frames[*last_import_frame].total_ms - drop_ms;
    return figures;
}

// Every frame from `from_ms` on: a drag of files that do not exist imports
// nothing, so the hover's and the drop's frames are all there is to time.
RunFigures frames_from(std::string const& log, double from_ms) {
    std::vector<double> totals;
    RunFigures figures;
    std::istringstream in(log);
    std::optional<double> first_at;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("[perf] frame ")) continue;
        double const at = field(line, "monotonic_ms").value_or(0.0);
        if (at < from_ms) continue;
        if (!first_at) first_at = at;
        double const total = field(line, "total_ms").value_or(0.0);
        totals.push_back(total);
        figures.longest_update_ms = std::max(figures.longest_update_ms, field(line, "update_ms").value_or(0.0));
        figures.longest_swap_ms = std::max(figures.longest_swap_ms, field(line, "swap_ms").value_or(0.0));
        figures.slow_frames += total > SLOW_FRAME_MS;
        figures.span_ms = at + total - from_ms;
    }
    if (totals.empty()) return figures;
    figures.complete = true;
    figures.frames = double(totals.size());
    figures.slow_share = 100.0 * figures.slow_frames / figures.frames;
    figures.longest_ms = *std::max_element(totals.begin(), totals.end());
    figures.median_ms = percentile(totals, 0.5);
    figures.p95_ms = percentile(totals, 0.95);
    figures.first_frame_delay_ms = *first_at - from_ms;
    return figures;
}

double monotonic_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int count_imports(fs::path const& log) {
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.starts_with("[perf] dropped_file_import");
    return count;
}

// One drop of `uri_list` on a fresh library; figures empty when the window
// never came up or the imports did not all arrive.
RunFigures run_once(fs::path const& build, std::string const& uri_list, int files, bool imports,
                    fs::path const& log_copy, std::optional<fs::path> const& shot) {
    test_support::TempDir work;
    fs::path const log = work.path() / "stderr.txt";
    bool done = false;
    double dropped_ms = 0;
    bool const shown = window_bench::run_in_window(build, work.path() / "library", log, [&](Display* display, Window window, pid_t) {
        // The first frames of an empty board settle before the drop.
        std::this_thread::sleep_for(1s);
        std::vector<uint8_t> bytes(uri_list.begin(), uri_list.end());
        test::XdndSource source(display, { DropFormat { "text/uri-list", bytes } });
        dropped_ms = monotonic_ms();
        auto const outcome = source.drag(window, 480, 320, true, 5s, HOVER);
        if (shot) {
            std::this_thread::sleep_for(1s);
            window_test::screenshot(window, *shot);
        }
        done = outcome.finished_accepted;
        if (imports) done = done && test_support::poll_until([&] { return count_imports(log) >= files; }, 600s);
        else std::this_thread::sleep_for(2s);
    });
    if (!shown) return {};
    std::string const text = read_all(log);
    if (!log_copy.empty()) {
        std::ofstream(log_copy) << text << fmt::format("# drag started at monotonic_ms={:.2f}\n", dropped_ms);
        std::error_code ignored;
        fs::copy_file(work.path() / "library" / "library.db", fs::path(log_copy).replace_extension(".db"),
                      fs::copy_options::overwrite_existing, ignored);
    }
    if (!done) return {};
    return imports ? figures_of(text, dropped_ms, files) : frames_from(text, dropped_ms);
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    if (!window_bench::parse_command_line(argc, argv, options,
                                          { { "--runs", &options.runs },
                                            { "--files", &options.files },
                                            { "--missing", &options.missing },
                                            { "--keep-logs", &options.keep_logs },
                                            { "--shot", &options.shot },
                                            { "--pictures", &options.pictures } }))
        return std::nullopt;
    return options;
}

double median_of(std::vector<RunFigures> const& runs, double RunFigures::*member) {
    std::vector<double> values;
    for (auto const& run : runs) values.push_back(run.*member);
    return percentile(values, 0.5);
}

void print_run(std::string_view name, int index, RunFigures const& f) {
    if (!f.complete) {
        std::printf("%-7s run %d: incomplete (window, drop or imports missing)\n", name.data(), index);
        return;
    }
    std::printf("%-7s run %d: frames %4.0f  longest %6.1f ms  median %5.1f ms  p95 %6.1f ms  over %.0f ms %3d (%2.0f%%)  "
                "update max %5.1f  swap max %5.1f  first frame +%.1f ms  all in %.0f ms\n",
                name.data(), index, f.frames, f.longest_ms, f.median_ms, f.p95_ms, SLOW_FRAME_MS, f.slow_frames,
                f.slow_share, f.longest_update_ms, f.longest_swap_ms, f.first_frame_delay_ms, f.span_ms);
    std::fflush(stdout);
}

void print_medians(std::string_view name, std::vector<RunFigures> const& all) {
    std::vector<RunFigures> runs;
    for (auto const& run : all)
        if (run.complete) runs.push_back(run);
    if (runs.empty()) return;
    std::printf("%-7s median of %zu: longest %6.1f ms  median %5.1f ms  p95 %6.1f ms  over %.0f ms %2.0f%% of "
                "%.0f frames  all in %.0f ms\n",
                name.data(), runs.size(), median_of(runs, &RunFigures::longest_ms),
                median_of(runs, &RunFigures::median_ms), median_of(runs, &RunFigures::p95_ms), SLOW_FRAME_MS,
                median_of(runs, &RunFigures::slow_share), median_of(runs, &RunFigures::frames),
                median_of(runs, &RunFigures::span_ms));
}

}  // namespace

int main(int argc, char** argv) {
    auto const options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: drop_frames BUILD_DIR [ANCHOR_BUILD_DIR] [--runs N] [--files N] [--keep-logs DIR] "
                             "[--pictures DIR] [--shot PATH_STEM] [--missing N]\n");
        return 2;
    }
    test_support::TempDir scratch;
    fs::path const pictures = options->pictures.value_or(scratch.path());
    fs::create_directories(pictures);
    std::string uri_list;
    for (int i = 0; i < options->missing; ++i)
        uri_list += fmt::format("file:///nonexistent/quorvel-drop/file-{:05}.png\r\n", i);
    for (int i = 0; i < options->files && options->missing == 0; ++i) {
        fs::path const path = fs::absolute(pictures / fmt::format("photo-{:03}.png", i));
        if (!fs::exists(path)) {
            std::fprintf(stderr, "writing image %d of %ux%u…\r", i, IMAGE_WIDTH, IMAGE_HEIGHT);
            // Written whole under another name first: an interrupted run
            // leaves no half file to reuse.
            fs::path const partial = path.string() + ".partial";
            std::ofstream(partial, std::ios::binary) << png_file(uint32_t(i));
            fs::rename(partial, path);
        }
        uri_list += "file://" + path.string() + "\r\n";
    }
    auto const figures = window_bench::run_builds<RunFigures>(
        options->build, options->anchor, options->runs, options->keep_logs, options->shot,
        [&](fs::path const& build, fs::path const& log_copy, std::optional<fs::path> const& shot) {
            return run_once(build, uri_list, options->files, options->missing == 0, log_copy, shot);
        },
        print_run);
    for (auto const& [name, runs] : figures) print_medians(name, runs);
    return 0;
}
