// The native window: created from a viewport description, described to the
// interface each frame, and driven by the interface's viewport commands.
// Sizes and positions the interface gives are in points; SDL takes window
// coordinates, which are physical pixels divided by the window's native
// scale (the same thing on X11).
#include "platform/platform.h"

#include "platform/log.h"
#include "platform/x11_errors.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <climits>
#include <cmath>

namespace hobrel {
namespace {

// SDL2 has no "no maximum": the largest size its X11 hints carry stands in.
constexpr int NO_MAXIMUM = 32767;

// A zoom of 1 leaves nothing in the result but the window's own scale. It is asked for anew on
// each call, so a window that moved to another display gets that display's scale.
float native_scale_of(SDL_Window* window) { return pixels_per_point(UiContext{nullptr, 1.0f}, window); }

// Physical pixels to SDL window coordinates.
int to_window_units(SDL_Window* window, float physical) {
    // lround goes to the nearest integer, halves away from zero: 301 physical pixels at scale 2
    // are 150.5 and become 151. Where the argument is points times pixels_per_point, the native
    // scale was multiplied in there and is divided out here, so 100 points at zoom 1.25 come to
    // 125 units whatever the native scale. A length under half a unit becomes 0, which is why
    // callers that set window sizes clamp to 1.
    return static_cast<int>(std::lround(physical / native_scale_of(window)));
}

std::string format_vec(Vec2 v) { return fmt::format("{}, {}", v.x, v.y); }

// Builds the text from the command at the time of the call, so a branch that has moved a field out
// of the command must not call this afterwards.
void warn_failure(ViewportCommand const& command, std::string_view error) {
    log(LogLevel::Warn, LOG_TARGET, "{}: {}", describe_command(command), error);
}

}  // namespace

std::string describe_command(ViewportCommand const& command) {
    using namespace command;
    // The parameter and the namespace share a name; lookup in a using directive considers
    // namespace names alone, so the line above still finds the namespace. The lambda is compiled
    // per alternative and keeps the one matching branch, so a branch may use fields that other
    // alternatives lack. The final else takes whatever is not named before it, so a new command
    // type needs its own branch above.
    return std::visit(
        [](auto const& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Close>) return "Close";
            else if constexpr (std::is_same_v<T, CancelClose>) return "CancelClose";
            else if constexpr (std::is_same_v<T, Title>) return fmt::format("Title(\"{}\")", c.text);
            else if constexpr (std::is_same_v<T, Transparent>) return fmt::format("Transparent({})", c.on);
            else if constexpr (std::is_same_v<T, Visible>) return fmt::format("Visible({})", c.on);
            else if constexpr (std::is_same_v<T, StartDrag>) return "StartDrag";
            else if constexpr (std::is_same_v<T, OuterPosition>) return fmt::format("OuterPosition({})", format_vec(c.pos));
            else if constexpr (std::is_same_v<T, InnerSize>) return fmt::format("InnerSize({})", format_vec(c.size));
            else if constexpr (std::is_same_v<T, MinInnerSize>) return fmt::format("MinInnerSize({})", format_vec(c.size));
            else if constexpr (std::is_same_v<T, MaxInnerSize>) return fmt::format("MaxInnerSize({})", format_vec(c.size));
            else if constexpr (std::is_same_v<T, ResizeIncrements>)
                return c.size ? fmt::format("ResizeIncrements({})", format_vec(*c.size)) : "ResizeIncrements(None)";
            else if constexpr (std::is_same_v<T, BeginResize>) return fmt::format("BeginResize({})", static_cast<int>(c.direction));
            else if constexpr (std::is_same_v<T, Resizable>) return fmt::format("Resizable({})", c.on);
            else if constexpr (std::is_same_v<T, EnableButtons>)
                return fmt::format("EnableButtons({}, {}, {})", c.close, c.minimized, c.maximize);
            else if constexpr (std::is_same_v<T, Minimized>) return fmt::format("Minimized({})", c.on);
            else if constexpr (std::is_same_v<T, Maximized>) return fmt::format("Maximized({})", c.on);
            else if constexpr (std::is_same_v<T, Fullscreen>) return fmt::format("Fullscreen({})", c.on);
            else if constexpr (std::is_same_v<T, Decorations>) return fmt::format("Decorations({})", c.on);
            else if constexpr (std::is_same_v<T, SetWindowLevel>) return fmt::format("WindowLevel({})", static_cast<int>(c.level));
            else if constexpr (std::is_same_v<T, Icon>)
                return c.icon ? fmt::format("Icon({} x {})", c.icon->width, c.icon->height) : "Icon(None)";
            else if constexpr (std::is_same_v<T, ImeRect>)
                return fmt::format("IMERect({}, {})", format_vec(c.rect.min), format_vec(c.rect.max));
            else if constexpr (std::is_same_v<T, ImeAllowed>) return fmt::format("IMEAllowed({})", c.on);
            else if constexpr (std::is_same_v<T, SetImePurpose>) return fmt::format("IMEPurpose({})", static_cast<int>(c.purpose));
            else if constexpr (std::is_same_v<T, Focus>) return "Focus";
            else if constexpr (std::is_same_v<T, RequestUserAttention>)
                return fmt::format("RequestUserAttention({})", static_cast<int>(c.kind));
            else if constexpr (std::is_same_v<T, SetTheme>) return fmt::format("SetTheme({})", static_cast<int>(c.theme));
            else if constexpr (std::is_same_v<T, ContentProtected>) return fmt::format("ContentProtected({})", c.on);
            else if constexpr (std::is_same_v<T, CursorPosition>) return fmt::format("CursorPosition({})", format_vec(c.pos));
            else if constexpr (std::is_same_v<T, SetCursorGrab>) return fmt::format("CursorGrab({})", static_cast<int>(c.mode));
            else if constexpr (std::is_same_v<T, CursorVisible>) return fmt::format("CursorVisible({})", c.on);
            else if constexpr (std::is_same_v<T, MousePassthrough>) return fmt::format("MousePassthrough({})", c.on);
            else if constexpr (std::is_same_v<T, Screenshot>) return fmt::format("Screenshot(\"{}\")", c.user_data);
            else if constexpr (std::is_same_v<T, RequestCut>) return "RequestCut";
            else if constexpr (std::is_same_v<T, RequestCopy>) return "RequestCopy";
            else return "RequestPaste";
        },
        command);
}

