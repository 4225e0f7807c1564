// Carries out the interface's platform output after a frame: clipboard and
// web-address commands, the cursor, and whether and where the IME works.
#include "platform/platform.h"

#include "platform/cursor_cache.h"
#include "platform/log.h"

#include <SDL.h>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace hobrel {

WindowInputState::~WindowInputState() = default;

void WindowInputState::set_cursor(CursorIcon icon) {
    if (shown_cursor_icon_ == icon) return;
    if (!pointer_position_) {
        // Set again once the pointer is back over the window.
        shown_cursor_icon_.reset();
        return;
    }
    shown_cursor_icon_ = icon;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (!cursors_) cursors_ = std::make_unique<CursorCache>();
    cursors_->show(icon);
}

void WindowInputState::apply_platform_output(SDL_Window* window, PlatformOutput output) {
    for (auto& command : output.commands) {
        if (auto* text = std::get_if<CopyTextCommand>(&command)) {
            clipboard_.set_text(std::move(text->text));
        } else if (auto* image = std::get_if<CopyImageCommand>(&command)) {
            clipboard_.set_image(image->image);
        } else if (auto* url = std::get_if<OpenUrlCommand>(&command)) {
            if (auto opened = open_url(url->url); !opened)
                log(LogLevel::Warn, LOG_TARGET, "Failed to open url: {}", opened.error());
        }
    }

    set_cursor(output.cursor_icon);

    bool const allowed = output.ime.has_value();
    if (allowed != allow_ime_) {
        allow_ime_ = allowed;
        if (!allowed) {
            ime_swallowed_keys_.clear();
            ime_composing_ = false;
        }
        // SDL2 ties the IME to text input as a whole. Stopping it would also
        // stop the text of plain key presses outside text fields, so it is
        // only ever (re)started here; SDL starts it with the window anyway.
        if (window && allowed) SDL_StartTextInput();
    }

    if (output.ime) {
        float const ppp = pixels_per_point_(window);
        Rect const rect = output.ime->rect;
        Rect const px{Vec2{rect.min.x * ppp, rect.min.y * ppp}, Vec2{rect.max.x * ppp, rect.max.y * ppp}};
        if (ime_area_px_ != px || last_taken_had_events_) {
            ime_area_px_ = px;
            if (window) {
                // SDL takes window coordinates: physical pixels over the native scale.
                float const native = pixels_per_point(UiContext{nullptr, 1.0f}, window);
                SDL_Rect area{static_cast<int>(px.min.x / native), static_cast<int>(px.min.y / native),
                              static_cast<int>(px.width() / native), static_cast<int>(px.height() / native)};
                SDL_SetTextInputRect(&area);
            }
            ++ime_area_updates_;
        }
    } else {
        ime_area_px_.reset();
    }
    // No accessibility adapter exists for SDL2 windows: tree updates are dropped.
}

Result<void> open_url(std::string const& url) {
    if (url.empty()) return fail("empty web address");
    // xdg-open would read a leading dash as one of its own options.
    if (url.front() == '-') return fail(fmt::format("refusing web address starting with '-': {}", url));
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int const error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return fail(fmt::format("failed to start xdg-open: {}", std::strerror(error)));
    // Reap the launcher without holding up the frame.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace hobrel
