/*
 * Drives the one-shot screenshot mode through its two halves without a window. request_capture is
 * called once per frame and, when it answers Capture, moves the path from target to pending;
 * save_captured then looks through each frame's events for the image, writes it and clears
 * pending. It returns true once the mode is over, whether by success, write failure or timeout,
 * and leaves the outcome in the status text. Times are passed in as arguments, so the limits are
 * tested without sleeping.
 */
#include "app/screenshot.h"

#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using screenshot::CaptureStep;
using screenshot::ScreenshotState;
using Clock = std::chrono::steady_clock;
using test_support::TempDir;

// Builds the event save_captured looks for. The caller must supply width * height * 4 bytes, so a
// 1 by 1 image takes four values.
hobrel::UiEvent captured_image(std::uint32_t width, std::uint32_t height, support::PixelBytes rgba) {
    auto image = std::make_shared<hobrel::ColorImage>();
    image->width = width;
    image->height = height;
    image->rgba = std::move(rgba);
    return hobrel::ScreenshotEvent { "", image };
}

// A state whose capture command went out at `sent`.
ScreenshotState waiting_for(std::filesystem::path path, Clock::time_point sent) {
    // Sets by hand what a Capture answer leaves behind, so the saving half can be tested on its
    // own.
    ScreenshotState state;
    state.pending = std::move(path);
    state.capture_sent_at = sent;
    return state;
}

TEST(ScreenshotState, CapturesOnTheSecondFrameOnce) {
    ScreenshotState state;
    state.target = std::filesystem::path("a.png");
    auto t0 = Clock::now();
    // Frames are counted here, not time: both calls pass the same t0, and the second still
    // captures.
    EXPECT_EQ(state.request_capture(t0), CaptureStep::NextFrame);
    EXPECT_TRUE(state.requested);
    EXPECT_EQ(state.request_capture(t0), CaptureStep::Capture);
    EXPECT_EQ(state.pending, std::filesystem::path("a.png"));
    EXPECT_FALSE(state.target);
    EXPECT_FALSE(state.requested);
    EXPECT_EQ(state.request_capture(t0), CaptureStep::None);

    // With no target the mode is off: no capture is asked for, and the status text is left alone.
    ScreenshotState off;
    EXPECT_EQ(off.request_capture(t0), CaptureStep::None);
    std::string status = "Library ready";
    EXPECT_FALSE(off.save_captured({}, status, t0));
    EXPECT_EQ(status, "Library ready");
}

TEST(ScreenshotState, SavesTheFirstImageStraightAndCloses) {
    TempDir dir;
    // The "shots" folder does not exist yet, so saving has to create it.
    auto target = dir.path() / "shots" / "a.png";
    auto state = waiting_for(target, Clock::now());
    std::string status;

    // Events without an image neither end the wait nor drop the pending path.
    std::vector<hobrel::UiEvent> no_image { hobrel::PointerGoneEvent {} };
    EXPECT_FALSE(state.save_captured(no_image, status, Clock::now()));
    EXPECT_TRUE(state.pending);

    // Two images in one batch still end in a single save, because the call returns after the
    // first.
    std::vector<hobrel::UiEvent> events { hobrel::PointerGoneEvent {}, captured_image(1, 1, { 64, 32, 0, 128 }),
                                          captured_image(1, 1, { 1, 1, 1, 255 }) };
    EXPECT_TRUE(state.save_captured(events, status, Clock::now()));
    EXPECT_EQ(status, "Saved screenshot to " + target.string());
    EXPECT_FALSE(state.pending);
    EXPECT_FALSE(state.failure);
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST(ScreenshotState, WriteFailureClosesAndIsRemembered) {
    // An empty path still counts as pending, since the optional holds a value. The write then
    // fails, yet the call returns true so that the window closes, and failure keeps the message.
    auto state = waiting_for("", Clock::now());
    std::string status;
    std::vector<hobrel::UiEvent> events { captured_image(1, 1, { 1, 2, 3, 255 }) };
    EXPECT_TRUE(state.save_captured(events, status, Clock::now()));
    EXPECT_EQ(status, "failed to write screenshot to : No such file or directory");
    EXPECT_EQ(state.failure, status);
    EXPECT_FALSE(state.pending);
}

// Without an image the mode used to wait forever with the window open.
TEST(ScreenshotState, GivesUpWhenNoImageArrives) {
    auto sent = Clock::now();
    auto state = waiting_for("a.png", sent);
    std::string status = "Library ready";
    // The limit is inclusive: 9.999 seconds after sending it still waits, at exactly 10 it gives
    // up.
    EXPECT_FALSE(state.save_captured({}, status, sent + screenshot::CAPTURE_TIMEOUT - std::chrono::milliseconds(1)));
    EXPECT_EQ(status, "Library ready");
    EXPECT_TRUE(state.save_captured({}, status, sent + screenshot::CAPTURE_TIMEOUT));
    EXPECT_EQ(status, "failed to capture screenshot for a.png: no image arrived within 10 seconds");
    EXPECT_EQ(state.failure, status);
    EXPECT_FALSE(state.pending);
}

// A screenshot of a board whose images are still loading would show empty
// cards: the capture waits for the view, but no longer than the time limit.
TEST(ScreenshotState, WaitsForTheViewToLoadWithinTheTimeLimit) {
    ScreenshotState state;
    state.target = std::filesystem::path("a.png");
    auto t0 = Clock::now();
    // The second argument says whether the view has loaded. While it is false, further frames do
    // not lead to a capture, however many have passed.
    EXPECT_EQ(state.request_capture(t0, false), CaptureStep::NextFrame);
    EXPECT_EQ(state.request_capture(t0 + std::chrono::seconds(1), false), CaptureStep::NextFrame);
    EXPECT_FALSE(state.pending);
    EXPECT_EQ(state.request_capture(t0 + std::chrono::seconds(2), true), CaptureStep::Capture);

    ScreenshotState stuck;
    stuck.target = std::filesystem::path("b.png");
    EXPECT_EQ(stuck.request_capture(t0, false), CaptureStep::NextFrame);
    EXPECT_EQ(stuck.request_capture(t0 + screenshot::CAPTURE_TIMEOUT - std::chrono::milliseconds(1), false),
              CaptureStep::NextFrame);
    // The limit runs from the first request at t0. Reaching it captures the view as it is instead
    // of failing.
    EXPECT_EQ(stuck.request_capture(t0 + screenshot::CAPTURE_TIMEOUT, false), CaptureStep::Capture);
    EXPECT_EQ(stuck.pending, std::filesystem::path("b.png"));
}

}  // namespace