// Makes no window call, so it can run before a window exists. Flags left out of the description
// fall back to a resizable, decorated, shown and active window at the normal level. Position and
// sizes stay empty instead, so that open_native_window can tell a missing position from one at the
// origin.
WindowAttributes build_window_attributes(UiContext const& ui, ViewportBuilder const& builder) {
    WindowAttributes out;
    out.title = builder.title.value_or(DEFAULT_WINDOW_TITLE);
    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (builder.resizable.value_or(true)) flags |= SDL_WINDOW_RESIZABLE;
    if (!builder.decorations.value_or(true)) flags |= SDL_WINDOW_BORDERLESS;
    flags |= builder.visible.value_or(true) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (builder.maximized.value_or(false)) flags |= SDL_WINDOW_MAXIMIZED;
    if (builder.fullscreen.value_or(false)) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    out.window_level = builder.window_level.value_or(WindowLevel::Normal);
    // SDL2 knows "always on top" only; a window asked to stay below the
    // others opens as a normal one.
    if (out.window_level == WindowLevel::AlwaysOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    out.sdl_flags = flags;
    // SDL2 cannot create per-pixel transparent windows nor disable single
    // title-bar buttons: those settings are kept but have no effect.
    out.transparent = builder.transparent.value_or(false);
    out.active = builder.active.value_or(true);
    // Points times zoom are SDL window coordinates already: the native scale would be multiplied
    // in for physical pixels and divided out again, so no window is needed to ask for it. At zoom
    // 1.5 a size of 400 x 300 points gives 600 x 450.
    float const zoom = ui.zoom_factor;
    auto scaled = [zoom](std::optional<Vec2> v) -> std::optional<Vec2> {
        if (!v) return std::nullopt;
        return Vec2{v->x * zoom, v->y * zoom};
    };
    out.position = scaled(builder.position);
    out.inner_size = scaled(builder.inner_size);
    out.min_inner_size = scaled(builder.min_inner_size);
    out.max_inner_size = scaled(builder.max_inner_size);
    if (builder.icon && !builder.icon->rgba.empty()) out.icon = builder.icon;
    return out;
}

// Works in two steps: SDL creates the window from the attributes, then apply_viewport_settings
// goes through the same description again, adding the size limits and repeating size and position
// with the scale of the real window. A failed creation returns SDL's error text. On success the
// caller gets the pointer and none is kept here.
Result<SDL_Window*> open_native_window(UiContext const& ui, ViewportBuilder const& builder) {
    WindowAttributes const attributes = build_window_attributes(ui, builder);
    // SDL needs a size; a description without one gets SDL's usual default.
    Vec2 const size = attributes.inner_size.value_or(Vec2{800.0f, 600.0f});
    int const x = attributes.position ? static_cast<int>(std::lround(attributes.position->x)) : SDL_WINDOWPOS_UNDEFINED;
    int const y = attributes.position ? static_cast<int>(std::lround(attributes.position->y)) : SDL_WINDOWPOS_UNDEFINED;
    // The hint applies to the whole process, so it is set for this one creation and reset right
    // after, before the failure check. Left in place, it would keep windows shown later from being
    // activated.
    if (!attributes.active) SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SDL_Window* window = SDL_CreateWindow(attributes.title.c_str(), x, y, std::max(1, static_cast<int>(std::lround(size.x))),
                                          std::max(1, static_cast<int>(std::lround(size.y))), attributes.sdl_flags);
    if (!attributes.active) SDL_ResetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN);
    if (!window) return fail(SDL_GetError());
    x11::end_process_when_display_is_lost();
    if (attributes.icon) set_window_icon(window, *attributes.icon);
    apply_viewport_settings(ui, window, builder);
    return window;
}

