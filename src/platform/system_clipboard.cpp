// The system clipboard: text through SDL, images as image/png through our
// own X11 selection code. Our image is offered from a hidden helper window on
// SDL's display connection; its requests arrive as SDL_SYSWMEVENT and are
// answered from an event watch, so they are served even while SDL itself
// waits for a selection. Other programs' images are read on a thread of
// their own over a connection of that thread's, which never disturbs SDL's
// event queue; the frame takes the finished read later.
#include "platform/platform.h"

#include "image_formats/image_formats.h"
#include "platform/log.h"
#include "platform/x11_selection.h"

#include <SDL.h>
#include <SDL_syswm.h>

// libstb exports the in-memory PNG writer, but its header only declares it
// inside the implementation section.
extern "C" unsigned char* stbi_write_png_to_mem(unsigned char const* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

#include <cstdlib>
#include <mutex>
#include <thread>

namespace hobrel {
namespace {

constexpr auto TARGETS_TIMEOUT = std::chrono::milliseconds(1000);
// How long the owner may stay silent before its next answer: a large image
// from a slow owner takes as long as the owner keeps sending.
constexpr auto ANSWER_TIMEOUT = std::chrono::milliseconds(5000);
constexpr char const* NO_X11 = "clipboard images need an X11 display";
constexpr char const* NO_IMAGE = "no image is offered";

// Image types we can decode, best first.
constexpr char const* IMAGE_TARGETS[] = {"image/png", "image/bmp", "image/jpeg", "image/gif"};
// Targets through which an owner hands over text.
constexpr char const* TEXT_TARGETS[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT",
                                        "COMPOUND_TEXT"};

bool sdl_video_ready() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

bool offers(std::vector<std::string> const& targets, char const* target) {
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

Result<std::vector<uint8_t>> encode_png(ColorImage const& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        return fail(fmt::format("image of {} bytes does not match {} x {} pixels", image.rgba.size(), image.width,
                                image.height));
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(image.rgba.data(), static_cast<int>(image.width) * 4,
                                               static_cast<int>(image.width), static_cast<int>(image.height), 4,
                                               &length);
    if (!png) return fail("failed to encode png");
    std::vector<uint8_t> bytes(png, png + length);
    std::free(png);
    return bytes;
}

// Decoded as any image file is, under the same pixel budget and with the
// same refusal texts.
Result<ColorImage> decode(std::span<uint8_t const> bytes, std::string_view mime_type) {
    auto decoded = TRY(decode_image_bytes(bytes, std::nullopt, mime_type));
    return ColorImage { decoded.width, decoded.height, std::move(decoded.rgba) };
}

// Asks the CLIPBOARD owner for its best image over `reader`, a connection
// that only this call uses. The bytes are capped at the decoders' budget: an
// owner can send INCR chunks for ever.
Result<ColorImage> read_image(Display* reader, Window window, x11::WaitPump const& pump, std::stop_token stop) {
    auto targets = TRY(x11::read_targets(reader, window, TARGETS_TIMEOUT, pump, {}, stop));
    for (char const* target : IMAGE_TARGETS) {
        if (!offers(targets, target)) continue;
        x11::ReadLimits const limits { .max_bytes = MAX_DECODED_PIXEL_BYTES,
                                       .deadline = x11::Deadline::EachAnswer,
                                       .stop = stop };
        auto bytes = TRY(x11::read_selection(reader, window, target, ANSWER_TIMEOUT, pump, {}, limits));
        return decode(bytes, target);
    }
    return fail(NO_IMAGE);
}

}  // namespace

class X11ImageClipboard {
public:
    static std::unique_ptr<X11ImageClipboard> create(SDL_Window* window) {
        if (!window) return nullptr;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
        return std::unique_ptr<X11ImageClipboard>(new X11ImageClipboard(info.info.x11.display, info.info.x11.window));
    }

    ~X11ImageClipboard() {
        // A read still running gives up at its next look at the token.
        read_thread_ = {};
        SDL_DelEventWatch(&X11ImageClipboard::watch, this);
        if (reader_) {
            XDestroyWindow(reader_, reader_window_);
            XCloseDisplay(reader_);
        }
        XDestroyWindow(display_, helper_);
        XFlush(display_);
    }

    Result<void> set_png(std::vector<uint8_t> png) {
        if (!owner_.own(std::move(png))) return fail("another program kept the clipboard");
        return {};
    }

    // False when the owner surely has no text, so SDL is not asked for it:
    // some owners answer every target with their one payload, and a payload
    // large enough for INCR then waits for SDL to take its chunks, which it
    // never does, while the owner answers no one else.
    bool may_hold_text() {
        Window const owner = XGetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False));
        if (owner == None || owner == sdl_window_) return true;
        if (owner_.owns()) return false;
        if (!open_reader()) return true;
        x11::WaitPump const pump = [] { SDL_PumpEvents(); };
        auto const targets = x11::read_targets(reader_, reader_window_, TARGETS_TIMEOUT, pump);
        if (!targets) return true;
        return std::any_of(std::begin(TEXT_TARGETS), std::end(TEXT_TARGETS),
                           [&](char const* target) { return offers(*targets, target); });
    }

    void request_image(std::function<void()> done) {
        if (read_thread_.joinable() && !read_finished()) return;
        read_thread_ = {};
        // Our own image: the request would come back to the main thread.
        std::optional<std::vector<uint8_t>> own;
        if (owner_.owns()) own = owner_.payload();
        std::string const display_name = DisplayString(display_);
        {
            std::lock_guard lock(mutex_);
            finished_.reset();
            running_ = true;
        }
        read_thread_ = std::jthread([this, own = std::move(own), display_name, done = std::move(done)](
                                        std::stop_token stop) {
            Result<ColorImage> image = own ? decode(*own, x11::PNG_TARGET) : read_other_image(display_name, stop);
            {
                std::lock_guard lock(mutex_);
                finished_ = std::move(image);
                running_ = false;
            }
            if (done) done();
        });
    }

    std::optional<Result<ColorImage>> take_image() {
        std::lock_guard lock(mutex_);
        return std::exchange(finished_, std::nullopt);
    }

    bool handle_event(XEvent const& event) { return owner_.handle_event(event); }

private:
    X11ImageClipboard(Display* display, Window sdl_window)
        : display_(display), sdl_window_(sdl_window), helper_(x11::create_helper_window(display)),
          owner_(display, helper_) {
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_AddEventWatch(&X11ImageClipboard::watch, this);
    }

    static int watch(void* self, SDL_Event* event) {
        if (event->type == SDL_SYSWMEVENT && event->syswm.msg && event->syswm.msg->subsystem == SDL_SYSWM_X11)
            static_cast<X11ImageClipboard*>(self)->handle_event(event->syswm.msg->msg.x11.event);
        return 0;
    }

    bool read_finished() {
        std::lock_guard lock(mutex_);
        return !running_;
    }

    // On the read thread. The owner may be SDL itself (text copied by this
    // program), which the main thread's event loop keeps answering.
    static Result<ColorImage> read_other_image(std::string const& display_name, std::stop_token stop) {
        Display* reader = XOpenDisplay(display_name.c_str());
        if (!reader) return fail(fmt::format("cannot open X11 display {}", display_name));
        Window const window = x11::create_helper_window(reader);
        auto image = read_image(reader, window, {}, std::move(stop));
        XDestroyWindow(reader, window);
        XCloseDisplay(reader);
        return image;
    }

    bool open_reader() {
        if (reader_) return true;
        reader_ = XOpenDisplay(DisplayString(display_));
        if (!reader_) return false;
        reader_window_ = x11::create_helper_window(reader_);
        return true;
    }

    Display* display_;
    Window sdl_window_;
    Window helper_;
    x11::SelectionOwner owner_;
    // The main thread's connection for reading other programs' targets.
    Display* reader_ = nullptr;
    Window reader_window_ = None;

    std::mutex mutex_;
    bool running_ = false;                           // guarded by mutex_
    std::optional<Result<ColorImage>> finished_;     // guarded by mutex_
    std::jthread read_thread_;
};

SystemClipboard::SystemClipboard(SDL_Window* window) : images_(X11ImageClipboard::create(window)) {
    log(LogLevel::Trace, CLIPBOARD_LOG_TARGET, "Initializing clipboard ({})",
        images_ ? "SDL text, X11 images" : "SDL text only");
}

SystemClipboard::~SystemClipboard() = default;
SystemClipboard::SystemClipboard(SystemClipboard&&) noexcept = default;
SystemClipboard& SystemClipboard::operator=(SystemClipboard&&) noexcept = default;

std::optional<std::string> SystemClipboard::get_text() {
    if (!sdl_video_ready()) {
        if (memory_text_) return memory_text_;
        log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to paste from clipboard: the clipboard holds no text");
        return std::nullopt;
    }
    if ((images_ && !images_->may_hold_text()) || !SDL_HasClipboardText()) {
        log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to paste from clipboard: the clipboard holds no text");
        return std::nullopt;
    }
    char* text = SDL_GetClipboardText();
    if (!text) {
        log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to paste from clipboard: {}", SDL_GetError());
        return std::nullopt;
    }
    std::string out = text;
    SDL_free(text);
    return out;
}

void SystemClipboard::set_text(std::string text) {
    if (!sdl_video_ready()) {
        memory_text_ = std::move(text);
        return;
    }
    if (SDL_SetClipboardText(text.c_str()) != 0)
        log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to copy or cut to clipboard: {}", SDL_GetError());
}

void SystemClipboard::set_image(ColorImage const& image) {
    if (!images_) {
        log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to copy or cut to clipboard: {}", NO_X11);
        return;
    }
    auto png = encode_png(image);
    if (png) {
        if (auto owned = images_->set_png(std::move(*png)); !owned) png = std::unexpected(owned.error());
    }
    if (!png) {
        log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to copy or cut to clipboard: {}", png.error());
        return;
    }
    log(LogLevel::Debug, CLIPBOARD_LOG_TARGET, "Copied image to clipboard");
}

void SystemClipboard::request_image(std::function<void()> done) {
    if (images_) return images_->request_image(std::move(done));
    memory_image_ = fail(NO_X11);
    if (done) done();
}

std::optional<Result<ColorImage>> SystemClipboard::take_image() {
    if (images_) return images_->take_image();
    return std::exchange(memory_image_, std::nullopt);
}

bool SystemClipboard::handle_x11_event(void const* xevent) {
    return images_ && images_->handle_event(*static_cast<XEvent const*>(xevent));
}

}  // namespace hobrel
