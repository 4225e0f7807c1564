// Window input glue: the native SDL2 window with its OpenGL 3.3 context, the
// Dear ImGui context and renderer, the event loop, and the translation of
// window, keyboard, pointer, touch and IME events into the interface's input.
// After each frame the interface's platform output (clipboard, web
// addresses, cursor, IME area) and viewport commands (close, screenshot,
// title, size, icon…) are carried out against the window.
//
// The application normally touches only `run_native_window` and the `Frame`
// it receives once per frame; the lower-level pieces (WindowInputState,
// SystemClipboard, the viewport functions) are public so that they can be
// tested and reused. Everything runs on the main thread except RepaintHandle,
// which any thread may use.
//
// Text typed outside text fields arrives as Text events too: SDL2 couples the
// IME to text input, which stays on; a text field's IME request only adds
// the IME's window position and the withholding of composing keys.
#pragma once

#include "platform/event_stamps.h"
#include "platform/drop_handlers.h"
#include "support/pixel_bytes.h"
#include "support/result.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct SDL_Window;
union SDL_Event;
struct ImGuiContext;
struct ImGuiIO;
typedef void* SDL_GLContext;

namespace hobrel {

// ---------------------------------------------------------------------------
// Geometry and images

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(Vec2, Vec2) = default;
};

// Rectangle from `min` (top-left) to `max` (bottom-right).
struct Rect {
    Vec2 min;
    Vec2 max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    friend bool operator==(Rect, Rect) = default;
};

// 8-bit RGBA pixels, rows top to bottom, width × height × 4 bytes.
struct ColorImage {
    uint32_t width = 0;
    uint32_t height = 0;
    support::PixelBytes rgba;
};

// Window icon: RGBA bytes (4 a pixel, rows top to bottom).
struct IconData {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

using ViewportId = uint64_t;
inline constexpr ViewportId ROOT_VIEWPORT_ID = 0;

enum class Theme { Light, Dark };

// ---------------------------------------------------------------------------
// Keys
//
// The interface's key model. Each key's value is also its index into ImGui's
// `io.KeysDown[]`, so `ImGui::IsKeyPressed(hobrel::key_index(Key::F))` works
// for shortcuts.
enum class Key : uint16_t {
    None = 0,
    ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
    Escape, Tab, Backspace, Enter, Space,
    Insert, Delete, Home, End, PageUp, PageDown,
    Copy, Cut, Paste,
    Colon, Comma, Backslash, Slash, Pipe, Questionmark, Exclamationmark,
    OpenBracket, CloseBracket, OpenCurlyBracket, CloseCurlyBracket,
    Backtick, Minus, Period, Plus, Equals, Semicolon, Quote,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18,
    F19, F20, F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
    BrowserBack,
    Count,
};

inline int key_index(Key key) { return static_cast<int>(key); }
// The key's name ("A", "ArrowDown", "F12", "OpenBracket"…).
std::string_view key_name(Key key);
// Looks a key up by its name or by the character it types ("a", "A", "[",
// "ArrowUp", "F3"); Key::None when nothing matches.
Key key_from_name(std::string_view name);

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;  // never set on this platform
    bool command = false;  // the platform's command key: ctrl here
    friend bool operator==(Modifiers, Modifiers) = default;
};

// ---------------------------------------------------------------------------
// Interface input events (what one frame's RawInput carries)

enum class PointerButton { Primary, Secondary, Middle, Extra1, Extra2 };
enum class TouchPhase { Start, Move, End, Cancel };
enum class WheelUnit { Point, Line, Page };