// Acts on the fields that are present and leaves the window as it is for the rest. Title,
// decorations, visibility, level and icon are not handled here: open_native_window sets them at
// creation, apply_viewport_command afterwards.
void apply_viewport_settings(UiContext const& ui, SDL_Window* window, ViewportBuilder const& builder) {
    if (builder.mouse_passthrough) {
        // SDL2 windows always take part in hit testing.
        log(LogLevel::Warn, LOG_TARGET, "set_cursor_hittest failed: {}", "not supported by SDL2");
    }
    float const ppp = pixels_per_point(ui, window);
    if (builder.inner_size) {
        // SDL refuses sizes and limits that are not positive, so each dimension is raised to at
        // least 1 here and for the two limits below.
        SDL_SetWindowSize(window, std::max(1, to_window_units(window, ppp * builder.inner_size->x)),
                          std::max(1, to_window_units(window, ppp * builder.inner_size->y)));
        // SDL records the size at once and the X server follows later.
        log(LogLevel::Debug, LOG_TARGET, "Failed to set window size");
    }
    if (builder.min_inner_size)
        SDL_SetWindowMinimumSize(window, std::max(1, to_window_units(window, ppp * builder.min_inner_size->x)),
                                 std::max(1, to_window_units(window, ppp * builder.min_inner_size->y)));
    if (builder.max_inner_size)
        SDL_SetWindowMaximumSize(window, std::max(1, to_window_units(window, ppp * builder.max_inner_size->x)),
                                 std::max(1, to_window_units(window, ppp * builder.max_inner_size->y)));
    if (builder.position)
        SDL_SetWindowPosition(window, to_window_units(window, ppp * builder.position->x),
                              to_window_units(window, ppp * builder.position->y));
    // Absent and false differ: absent leaves the window's state alone, while false restores the
    // window, which also brings it back from being minimized.
    if (builder.maximized) {
        if (*builder.maximized)
            SDL_MaximizeWindow(window);
        else
            SDL_RestoreWindow(window);
    }
}

// Expects rows of 4-byte RGBA pixels without padding, top row first. Returns false and leaves the
// present icon in place when the data is empty, does not fit its dimensions or cannot be wrapped
// by SDL; the empty case is not logged.
bool set_window_icon(SDL_Window* window, IconData const& icon) {
    if (icon.rgba.empty()) return false;
    size_t const expected = static_cast<size_t>(icon.width) * icon.height * 4;
    // The size test keeps SDL from reading past the pixels: a 32 x 32 icon must bring exactly 4096
    // bytes. The range tests make the int casts below valid, and a width of at most INT_MAX / 4
    // also keeps the row length, width * 4, within int.
    if (icon.rgba.size() % 4 != 0 || icon.rgba.size() != expected || icon.width > INT_MAX / 4 || icon.height > INT_MAX) {
        log(LogLevel::Warn, LOG_TARGET, "Invalid IconData: {}",
            fmt::format("{} bytes for {} x {} pixels", icon.rgba.size(), icon.width, icon.height));
        return false;
    }
    // SDL wants a writable pixel pointer, and the surface refers to this memory instead of copying
    // it, so the vector has to outlive the surface. SDL_SetWindowIcon takes its own copy, so both
    // can go afterwards.
    std::vector<uint8_t> copy = icon.rgba;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(copy.data(), static_cast<int>(icon.width),
                                                              static_cast<int>(icon.height), 32,
                                                              static_cast<int>(icon.width) * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        log(LogLevel::Warn, LOG_TARGET, "Invalid IconData: {}", SDL_GetError());
        return false;
    }
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
    return true;
}

