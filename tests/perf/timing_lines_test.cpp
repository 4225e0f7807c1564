/*
 * Pins the exact text of the timing lines, compared as whole strings down to spacing and rounding.
 * The samples use fixed durations and the tests pass in their own end time, so no expected number
 * depends on how long a test runs. The line builders only return text; the last test points
 * standard error at a temporary file to see what is written and when.
 */
#include "perf/timing_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

using std::chrono::microseconds;

// The store stage is not set here, and TIMING expects it as 0.00. The other stages are given in
// microseconds and printed in milliseconds, so 1330 becomes 1.33.
ImportTrace sample_trace(ImportClock::time_point queued_at) {
    ImportTrace trace { .queued_at = queued_at };
    trace.queue = microseconds(1000);
    trace.decode = microseconds(2500);
    trace.preview = microseconds(250);
    trace.worker = microseconds(4000);
    trace.ui = microseconds(1330);
    return trace;
}

// original_path differs from the path in the diagnostics, and no expected line contains it: the
// source printed is the one the diagnostics name.
BoardItemWithAsset sample_item() {
    BoardItemWithAsset item;
    item.item.id = 12;
    item.asset.id = 34;
    item.asset.filename = "cat.png";
    item.asset.original_path = "/lib/originals/1700000000000-0-cat.png";
    return item;
}

// The size is 3 * 1024 * 1024 / 2 = 1572864 bytes, which the line shows as source_mb=1.50, so a
// megabyte here is 1024 * 1024 bytes.
LoadDiagnostics sample_diagnostics() {
    return { "/lib/thumbs/asset-34-canvas-v3-downscale-overview-256.jpg", 3 * 1024 * 1024 / 2, 256, 192,
             PreviewSourceKind::Cache, true };
}

// total_ms runs from queued_at to the given now, here 10000 microseconds, and is not the sum of
// the stages, which would be 9.08. The leading space lets the text follow a prefix directly.
constexpr char const* TIMING = " total_ms=10.00 queue_ms=1.00 decode_ms=2.50 store_ms=0.00 preview_ms=0.25 "
                               "worker_ms=4.00 ui_ms=1.33";

TEST(TimingLines, ImportLinesOnlyForTracedNewImages) {
    auto const queued = ImportClock::now();
    auto const now = queued + microseconds(10000);
    auto const trace = sample_trace(queued);
    struct Case {
        ImportSourceKind source;
        bool traced;
        std::optional<std::string> line;
    } const cases[] = {
        { ImportSourceKind::File, true, std::string("[perf] dropped_file_import") + TIMING },
        { ImportSourceKind::Clipboard, true, std::string("[perf] clipboard_import") + TIMING },
        { ImportSourceKind::Url, true, std::string("[perf] url_import") + TIMING },
        { ImportSourceKind::File, false, std::nullopt },
        { ImportSourceKind::Url, false, std::nullopt },
        { ImportSourceKind::Existing, true, std::nullopt },
    };
    // A line needs both a trace and a source that brings in a new image, so Existing gives nullopt
    // even when traced.
    for (auto const& c : cases) {
        EXPECT_EQ(perf::import_line(c.source, c.traced ? std::optional(trace) : std::nullopt, now), c.line)
            << int(c.source) << " traced=" << c.traced;
    }
}

TEST(TimingLines, FirstImageAndImageVisibleParts) {
    auto const queued = ImportClock::now();
    auto const now = queued + microseconds(10000);
    auto const trace = sample_trace(queued);
    auto const item = sample_item();

    EXPECT_EQ(perf::first_image_line(152.456, trace, now), std::string("[perf] startup_first_image_ms=152.46") + TIMING);
    EXPECT_EQ(perf::first_image_line(152.456, std::nullopt, now), "[perf] startup_first_image_ms=152.46");

    std::string const item_part = "[perf] startup_image_visible startup_ms=2000.00 item_id=12 asset_id=34 file=cat.png";
    std::string const source_part = " source_kind=Cache source_mb=1.50 backfilled_cache=true "
                                    "source=/lib/thumbs/asset-34-canvas-v3-downscale-overview-256.jpg "
                                    "source_dims=256x192";
    struct Case {
        bool diagnostics;
        bool traced;
        std::string line;
    } const cases[] = {
        // Traced: two spaces before total_ms.
        { true, true, item_part + source_part + " " + TIMING },
        // A tier upgrade while panning is untraced: the line ends after the source part.
        { true, false, item_part + source_part },
        // Without diagnostics the separator follows the item part directly.
        { false, true, item_part + " " + TIMING },
        { false, false, item_part },
    };
    for (auto const& c : cases) {
        auto const line = perf::image_visible_line(2000.0, item,
                                                   c.diagnostics ? std::optional(sample_diagnostics()) : std::nullopt,
                                                   c.traced ? std::optional(trace) : std::nullopt, now);
        EXPECT_EQ(line, c.line) << "diagnostics=" << c.diagnostics << " traced=" << c.traced;
    }
}