struct CopyEvent {};
struct CutEvent {};
// Always sent for a paste key combination; `text` is empty when the clipboard
// holds no text (the application then looks for an image itself).
struct PasteEvent { std::string text; };
// Sent in the frame of the paste key combination (or command::RequestPaste),
// before the clipboard is read: each is followed, in order, by one
// PasteEvent, so a paste can be placed where it was pressed.
struct PastePressedEvent {};
struct TextEvent { std::string text; };
struct KeyEvent {
    Key key = Key::None;
    Key physical_key = Key::None;  // layout-independent key, None when unknown
    bool pressed = false;
    bool repeat = false;
    Modifiers modifiers;
    // When the person pressed or released the key, as PointerButtonEvent's.
    std::optional<double> stamp {};
};
struct PointerMovedEvent { Vec2 pos; };
// Raw relative motion, unscaled device units.
struct MouseMovedEvent { Vec2 delta; };
struct PointerButtonEvent {
    Vec2 pos;
    PointerButton button = PointerButton::Primary;
    bool pressed = false;
    Modifiers modifiers;
    // When the person pressed or released, seconds on the window system's
    // clock (only the difference of two stamps means anything): a press and
    // a release that reach the program together were still made apart.
    // None when the window system gave no time.
    std::optional<double> stamp;
};
struct PointerGoneEvent {};
struct ZoomEvent { float factor = 1.0f; };
struct RotateEvent { float radians = 0.0f; };
struct MouseWheelEvent {
    WheelUnit unit = WheelUnit::Line;
    Vec2 delta;  // +y scrolls up (content moves down)
    TouchPhase phase = TouchPhase::Move;
    Modifiers modifiers;
};
struct TouchEvent {
    uint64_t device_id = 0;
    uint64_t id = 0;
    TouchPhase phase = TouchPhase::Start;
    Vec2 pos;
    std::optional<float> force;
};
struct ImeEvent {
    enum class Kind { Enabled, Preedit, Commit, Disabled };
    Kind kind = Kind::Enabled;
    std::string text;  // preedit or committed text
};
struct WindowFocusedEvent { bool focused = false; };
// A screenshot asked for with ViewportCommand Screenshot on an earlier frame:
// the window's pixels, top row first.
struct ScreenshotEvent {
    std::string user_data;
    std::shared_ptr<ColorImage const> image;
};

using UiEvent = std::variant<CopyEvent, CutEvent, PasteEvent, TextEvent, KeyEvent, PointerMovedEvent,
                             MouseMovedEvent, PointerButtonEvent, PointerGoneEvent, ZoomEvent, RotateEvent,
                             MouseWheelEvent, TouchEvent, ImeEvent, WindowFocusedEvent, ScreenshotEvent,
                             PastePressedEvent>;

struct HoveredFile { std::string path; std::string mime; };
struct DroppedFile { std::string path; std::string name; std::string mime; };

enum class ViewportEvent { Close };

// What the interface knows of one native window, refreshed every frame.
struct ViewportInfo {
    std::optional<std::string> title;
    std::optional<float> native_pixels_per_point;
    std::optional<Vec2> monitor_size;  // points
    std::optional<Rect> inner_rect;    // points, screen coordinates
    std::optional<Rect> outer_rect;    // points, screen coordinates
    std::optional<bool> minimized;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    std::optional<bool> focused;
    std::vector<ViewportEvent> events;
};

// Input collected for one frame.
struct RawInput {
    ViewportId viewport_id = ROOT_VIEWPORT_ID;
    std::map<ViewportId, ViewportInfo> viewports;
    std::optional<Rect> screen_rect;  // absent while minimized
    std::optional<size_t> max_texture_side;
    double time = 0.0;  // seconds since the window input state was created
    Modifiers modifiers;
    std::vector<UiEvent> events;
    std::vector<HoveredFile> hovered_files;
    std::vector<DroppedFile> dropped_files;
    bool focused = false;
    std::optional<Theme> system_theme;

    // Moves the per-frame parts out (events, dropped files, screen rectangle,
    // largest texture side); copies what stays (hovered files, modifiers,
    // focus, theme, time, viewports).
    RawInput take();
};

