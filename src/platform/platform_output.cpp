// Carries out the interface's platform output after a frame: clipboard and
// web-address commands, the cursor, and whether and where the IME works.
#include "platform/platform.h"

#include "platform/log.h"

#include <SDL.h>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace hobrel {
namespace {

// SDL has a dozen system cursors; every icon takes the nearest one.
SDL_SystemCursor nearest_system_cursor(CursorIcon icon) {
    switch (icon) {
    case CursorIcon::PointingHand:
    case CursorIcon::Grab: return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Progress: return SDL_SYSTEM_CURSOR_WAITARROW;
    case CursorIcon::Wait: return SDL_SYSTEM_CURSOR_WAIT;
    case CursorIcon::Cell:
    case CursorIcon::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::Text:
    case CursorIcon::VerticalText: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Move:
    case CursorIcon::Grabbing:
    case CursorIcon::AllScroll: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::NoDrop:
    case CursorIcon::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::ResizeHorizontal:
    case CursorIcon::ResizeEast:
    case CursorIcon::ResizeWest:
    case CursorIcon::ResizeColumn: return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::ResizeVertical:
    case CursorIcon::ResizeNorth:
    case CursorIcon::ResizeSouth:
    case CursorIcon::ResizeRow: return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::ResizeNeSw:
    case CursorIcon::ResizeNorthEast:
    case CursorIcon::ResizeSouthWest: return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorIcon::ResizeNwSe:
    case CursorIcon::ResizeNorthWest:
    case CursorIcon::ResizeSouthEast: return SDL_SYSTEM_CURSOR_SIZENWSE;
    default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

void show_system_cursor(CursorIcon icon) {
    // Cursors live for the whole run: SDL keeps using the one set last.
    static SDL_Cursor* cursors[SDL_NUM_SYSTEM_CURSORS] = {};
    if (icon == CursorIcon::None) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_SystemCursor const id = nearest_system_cursor(icon);
    if (!cursors[id]) cursors[id] = SDL_CreateSystemCursor(id);
    SDL_ShowCursor(SDL_ENABLE);
    if (cursors[id]) SDL_SetCursor(cursors[id]);
}

}  // namespace

void WindowInputState::set_cursor(CursorIcon icon) {
    if (shown_cursor_icon_ == icon) return;
    if (!pointer_position_) {
        // Set again once the pointer is back over the window.
        shown_cursor_icon_.reset();
        return;
    }
    shown_cursor_icon_ = icon;
    if (SDL_WasInit(SDL_INIT_VIDEO)) show_system_cursor(icon);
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
