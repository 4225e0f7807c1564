// The timing lines of the running window: started on a seeded board with
// --perf-log, the window writes one first-image line, an image-visible line
// for every later board-load result, a drain line for each pass that took
// results (in a frame, or between frames for what lies out of view), one line for the first frame that showed every image in view and
// a frame line for every frame rendered; without the switch it writes none.
#include "test_support/needs.h"
#include "board_library.h"
#include "gui_run.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace gui_test;

constexpr char const* TIMING = R"( total_ms=\d+\.\d\d queue_ms=\d+\.\d\d decode_ms=\d+\.\d\d store_ms=\d+\.\d\d preview_ms=\d+\.\d\d worker_ms=\d+\.\d\d ui_ms=\d+\.\d\d)";

std::vector<std::string> perf_lines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("[perf]")) lines.push_back(line);
    return lines;
}

TEST(PerfLog, BoardLoadWritesFirstImageVisibleAndDrainLines) {
    QUORVEL_NEEDS_DISPLAY();
    app_test::BoardLibrary library;
    library.place("a.png", 0, 0);
    library.place("b.png", 60, 0);
    library.place("c.png", -60, 40);
    std::string const environment = "QUORVEL_LIBRARY_ROOT=" + quoted(library.root().string());

    Outcome logged = run_quorvel(library.dir.path(), environment,
                                 { "--perf-log", "--screenshot", (library.dir.path() / "a.png").string() });
    ASSERT_EQ(logged.exit_status, 0) << logged.standard_error;

    std::regex const first(std::string(R"(\[perf\] startup_first_image_ms=\d+\.\d\d)") + TIMING);
    std::string const visible_parts = R"(\[perf\] startup_image_visible startup_ms=\d+\.\d\d item_id=\d+ asset_id=\d+ file=[abc]\.png source_kind=(Original|Cache) source_mb=\d+\.\d\d backfilled_cache=(true|false) source=\S+ source_dims=\d+x\d+)";
    // Board loads are traced: two spaces between the source part and total_ms.
    std::regex const visible(visible_parts + " " + TIMING);
    // Better tiers for what is on screen are asked for untraced: the line ends after the source part.
    std::regex const upgraded(visible_parts);
    std::regex const complete(R"(\[perf\] startup_view_complete startup_ms=(\d+\.\d\d) first_frame_ms=(\d+\.\d\d) placements=3)");
    std::regex const drain(R"(\[perf\] import_result_drain count=([1-9]\d*) drain_ms=\d+\.\d\d last_visible=\d+ last_draw_calls=\d+ last_groups=\d+ last_fallback=\d+)");
    std::regex const frame(R"(\[perf\] frame monotonic_ms=\d+\.\d\d total_ms=\d+\.\d\d update_ms=\d+\.\d\d render_ms=\d+\.\d\d draw_ms=\d+\.\d\d swap_ms=\d+\.\d\d cpu_ms=\d+\.\d\d)");
    int firsts = 0, visibles = 0, drains = 0, drained = 0, completes = 0, frames = 0;
    for (auto const& line : perf_lines(logged.standard_error)) {
        std::smatch match;
        if (std::regex_match(line, first)) {
            EXPECT_EQ(firsts, 0) << "the first-image line comes before every other image line";
            EXPECT_EQ(visibles, 0);
            ++firsts;
        } else if (std::regex_match(line, visible)) {
            ++visibles;
        } else if (std::regex_match(line, upgraded)) {
            EXPECT_EQ(firsts, 1);
        } else if (std::regex_match(line, match, complete)) {
            EXPECT_EQ(visibles, 2) << "the view is complete once all three images are shown";
            EXPECT_LE(std::stod(match[2].str()), std::stod(match[1].str()));
            ++completes;
        } else if (std::regex_match(line, match, drain)) {
            ++drains;
            drained += std::stoi(match[1].str());
        } else if (std::regex_match(line, frame)) {
            ++frames;
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    EXPECT_EQ(firsts, 1) << logged.standard_error;
    EXPECT_EQ(visibles, 2) << logged.standard_error;
    EXPECT_EQ(completes, 1) << logged.standard_error;
    EXPECT_GE(drains, 1);
    EXPECT_GE(drained, 3) << "every applied result was taken in a pass that wrote a drain line";
    EXPECT_GE(frames, 1);

    Outcome quiet = run_quorvel(library.dir.path(), environment,
                                { "--screenshot", (library.dir.path() / "b.png").string() });
    ASSERT_EQ(quiet.exit_status, 0) << quiet.standard_error;
    EXPECT_TRUE(perf_lines(quiet.standard_error).empty()) << quiet.standard_error;
}

}  // namespace