// ---------------------------------------------------------------------------
// Platform output (what the interface asks of the platform after a frame)

enum class CursorIcon {
    Default, None, ContextMenu, Help, PointingHand, Progress, Wait, Cell, Crosshair, Text, VerticalText,
    Alias, Copy, Move, NoDrop, NotAllowed, Grab, Grabbing, AllScroll, ResizeHorizontal, ResizeNeSw,
    ResizeNwSe, ResizeVertical, ResizeEast, ResizeSouthEast, ResizeSouth, ResizeSouthWest, ResizeWest,
    ResizeNorthWest, ResizeNorth, ResizeNorthEast, ResizeColumn, ResizeRow, ZoomIn, ZoomOut,
};
// The CSS cursor keyword of the icon ("default", "pointer", "ew-resize"…;
// "none" for the hidden cursor).
std::string_view css_cursor_name(CursorIcon icon);

struct CopyTextCommand { std::string text; };
struct CopyImageCommand { ColorImage image; };
struct OpenUrlCommand { std::string url; };
using OutputCommand = std::variant<CopyTextCommand, CopyImageCommand, OpenUrlCommand>;

// A text field being edited: where the IME should place its window (points).
struct ImeOutput {
    Rect rect;
    Rect cursor_rect;
};

struct PlatformOutput {
    std::vector<OutputCommand> commands;
    CursorIcon cursor_icon = CursorIcon::Default;
    std::optional<ImeOutput> ime;
};

// ---------------------------------------------------------------------------
// Viewport commands

enum class WindowLevel { Normal, AlwaysOnBottom, AlwaysOnTop };
enum class ResizeDirection { North, South, East, West, NorthEast, SouthEast, NorthWest, SouthWest };
enum class ImePurpose { Normal, Password, Terminal };
enum class UserAttention { Reset, Critical, Informational };
enum class SystemTheme { SystemDefault, Light, Dark };
enum class CursorGrab { None, Confined, Locked };

namespace command {
struct Close {};
struct CancelClose {};
struct Title { std::string text; };
struct Transparent { bool on = false; };
struct Visible { bool on = true; };
struct StartDrag {};
struct OuterPosition { Vec2 pos; };
struct InnerSize { Vec2 size; };
struct MinInnerSize { Vec2 size; };
struct MaxInnerSize { Vec2 size; };
struct ResizeIncrements { std::optional<Vec2> size; };
struct BeginResize { ResizeDirection direction = ResizeDirection::SouthEast; };
struct Resizable { bool on = true; };
struct EnableButtons { bool close = true; bool minimized = true; bool maximize = true; };
struct Minimized { bool on = false; };
struct Maximized { bool on = false; };
struct Fullscreen { bool on = false; };
struct Decorations { bool on = true; };
struct SetWindowLevel { WindowLevel level = WindowLevel::Normal; };
struct Icon { std::optional<IconData> icon; };
struct ImeRect { Rect rect; };
struct ImeAllowed { bool on = false; };
struct SetImePurpose { ImePurpose purpose = ImePurpose::Normal; };
struct Focus {};
struct RequestUserAttention { UserAttention kind = UserAttention::Informational; };
struct SetTheme { SystemTheme theme = SystemTheme::SystemDefault; };
struct ContentProtected { bool on = false; };
struct CursorPosition { Vec2 pos; };
struct SetCursorGrab { CursorGrab mode = CursorGrab::None; };
struct CursorVisible { bool on = true; };
struct MousePassthrough { bool on = false; };
// The window's pixels arrive as a ScreenshotEvent on a later frame.
struct Screenshot { std::string user_data; };
struct RequestCut {};
struct RequestCopy {};
struct RequestPaste {};
}  // namespace command