TEST(TimingLines, DrainAndCropLines) {
    EXPECT_EQ(perf::drain_line(3, 1.234, { 120, 2, 2, 7 }),
              "[perf] import_result_drain count=3 drain_ms=1.23 last_visible=120 last_draw_calls=2 last_groups=2 "
              "last_fallback=7");
    EXPECT_EQ(perf::crop_line(5, 9, "cat-crop.png", 0.5), "[perf] crop_integrated item_id=5 asset_id=9 file=cat-crop.png ui_ms=0.50");
}

TEST(TimingLines, FrameLineTellsTheMonotonicClock) {
    // Another process (the drop benchmark) places frames beside its own
    // events by this clock's reading.
    hobrel::FrameTimes times;
    times.started = std::chrono::steady_clock::time_point(std::chrono::milliseconds(123456));
    times.total_ms = 18.5;
    times.update_ms = 2.25;
    // 0.125 is exact in binary, so rounding it to two decimals is a true tie, which goes to the
    // even digit: 0.12, not 0.13.
    times.render_ms = 0.125;
    times.draw_ms = 1;
    times.swap_ms = 15;
    times.cpu_ms = 4;
    EXPECT_EQ(perf::frame_line(times), "[perf] frame monotonic_ms=123456.00 total_ms=18.50 update_ms=2.25 "
                                       "render_ms=0.12 draw_ms=1.00 swap_ms=15.00 cpu_ms=4.00");
}

// Standard error sent to a file while a test writes timing lines.
class CapturedStderr {
public:
    CapturedStderr() {
        // Anything still buffered has to go out before descriptor 2 changes its target, or it
        // would land in the captured text.
        std::fflush(stderr);
        // This copy keeps the real standard error open, since dup2 closes what descriptor 2
        // referred to.
        saved_ = ::dup(STDERR_FILENO);
        std::FILE* file = std::tmpfile();
        ::dup2(::fileno(file), STDERR_FILENO);
        file_ = file;
    }
    ~CapturedStderr() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        std::fclose(file_);
    }
    std::string text() const {
        std::string out;
        char buffer[4096];
        for (off_t at = 0;;) {
            // Descriptor 2 shares its file offset with file_, so an ordinary read would move the
            // place where the next line is written; pread takes its own position and leaves the
            // offset alone.
            ssize_t const got = ::pread(::fileno(file_), buffer, sizeof buffer, at);
            if (got <= 0) return out;
            out.append(buffer, size_t(got));
            at += got;
        }
    }

private:
    int saved_ { -1 };
    std::FILE* file_ { nullptr };
};

TEST(TimingLines, ABatchWritesItsLinesInOrderWhenFlushedOrDropped) {
    CapturedStderr captured;
    perf::write_line("[perf] alone");
    EXPECT_EQ(captured.text(), "[perf] alone\n");
    {
        perf::LineBatch batch;
        batch.add("[perf] one");
        batch.add("[perf] two");
        EXPECT_EQ(captured.text(), "[perf] alone\n") << "nothing before the flush";
        batch.flush();
        EXPECT_EQ(captured.text(), "[perf] alone\n[perf] one\n[perf] two\n");
        // The batch is empty after a flush, so this one writes nothing; otherwise one and two
        // would appear twice in the final text.
        batch.flush();
        batch.add("[perf] three");
    }
    EXPECT_EQ(captured.text(), "[perf] alone\n[perf] one\n[perf] two\n[perf] three\n") << "the rest when dropped";
}

}  // namespace
