// The system clipboard: text through SDL, images as image/png through our
// own X11 selection code. Our image is offered from a hidden helper window on
// SDL's display connection; its requests arrive as SDL_SYSWMEVENT and are
// answered from an event watch, so they are served even while SDL itself
// waits for a selection. Other programs' images are read over a second
// connection of our own, which never disturbs SDL's event queue.
#include "platform/platform.h"

#include "platform/log.h"
#include "platform/x11_selection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <stb_image.h>

// libstb exports the in-memory PNG writer, but its header only declares it
// inside the implementation section.
extern "C" unsigned char* stbi_write_png_to_mem(unsigned char const* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

#include <cstdlib>

namespace hobrel {
namespace {

constexpr auto TARGETS_TIMEOUT = std::chrono::milliseconds(1000);
constexpr auto TRANSFER_TIMEOUT = std::chrono::milliseconds(5000);
constexpr char const* NO_X11 = "clipboard images need an X11 display";
constexpr char const* NO_IMAGE = "no image is offered";

// Image types we can decode, best first.
constexpr char const* IMAGE_TARGETS[] = {"image/png", "image/bmp", "image/jpeg", "image/gif"};

bool sdl_video_ready() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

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

Result<ColorImage> decode(std::vector<uint8_t> const& bytes) {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return fail(fmt::format("failed to decode image: {}", stbi_failure_reason()));
    ColorImage image;
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    image.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return image;
}

}  // namespace

class X11ImageClipboard {
public:
    static std::unique_ptr<X11ImageClipboard> create(SDL_Window* window) {
        if (!window) return nullptr;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
        return std::unique_ptr<X11ImageClipboard>(new X11ImageClipboard(info.info.x11.display));
    }

    ~X11ImageClipboard() {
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

    Result<ColorImage> get_image() {
        // Our own image: the request would come back to this very thread.
        if (owner_.owns()) return decode(owner_.payload());
        Atom const clipboard = XInternAtom(display_, "CLIPBOARD", False);
        if (XGetSelectionOwner(display_, clipboard) == None) return fail(NO_IMAGE);
        TRY(open_reader());
        // The owner may be SDL itself (text copied by this program), which
        // answers only while its connection is pumped.
        x11::WaitPump const pump = [] { SDL_PumpEvents(); };
        auto targets = TRY(x11::read_targets(reader_, reader_window_, TARGETS_TIMEOUT, pump));
        for (char const* target : IMAGE_TARGETS) {
            if (std::find(targets.begin(), targets.end(), target) == targets.end()) continue;
            auto bytes = TRY(x11::read_selection(reader_, reader_window_, target, TRANSFER_TIMEOUT, pump));
            return decode(bytes);
        }
        return fail(NO_IMAGE);
    }

    bool handle_event(XEvent const& event) { return owner_.handle_event(event); }

private:
    explicit X11ImageClipboard(Display* display)
        : display_(display), helper_(x11::create_helper_window(display)),
          owner_(display, helper_) {
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_AddEventWatch(&X11ImageClipboard::watch, this);
    }

    static int watch(void* self, SDL_Event* event) {
        if (event->type == SDL_SYSWMEVENT && event->syswm.msg && event->syswm.msg->subsystem == SDL_SYSWM_X11)
            static_cast<X11ImageClipboard*>(self)->handle_event(event->syswm.msg->msg.x11.event);
        return 0;
    }

    Result<void> open_reader() {
        if (reader_) return {};
        reader_ = XOpenDisplay(DisplayString(display_));
        if (!reader_) return fail(fmt::format("cannot open X11 display {}", DisplayString(display_)));
        reader_window_ = x11::create_helper_window(reader_);
        return {};
    }

    Display* display_;
    Window helper_;
    x11::SelectionOwner owner_;
    Display* reader_ = nullptr;
    Window reader_window_ = None;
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
    if (!SDL_HasClipboardText()) {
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

Result<ColorImage> SystemClipboard::get_image() {
    if (!images_) return fail(NO_X11);
    return images_->get_image();
}

bool SystemClipboard::handle_x11_event(void const* xevent) {
    return images_ && images_->handle_event(*static_cast<XEvent const*>(xevent));
}

}  // namespace hobrel