using ViewportCommand = std::variant<
    command::Close, command::CancelClose, command::Title, command::Transparent, command::Visible,
    command::StartDrag, command::OuterPosition, command::InnerSize, command::MinInnerSize, command::MaxInnerSize,
    command::ResizeIncrements, command::BeginResize, command::Resizable, command::EnableButtons,
    command::Minimized, command::Maximized, command::Fullscreen, command::Decorations, command::SetWindowLevel,
    command::Icon, command::ImeRect, command::ImeAllowed, command::SetImePurpose, command::Focus,
    command::RequestUserAttention, command::SetTheme, command::ContentProtected, command::CursorPosition,
    command::SetCursorGrab, command::CursorVisible, command::MousePassthrough, command::Screenshot,
    command::RequestCut, command::RequestCopy, command::RequestPaste>;

// "Close", "Title(\"Quorvel\")", "InnerSize(640, 480)"… for log lines.
std::string describe_command(ViewportCommand const& command);

// What the host still has to do after a frame's commands ran.
struct ScreenshotAction { std::string user_data; };
struct CutAction {};
struct CopyAction {};
struct PasteAction {};
using RequestedAction = std::variant<ScreenshotAction, CutAction, CopyAction, PasteAction>;

// ---------------------------------------------------------------------------
// Logging facade. No sink is installed by the program, so nothing is written;
// a host (or a test) may install one. Targets: "hobrel", "hobrel::clipboard".

enum class LogLevel { Error, Warn, Info, Debug, Trace };
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view text)>;
void set_log_sink(LogSink sink);  // an empty function removes the sink

// ---------------------------------------------------------------------------
// The toolkit context as the glue sees it: the ImGui context plus the zoom
// factor of the interface (ImGui has none of its own; 1 by default).
struct UiContext {
    ImGuiContext* imgui = nullptr;
    float zoom_factor = 1.0f;
};

// Zoom factor × the window's native scale factor. Without a window the
// given native scale is used (1 when absent).
float pixels_per_point(UiContext const& ui, SDL_Window* window, std::optional<float> native_scale = {});

// ---------------------------------------------------------------------------
// System clipboard: copied text through SDL, images (PNG) through our own
// X11 selection code on a hidden helper window. What the clipboard holds is
// read on a thread, never on the caller's: its owner may never answer.

class X11Clipboard;

class SystemClipboard {
public:
    // `window` may be null (no display): text then goes through SDL alone
    // and images answer with a status text.
    explicit SystemClipboard(SDL_Window* window);
    ~SystemClipboard();
    SystemClipboard(SystemClipboard&&) noexcept;
    SystemClipboard& operator=(SystemClipboard&&) noexcept;

    // Starts reading the clipboard's text for a paste, unless a read is
    // running already; `done` is called (on the reading thread, or at once
    // when no other program has to answer) when the read has ended.
    void request_text(std::function<void()> done);
    // The finished text read, once: the text as a paste takes it (each CR LF
    // pair becomes LF), or why there is none ("the clipboard holds no text",
    // or the read's error, also logged). None while a read runs.
    std::optional<Result<std::string>> take_text();
    // Replaces the clipboard contents with the text (empty included).
    void set_text(std::string text);
    // Puts the image on the clipboard as image/png.
    void set_image(ColorImage const& image);
    // Starts reading the clipboard's image on a thread of its own, unless a
    // read is running already; `done` is called on that thread when the read
    // has ended (the host passes a repaint request, so that a frame takes it).
    void request_image(std::function<void()> done);
    // The finished read, once: the image decoded to RGBA under the decoders'
    // pixel budget, or a status text such as "no image is offered"
    // or "clipboard images need an X11 display". None while a read runs.
    std::optional<Result<ColorImage>> take_image();
    // Waits until the reads running have ended, as each does on its own,
    // but not past `deadline`: a read still running then is stopped and
    // gives no result (false). The results of ended reads are taken as
    // usual. For a program that is closing.
    bool finish_reads(std::chrono::steady_clock::time_point deadline);