// Window coordinates times the native scale are physical pixels, and dividing by ppp gives points.
// At native scale 2 and zoom 1.25, ppp is 2.5, so x 100 and width 800 give min.x 80 and max.x 720.
// A minimized window is not treated specially here; refresh_viewport_info does that.
std::optional<Rect> inner_rect_in_points(SDL_Window* window, float ppp) {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    float const native = native_scale_of(window);
    Vec2 const min{x * native / ppp, y * native / ppp};
    return Rect{min, Vec2{min.x + w * native / ppp, min.y + h * native / ppp}};
}

// Widens the client area by the frame. With scales of 1, a client area of 800 x 600 at 102, 80 and
// borders of 30 above and 2 on the other sides, the result runs from 100, 50 to 904, 682.
std::optional<Rect> outer_rect_in_points(SDL_Window* window, float ppp) {
    int x = 0, y = 0, w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);  // zeros when unknown
    float const native = native_scale_of(window);
    Vec2 const min{(x - left) * native / ppp, (y - top) * native / ppp};
    return Rect{min, Vec2{min.x + (w + left + right) * native / ppp, min.y + (h + top + bottom) * native / ppp}};
}

// Overwrites the state in info with what SDL reports now, including values that
// apply_viewport_command noted ahead of time. info.events is left alone, since it carries requests
// such as Close rather than state.
void refresh_viewport_info(ViewportInfo& info, UiContext const& ui, SDL_Window* window, bool) {
    float const ppp = pixels_per_point(ui, window);
    uint32_t const flags = SDL_GetWindowFlags(window);
    bool const minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    if (minimized) {
        info.inner_rect.reset();
        info.outer_rect.reset();
    } else {
        info.inner_rect = inner_rect_in_points(window, ppp);
        info.outer_rect = outer_rect_in_points(window, ppp);
    }
    SDL_Rect bounds{};
    int const display = SDL_GetWindowDisplayIndex(window);
    // A failed lookup gives a negative index or a non-zero result; monitor_size then keeps its
    // earlier value instead of turning into zero.
    if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0) {
        float const native = native_scale_of(window);
        info.monitor_size = Vec2{bounds.w * native / ppp, bounds.h * native / ppp};
    }
    info.title = SDL_GetWindowTitle(window);
    info.native_pixels_per_point = native_scale_of(window);
    info.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    info.minimized = minimized;
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains this bit, so the test also holds for the desktop
    // fullscreen that the Fullscreen command sets.
    info.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
}

