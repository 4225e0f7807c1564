// Screenshot mode: the window draws its first frames, captures itself into
// a PNG file and closes.
#pragma once

#include "platform/platform.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace screenshot {

// What the frame must do after `ScreenshotState::request_capture`.
enum class CaptureStep {
    None,       // no screenshot to take
    NextFrame,  // ask for another frame
    Capture,    // send the capture command and ask for another frame
};

// A text note stored in the screenshot file (an iTXt chunk: UTF-8 text under
// a Latin-1 key of 1 to 79 characters). The window's status texts ride along
// this way, since no element of the window shows them.
struct PngNote {
    std::string key;
    std::string text;
};

// The note keys of the screenshot file.
constexpr char const* STATUS_NOTE = "Status";
constexpr char const* SEARCH_STATUS_NOTE = "Search status";

// The screenshot mode's progress: off (no target), waiting one frame
// (`requested`), capture sent (`pending`), then saved or failed and closed.
struct ScreenshotState {
    std::optional<std::filesystem::path> target;   // the file still to be captured
    std::optional<std::filesystem::path> pending;  // the file whose image is awaited
    bool requested { false };                      // one extra frame was asked for
    std::optional<std::chrono::steady_clock::time_point> capture_sent_at;
    // why the mode failed; the process reports it when the window has closed
    std::optional<std::string> failure;

    std::optional<std::chrono::steady_clock::time_point> first_frame_at;

    // The capture goes out no earlier than the second frame, and not while
    // the board in view is still loading (`view_ready` false), unless
    // CAPTURE_TIMEOUT has passed since the first frame.
    CaptureStep request_capture(std::chrono::steady_clock::time_point now, bool view_ready = true);

    // Looks for the captured image among this frame's events and saves it
    // with `status` as it stands and `notes` in the file; gives up when none
    // came within CAPTURE_TIMEOUT of the capture command. `status` receives
    // the outcome. Answers true when the window must close.
    bool save_captured(std::span<hobrel::UiEvent const> events, std::string& status,
                       std::chrono::steady_clock::time_point now, std::span<PngNote const> notes = {});
};

// How long a capture may wait for its image before the mode gives up, and
// how long the board in view may take to load before it is captured as it is.
constexpr std::chrono::seconds CAPTURE_TIMEOUT { 10 };

// Premultiplied RGBA pixels -> straight RGBA, four bytes per pixel.
std::vector<std::uint8_t> unpremultiply_rgba(std::span<std::uint8_t const> premultiplied);

// Writes straight RGBA pixels as an 8-bit RGBA PNG with the notes before the
// pixels, whatever the path's extension. On failure no partial file is left
// behind.
Result<void> write_png(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
                       std::span<std::uint8_t const> rgba, std::span<PngNote const> notes = {});

// Creates the path's folder when it has one, then writes the PNG. Returns
// the status text of success, or the error text.
Result<std::string> save_png(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
                             std::span<std::uint8_t const> rgba, std::span<PngNote const> notes = {});

}  // namespace screenshot