    // Requests for our image arrive as SDL_SYSWMEVENTs, which the clipboard
    // answers itself from an SDL event watch (so they are served even while
    // SDL waits inside its own clipboard calls). This entry is for X events
    // read some other way; an event must reach the clipboard only once.
    bool handle_x11_event(void const* xevent);

private:
    std::unique_ptr<X11Clipboard> x11_;
    // Without SDL video (headless runs) copied text stays inside the program.
    std::optional<std::string> memory_text_;
    // Without X11 a read ends at once with its result.
    std::optional<Result<std::string>> memory_text_read_;
    std::optional<Result<ColorImage>> memory_image_;
};

// ---------------------------------------------------------------------------
// Native key events as the glue models them (built from SDL key events).

struct PhysicalKey {
    int scancode = 0;  // SDL_Scancode; 0 (SDL_SCANCODE_UNKNOWN) is unidentified
    friend auto operator<=>(PhysicalKey, PhysicalKey) = default;
};

// The named keys the glue distinguishes; Other is any other named key.
enum class NamedKey {
    Enter, Tab, Space, ArrowDown, ArrowLeft, ArrowRight, ArrowUp, End, Home, PageDown, PageUp, Backspace,
    Copy, Cut, Delete, Insert, Paste, Escape, BrowserBack,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Process,  // a key the IME is composing with
    Other,
};

struct LogicalKey {
    enum class Kind { Named, Character, Unidentified, Dead };
    Kind kind = Kind::Unidentified;
    NamedKey named = NamedKey::Other;
    std::string characters;  // Character keys
    std::string name;        // for log lines (SDL's key name)
};

struct NativeKeyEvent {
    PhysicalKey physical;
    LogicalKey logical;
    std::optional<std::string> text;  // the text the key types, when known
    bool pressed = false;
    bool synthetic = false;  // a press reported for a key held when focus arrived
    std::optional<double> stamp {};  // the window system's time of it (see KeyEvent)
};

// The translation tables.
Key key_from_physical(PhysicalKey key);
Key key_from_named(NamedKey key);
// The native key event of an SDL_KEYDOWN/SDL_KEYUP event. While an IME
// composition is in progress the logical key is NamedKey::Process.
NativeKeyEvent native_key_event_from_sdl(SDL_Event const& event, bool ime_composing);
// True when the text may reach the interface as a Text event: not empty, no
// control or private-use characters, and neither ctrl nor command held.
bool is_printable_text(std::string_view text, Modifiers modifiers);

// ---------------------------------------------------------------------------
// Per-window input state.

struct EventResponse {
    bool consumed = false;
    bool repaint = false;
};

class WindowInputState {
public:
    // `window` is only asked for its display (the clipboard's helper window);
    // it may be null in tests.
    WindowInputState(UiContext* ui_context, ViewportId viewport_id, SDL_Window* display_source,
                     std::optional<float> native_pixels_per_point, std::optional<Theme> system_theme,
                     std::optional<size_t> max_texture_side);
    ~WindowInputState();  // frees the cursors it made; SDL video must still run
    WindowInputState(WindowInputState const&) = delete;
    WindowInputState& operator=(WindowInputState const&) = delete;

    // One SDL event for this window. `window` may be null (tests): the
    // scale then comes from the viewport information.
    EventResponse handle_window_event(SDL_Window* window, SDL_Event const& event);
    // Raw relative mouse motion; true when it reached the interface.
    bool on_raw_mouse_motion(double dx, double dy);
    // The input collected since the last call, with time and screen size.
    RawInput take_input(SDL_Window* window);

    void on_cursor_moved(SDL_Window* window, double x, double y);
    // `sdl_button` is SDL_BUTTON_LEFT… SDL_BUTTON_X2; `stamp` as in
    // PointerButtonEvent.
    void on_mouse_button(bool pressed, int sdl_button, std::optional<double> stamp = std::nullopt);
    void translate_key_event(NativeKeyEvent const& event);