// Window changes go straight to SDL. Screenshot and clipboard requests are put into actions for
// the caller to carry out, and some results are written to info at once, so that code reading it
// before the next refresh_viewport_info sees them. The command comes by value because a branch may
// move its contents out. The final else stands for the paste request, so new types need a branch
// above it.
void apply_viewport_command(UiContext const& ui, SDL_Window* window, ViewportCommand command, ViewportInfo& info,
                            std::vector<RequestedAction>& actions) {
    log(LogLevel::Trace, LOG_TARGET, "Processing ViewportCommand::{}", describe_command(command));
    float const p = pixels_per_point(ui, window);
    auto units = [&](float physical) { return to_window_units(window, physical); };
    using namespace command;
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Close>) {
                info.events.push_back(ViewportEvent::Close);
            } else if constexpr (std::is_same_v<T, CancelClose>) {
                // Nothing to undo: a close is only carried out after the frame.
            } else if constexpr (std::is_same_v<T, Title>) {
                SDL_SetWindowTitle(window, c.text.c_str());
            } else if constexpr (std::is_same_v<T, Transparent>) {
                // SDL2 cannot switch a window to per-pixel transparency.
            } else if constexpr (std::is_same_v<T, Visible>) {
                if (c.on)
                    SDL_ShowWindow(window);
                else
                    SDL_HideWindow(window);
            } else if constexpr (std::is_same_v<T, StartDrag>) {
                // SDL2 offers no interactive move started by the program.
                if (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS)
                    warn_failure(command, "not supported by SDL2");
            } else if constexpr (std::is_same_v<T, OuterPosition>) {
                // Zeros make a frame of unknown size count as none. With borders of 2 on the left
                // and 30 above and scales of 1, an outer position of 100, 50 puts the client area
                // at 102, 80, the reverse of outer_rect_in_points.
                int top = 0, left = 0;
                SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr);
                // SDL places the client area; the frame sits around it.
                SDL_SetWindowPosition(window, units(p * c.pos.x) + left, units(p * c.pos.y) + top);
            } else if constexpr (std::is_same_v<T, InnerSize>) {
                // Raised to one point before scaling and to one unit after rounding. Both are
                // needed: at zoom 0.25 one point is 0.25 units, which rounds to 0 and is lifted to
                // 1.
                SDL_SetWindowSize(window, std::max(1, units(p * std::max(c.size.x, 1.0f))),
                                  std::max(1, units(p * std::max(c.size.y, 1.0f))));
                // SDL answers with the new size at once.
                info.inner_rect = inner_rect_in_points(window, p);
                info.outer_rect = outer_rect_in_points(window, p);
            } else if constexpr (std::is_same_v<T, MinInnerSize>) {
                // Infinity, NaN and 0 x 0 mean no minimum, written as 1 x 1 because SDL refuses
                // zero. A single zero still leaves a limit on the other side: 0 x 200 with p at 1
                // becomes 1 x 200.
                bool const none = !std::isfinite(c.size.x) || !std::isfinite(c.size.y) || (c.size.x == 0 && c.size.y == 0);
                if (none)
                    SDL_SetWindowMinimumSize(window, 1, 1);
                else
                    SDL_SetWindowMinimumSize(window, std::max(1, units(p * c.size.x)), std::max(1, units(p * c.size.y)));
            } else if constexpr (std::is_same_v<T, MaxInnerSize>) {
                // This test has to come before the conversion, because lround has no defined
                // result for infinity or NaN.
                if (!std::isfinite(c.size.x) || !std::isfinite(c.size.y))
                    SDL_SetWindowMaximumSize(window, NO_MAXIMUM, NO_MAXIMUM);
                else
                    SDL_SetWindowMaximumSize(window, std::max(1, units(p * c.size.x)), std::max(1, units(p * c.size.y)));
            } else if constexpr (std::is_same_v<T, ResizeIncrements>) {
                // SDL2 has no resize increments.
            } else if constexpr (std::is_same_v<T, BeginResize>) {
                // SDL2 offers no interactive resize started by the program.
                warn_failure(command, "not supported by SDL2");
            } else if constexpr (std::is_same_v<T, Resizable>) {
                SDL_SetWindowResizable(window, c.on ? SDL_TRUE : SDL_FALSE);
            } else if constexpr (std::is_same_v<T, EnableButtons>) {
                // SDL2 cannot enable or disable single title-bar buttons.
            } else if constexpr (std::is_same_v<T, Minimized>) {
                if (c.on)
                    SDL_MinimizeWindow(window);
                else
                    SDL_RestoreWindow(window);
                // SDL's flag may follow later, once the window manager has acted, so the requested
                // state is noted until refresh_viewport_info reads the flags.
                info.minimized = c.on;
            } else if constexpr (std::is_same_v<T, Maximized>) {
                if (c.on)
                    SDL_MaximizeWindow(window);
                else
                    SDL_RestoreWindow(window);
                info.maximized = c.on;
            } else if constexpr (std::is_same_v<T, Fullscreen>) {
                if (SDL_SetWindowFullscreen(window, c.on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
                    warn_failure(command, SDL_GetError());
            } else if constexpr (std::is_same_v<T, Decorations>) {
                SDL_SetWindowBordered(window, c.on ? SDL_TRUE : SDL_FALSE);
            } else if constexpr (std::is_same_v<T, SetWindowLevel>) {
                // SDL2 has no "always on bottom": such a window becomes a normal one.
                SDL_SetWindowAlwaysOnTop(window, c.level == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
            } else if constexpr (std::is_same_v<T, Icon>) {
                // SDL2 cannot take an icon away once set; only new icons apply.
                if (c.icon) set_window_icon(window, *c.icon);
            } else if constexpr (std::is_same_v<T, ImeRect>) {
                // SDL passes this area to the IME so it can place its candidate list by the text.
                // Width and height are converted as lengths, not as differences of rounded
                // corners.
                SDL_Rect area{units(p * c.rect.min.x), units(p * c.rect.min.y), units(p * c.rect.width()),
                              units(p * c.rect.height())};
                SDL_SetTextInputRect(&area);
            } else if constexpr (std::is_same_v<T, ImeAllowed>) {
                if (c.on)
                    SDL_StartTextInput();
                else
                    SDL_StopTextInput();
            } else if constexpr (std::is_same_v<T, SetImePurpose>) {
                // SDL2 does not tell the IME what the text is for.
            } else if constexpr (std::is_same_v<T, Focus>) {
                if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS)) SDL_RaiseWindow(window);
            } else if constexpr (std::is_same_v<T, RequestUserAttention>) {
                SDL_FlashOperation const operation = c.kind == UserAttention::Reset      ? SDL_FLASH_CANCEL
                                                     : c.kind == UserAttention::Critical ? SDL_FLASH_UNTIL_FOCUSED
                                                                                         : SDL_FLASH_BRIEFLY;
                SDL_FlashWindow(window, operation);
            } else if constexpr (std::is_same_v<T, SetTheme>) {
                // SDL2 windows follow the system theme; there is nothing to set.
            } else if constexpr (std::is_same_v<T, ContentProtected>) {
                // X11 has no protection of window contents from capture.
            } else if constexpr (std::is_same_v<T, CursorPosition>) {
                SDL_WarpMouseInWindow(window, units(p * c.pos.x), units(p * c.pos.y));
            } else if constexpr (std::is_same_v<T, SetCursorGrab>) {
                int result = 0;
                // In relative mode SDL hides the cursor and reports movement alone. The other
                // modes leave relative mode first, then confine the pointer to the window or let
                // it go, so a change away from Locked does not stay relative.
                if (c.mode == CursorGrab::Locked) {
                    result = SDL_SetRelativeMouseMode(SDL_TRUE);
                } else {
                    result = SDL_SetRelativeMouseMode(SDL_FALSE);
                    SDL_SetWindowMouseGrab(window, c.mode == CursorGrab::Confined ? SDL_TRUE : SDL_FALSE);
                }
                if (result != 0) warn_failure(command, SDL_GetError());
            } else if constexpr (std::is_same_v<T, CursorVisible>) {
                SDL_ShowCursor(c.on ? SDL_ENABLE : SDL_DISABLE);
            } else if constexpr (std::is_same_v<T, MousePassthrough>) {
                warn_failure(command, "not supported by SDL2");
            } else if constexpr (std::is_same_v<T, Screenshot>) {
                // c refers into this function's own command, so the string moves out without a
                // copy; nothing reads the command after this.
                actions.emplace_back(std::in_place_type<ScreenshotAction>, std::move(c.user_data));
            } else if constexpr (std::is_same_v<T, RequestCut>) {
                actions.emplace_back(std::in_place_type<CutAction>);
            } else if constexpr (std::is_same_v<T, RequestCopy>) {
                actions.emplace_back(std::in_place_type<CopyAction>);
            } else {
                actions.emplace_back(std::in_place_type<PasteAction>);
            }
        },
        command);
}

// Needs the window's GL context to be current and the frame not yet swapped, since a swap leaves
// the back buffer's contents undefined. A width or height of zero or less gives the empty image
// without a GL call. Rows come back top first.
ColorImage capture_back_buffer(int width, int height) {
    ColorImage image;
    if (width <= 0 || height <= 0) return image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    size_t const row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> bottom_up(row * height);
    glReadBuffer(GL_BACK);
    // The copy below relies on rows without padding. With an alignment of 8, for instance, a row
    // of 3 pixels would take 16 bytes instead of the 12 that row counts.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    // GL's first row is the bottom one.
    image.rgba.resize(bottom_up.size());
    // Copies the rows in reverse order: with a height of 3, y 0 takes GL's row 2, y 1 takes row 1
    // and y 2 takes row 0.
    for (int y = 0; y < height; ++y)
        std::copy_n(bottom_up.data() + row * (height - 1 - y), row, image.rgba.data() + row * y);
    return image;
}

}  // namespace hobrel
