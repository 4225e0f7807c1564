/*
 * Carries one screenshot across several frames. Polling request_capture moves the path from target
 * to pending once the capture may go out; from then on save_captured searches each frame's events
 * for the image and either saves it or gives up. Both outcomes clear pending, and an error is kept
 * in failure as well as in the status.
 */
#include "app/screenshot.h"

#include <fmt/format.h>

namespace screenshot {

CaptureStep ScreenshotState::request_capture(std::chrono::steady_clock::time_point now, bool view_ready) {
    if (!target || pending) return CaptureStep::None;
    if (!first_frame_at) first_frame_at = now;
    if (!requested) {
        requested = true;
        return CaptureStep::NextFrame;
    }
    if (!view_ready && now - *first_frame_at < CAPTURE_TIMEOUT) return CaptureStep::NextFrame;
    // Emptying target makes the capture happen once: later calls answer None.
    pending = std::move(*target);
    target.reset();
    requested = false;
    capture_sent_at = now;
    return CaptureStep::Capture;
}

bool ScreenshotState::save_captured(std::span<hobrel::UiEvent const> events, std::string& status,
                                    std::chrono::steady_clock::time_point now, std::span<PngNote const> notes) {
    if (!pending) return false;
    hobrel::ScreenshotEvent const* captured = nullptr;
    for (auto const& event : events) {
        // A screenshot event without an image is passed over and the wait goes on.
        if (auto const* shot = std::get_if<hobrel::ScreenshotEvent>(&event); shot && shot->image) {
            captured = shot;
            break;
        }
    }
    if (!captured) {
        if (!capture_sent_at || now - *capture_sent_at < CAPTURE_TIMEOUT) return false;
        status = fmt::format("failed to capture screenshot for {}: no image arrived within {} seconds",
                             pending->string(), CAPTURE_TIMEOUT.count());
        failure = status;
        pending.reset();
        return true;
    }
    auto const& image = *captured->image;
    auto rgba = unpremultiply_rgba(image.rgba);
    // Copied into the file's notes before the outcome of saving overwrites status below.
    std::vector<PngNote> all_notes { PngNote { STATUS_NOTE, status } };
    all_notes.insert(all_notes.end(), notes.begin(), notes.end());
    auto saved = save_png(*pending, image.width, image.height, rgba, all_notes);
    if (saved) {
        status = *saved;
    } else {
        status = saved.error();
        failure = saved.error();
    }
    pending.reset();
    return true;
}

}  // namespace screenshot