    void apply_platform_output(SDL_Window* window, PlatformOutput output);
    // Sends a PastePressedEvent and starts reading the clipboard's text off
    // this thread; the input of a later frame brings it as one PasteEvent
    // (with the empty text when the clipboard holds none). Pastes pressed
    // while a read runs are each answered by that read.
    void request_paste();
    void push_event(UiEvent event);
    SystemClipboard& clipboard() { return clipboard_; }

    // Read-only views for the host and tests.
    RawInput const& pending_input() const { return raw_input_; }
    std::optional<Vec2> pointer_position() const { return pointer_position_; }
    bool allow_ime() const { return allow_ime_; }
    std::set<PhysicalKey> const& ime_swallowed_keys() const { return ime_swallowed_keys_; }
    std::optional<CursorIcon> shown_cursor_icon() const { return shown_cursor_icon_; }
    std::optional<Rect> ime_area_px() const { return ime_area_px_; }
    int ime_area_updates() const { return ime_area_updates_; }  // times the IME area was given to the window

private:
    EventResponse handle_key(SDL_Window* window, NativeKeyEvent const& event);
    EventResponse handle_touch(SDL_Window* window, SDL_Event const& event);
    EventResponse handle_text_editing(std::string text);
    EventResponse handle_text_input(std::string text);
    void take_pasted_text();
    float pixels_per_point_(SDL_Window* window) const;
    bool wants_pointer() const;
    bool is_using_pointer() const;
    bool wants_keyboard() const;
    void set_cursor(CursorIcon icon);

    UiContext* ui_context_;
    ViewportId viewport_id_;
    RawInput raw_input_;
    std::chrono::steady_clock::time_point started_at_;
    std::optional<Vec2> pointer_position_;
    std::optional<uint64_t> touch_pointer_id_;
    std::optional<CursorIcon> shown_cursor_icon_;
    SystemClipboard clipboard_;
    EventStamps event_stamps_;
    uint32_t paste_read_event_type_;    // pushed from the reading thread when a paste's text is read
    size_t unanswered_pastes_ = 0;      // pastes pressed whose text has not come yet
    bool ime_enabled_sent_ = false;
    bool allow_ime_ = false;
    std::optional<Rect> ime_area_px_;
    std::set<PhysicalKey> ime_swallowed_keys_;
    bool ime_composing_ = false;        // an IME preedit is showing
    Vec2 inner_size_px_;                // last size SDL reported, for tests without a window
    bool minimized_ = false;            // likewise
    bool last_taken_had_events_ = false;  // the input of the frame just run held events
    int ime_area_updates_ = 0;
    std::unique_ptr<class CursorCache> cursors_;
};

// ---------------------------------------------------------------------------
// Feeding ImGui 1.86 (old input API) from the collected input.

class ImGuiInputFeeder {
public:
    // Key map, backend flags and clipboard hooks on the current context's IO.
    // ImGui's own copy/cut text goes to the next collect_output; its paste
    // reads the Paste event of the frame. The clipboard is never read here:
    // its owner may keep the frame waiting.
    void install(ImGuiIO& io);
    // Applies the frame's events to `io` (positions, buttons, keys, wheel,
    // text, focus; Cut/Copy/Paste as one-frame ctrl+X/C/V presses). ImGui
    // 1.86 reads state, not a queue, so a key that changes twice in one
    // frame, anything after a button change, a key let go after text typed
    // in the frame, and typed text beside a clipboard press (ImGui drops
    // characters while ctrl is down) wait for the next frame: on return
    // `input.events` holds the events applied now and the rest is kept. A frame shows the modifiers
    // that came with its keys and buttons. True when the next frame is due
    // at once: events wait, or the modifiers shown are no longer held.
    bool feed(ImGuiIO& io, RawInput& input);
    bool has_pending() const { return !pending_.empty(); }
    // After ImGui::Render: ImGui's clipboard writes, its cursor (unless the
    // application set one other than Default) and the IME request of the
    // active text field; a field that let go in this frame asks for nothing.
    void collect_output(PlatformOutput& output);

private:
    static char const* get_clipboard_text(void* self);
    static void set_clipboard_text(void* self, char const* text);
    void time_since_last_press(ImGuiIO& io, int button, std::optional<double> stamp);

    std::vector<UiEvent> pending_;
    std::array<std::optional<double>, 5> press_stamps_;  // of each button's last press handed to ImGui
    std::vector<Key> release_next_;  // keys pressed by Cut/Copy/Paste events
    Modifiers applied_modifiers_;    // of the last input handed to ImGui
    std::optional<std::string> paste_text_;
    std::vector<std::string> copied_texts_;
    double last_time_ = -1.0;
};

// ---------------------------------------------------------------------------
// Native window and viewport commands.

struct ViewportBuilder {
    std::optional<std::string> title;
    std::optional<Vec2> position, inner_size, min_inner_size, max_inner_size;
    std::optional<bool> fullscreen, maximized, resizable, transparent, decorations, visible, active;
    std::optional<bool> close_button, minimize_button, maximize_button;
    std::optional<WindowLevel> window_level;
    std::optional<IconData> icon;
    std::optional<bool> mouse_passthrough;
};

inline constexpr char const* DEFAULT_WINDOW_TITLE = "Quorvel window";

// The SDL window flags, size and position derived from a description.
struct WindowAttributes {
    std::string title;
    uint32_t sdl_flags = 0;
    std::optional<Vec2> position;  // logical units
    std::optional<Vec2> inner_size, min_inner_size, max_inner_size;
    bool active = true;
    bool transparent = false;
    WindowLevel window_level = WindowLevel::Normal;
    std::optional<IconData> icon;
};

WindowAttributes build_window_attributes(UiContext const& ui, ViewportBuilder const& builder);
// Creates the SDL window (with SDL_WINDOW_OPENGL); the SDL error on failure.
Result<SDL_Window*> open_native_window(UiContext const& ui, ViewportBuilder const& builder);
void apply_viewport_settings(UiContext const& ui, SDL_Window* window, ViewportBuilder const& builder);
void refresh_viewport_info(ViewportInfo& info, UiContext const& ui, SDL_Window* window, bool is_first_time);
void apply_viewport_command(UiContext const& ui, SDL_Window* window, ViewportCommand command, ViewportInfo& info,
                            std::vector<RequestedAction>& actions);
// Sets the window icon from RGBA data; false (with a warning) when the data
// is empty or its size does not match width × height × 4.
bool set_window_icon(SDL_Window* window, IconData const& icon);
std::optional<Rect> inner_rect_in_points(SDL_Window* window, float pixels_per_point);
std::optional<Rect> outer_rect_in_points(SDL_Window* window, float pixels_per_point);

// Opens a web address in the default browser without a shell: xdg-open is
// started with the address as its only argument.
Result<void> open_url(std::string const& url);

// Makes the window a drop target for other programs' drags (XDND, on a
// thread of its own: the handlers run there). Once per process; false when
// the window is not on X11 or no second connection opens. The runner
// unregisters when the window closes.
bool register_native_drop(SDL_Window* window, DropHandlers handlers);
void unregister_native_drop();

// Reads the bound framebuffer's back buffer (width × height pixels from the
// bottom-left corner) into top-down RGBA. Needs a current GL context.
ColorImage capture_back_buffer(int width, int height);

// ---------------------------------------------------------------------------
// The window and its event loop.

// Wakes the event loop from any thread.
class RepaintHandle {
public:
    // Another frame as soon as possible.
    void request_repaint() const;
    // A frame no later than `delay` from now.
    void request_repaint_after(std::chrono::milliseconds delay) const;
    // Wakes the loop for the application's work between frames without
    // asking for a frame: that work asks for one when the screen changes.
    void wake() const;

private:
    friend class NativeRunner;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Handed to the application once, after the window, the GL context and the
// ImGui context exist and before the first frame (fonts may be added then).
struct StartContext {
    SDL_Window* window = nullptr;
    SDL_GLContext gl_context = nullptr;
    UiContext* ui = nullptr;
    RepaintHandle repaint;
    SystemClipboard* clipboard = nullptr;
    int max_texture_side = 0;
};

// A GL context that shares objects with the main one, for a worker thread:
// make it current there with SDL_GL_MakeCurrent(window, context). Must be
// called on the main thread; the main context stays current.
Result<SDL_GLContext> create_shared_gl_context(SDL_Window* window, SDL_GLContext main_context);

// One frame. ImGui's NewFrame has run when the application is called, and
// the frame's input has been fed to ImGui.
//
// Clipboard use: a paste key combination (or command::RequestPaste) arrives
// as one PasteEvent in the `input.events` of a later frame, once the text
// has been read off the main thread (its text empty when the clipboard holds
// none: then `clipboard.request_image()` starts reading the image, which a
// later frame takes with `clipboard.take_image()`: the pixels or a status
// text); copying
// is `output.commands.push_back(CopyTextCommand{…})` or CopyImageCommand.
// Shortcuts read keys through ImGui (`ImGui::IsKeyPressed(key_index(Key::F))`,
// `io.KeyCtrl`) or from the KeyEvents of `input.events`; ctrl+X/C/V never
// arrive as keys, only as Cut/Copy/Paste events.
struct Frame {
    RawInput const& input;           // events of this frame (keys, paste, screenshots…)
    ViewportInfo const& viewport;    // window rectangles, scale, focus
    PlatformOutput& output;          // add clipboard/URL commands; set cursor_icon to override ImGui's
    std::vector<ViewportCommand>& commands;  // close, screenshot, title…
    SystemClipboard& clipboard;      // image paste reads here
    RepaintHandle repaint;
    SDL_Window* window = nullptr;
};

// Where one rendered frame spent its time, in milliseconds of wall time:
// the application's update, ImGui's render, the GL submission of its draw
// lists, and the buffer swap (where a driver may finish the frame's
// rasterisation). `cpu_ms` is the main thread's own CPU time for the whole
// frame; the rest of `total_ms` was spent waiting.
struct FrameTimes {
    std::chrono::steady_clock::time_point started;
    double update_ms = 0.0;
    double render_ms = 0.0;
    double draw_ms = 0.0;
    double swap_ms = 0.0;
    double total_ms = 0.0;
    double cpu_ms = 0.0;
};

struct NativeOptions {
    ViewportBuilder viewport;  // title, 960 × 640 inner size, icon…
    bool vsync = true;
    // Called after every rendered frame, when set.
    std::function<void(FrameTimes const&)> on_frame_times;
};

struct AppCallbacks {
    std::function<void(StartContext&)> on_start;  // once, before the first frame
    std::function<void(Frame&)> on_frame;         // once per frame
    // Each time the loop wakes, before it decides on a frame: work that may
    // change nothing on screen. No ImGui calls; the GL context is current.
    std::function<void(RepaintHandle const&)> on_wake;
    // Once, when the window is asked to close, before the input that came
    // with the request gets its frames.
    std::function<void()> on_close_requested;
    std::function<void()> on_exit;                // once, when the window closes
};

// Creates the window, the OpenGL 3.3 core context (through libepoxy), the
// ImGui context with its OpenGL3 renderer, and runs the event loop until the
// window closes (the user, or a Close command). Frames come from input and
// from repaint requests; an idle window sleeps in SDL_WaitEventTimeout. The
// error text of SDL/GL start-up when the window cannot be created.
Result<void> run_native_window(NativeOptions const& options, AppCallbacks callbacks);

}  // namespace hobrel
