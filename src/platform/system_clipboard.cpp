// The system clipboard: copied text through SDL, images as image/png
// through our own X11 selection code. Our image is offered from a hidden
// helper window on SDL's display connection; its requests arrive as
// SDL_SYSWMEVENT and are answered from an event watch, so they are served
// even while SDL itself waits for a selection. What the clipboard holds,
// text or image, is read on a thread of its own over a connection of that
// thread's, which never disturbs SDL's event queue: the owner may answer
// slowly, never, or for ever, and the frame takes the finished read later.
#include "platform/platform.h"

#include "image_formats/image_formats.h"
#include "platform/log.h"
#include "platform/x11_selection.h"
#include "support/guarded_work.h"

#include <SDL.h>
#include <SDL_syswm.h>

// libstb exports the in-memory PNG writer, but its header only declares it
// inside the implementation section.
extern "C" unsigned char* stbi_write_png_to_mem(unsigned char const* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

#include <condition_variable>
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
constexpr char const* NO_TEXT = "the clipboard holds no text";
// Nobody takes a read stopped at close; the text only ends it.
constexpr char const* READ_STOPPED = "the clipboard read was stopped";
// How long a close waits for a read to look at its stop token.
constexpr auto STOP_GRACE = std::chrono::milliseconds(50);
// Text is pasted into fields and read as board items on the interface
// thread: more than this is no text a person pastes.
constexpr uint64_t MAX_PASTED_TEXT_BYTES = 4 << 20;

// Image types we can decode, best first.
constexpr char const* IMAGE_TARGETS[] = {"image/png", "image/bmp", "image/jpeg", "image/gif"};
// Targets through which an owner hands over text; the first two are UTF-8.
constexpr char const* TEXT_TARGETS[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT",
                                        "COMPOUND_TEXT"};

bool sdl_video_ready() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

bool offers(std::vector<std::string> const& targets, char const* target) {
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// A pasted text keeps single CRs but turns each CR LF pair into LF.
std::string without_carriage_returns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Text as a paste takes it: it ends at its first NUL, as a C string does,
// and an empty text is none.
Result<std::string> pasted_text(std::string_view bytes) {
    std::string_view const text = bytes.substr(0, bytes.find('\0'));
    if (text.empty()) return fail(NO_TEXT);
    return without_carriage_returns(text);
}

// Through SDL, which waits up to a second for a silent owner: only where
// there is no X11 to read the clipboard ourselves.
Result<std::string> sdl_text() {
    if (!SDL_HasClipboardText()) return fail(NO_TEXT);
    char* text = SDL_GetClipboardText();
    if (!text) return fail(SDL_GetError());
    Result<std::string> out = pasted_text(text);
    SDL_free(text);
    return out;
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

// The bytes of the clipboard's image, as the owner sent them in the target
// they came in.
struct ImageBytes {
    support::GrowingBytes bytes;
    char const* target = nullptr;
};

// Asks the CLIPBOARD owner for its best image over `reader`, a connection
// that only this call uses. The bytes are capped at the decoders' budget: an
// owner can send INCR chunks for ever.
Result<ImageBytes> read_image(Display* reader, Window window, std::stop_token stop) {
    auto targets = TRY(x11::read_targets(reader, window, TARGETS_TIMEOUT, {}, {}, stop));
    for (char const* target : IMAGE_TARGETS) {
        if (!offers(targets, target)) continue;
        x11::ReadLimits const limits { .max_bytes = MAX_DECODED_PIXEL_BYTES,
                                       .deadline = x11::Deadline::EachAnswer,
                                       .stop = stop };
        return ImageBytes { TRY(x11::read_selection(reader, window, target, ANSWER_TIMEOUT, {}, {}, limits)), target };
    }
    return fail(NO_IMAGE);
}

// Asks the CLIPBOARD owner for its text over `reader`, a connection that
// only this call uses. Text is asked for only when the owner offers some:
// some owners answer every target with their one payload. The bytes are
// capped: an owner can send INCR chunks for ever.
Result<std::string> read_text(Display* reader, Window window, std::stop_token stop) {
    auto targets = TRY(x11::read_targets(reader, window, TARGETS_TIMEOUT, {}, {}, stop));
    bool const has_text = std::any_of(std::begin(TEXT_TARGETS), std::end(TEXT_TARGETS),
                                      [&](char const* target) { return offers(targets, target); });
    if (!has_text) return fail(NO_TEXT);
    // UTF8_STRING, as SDL asks: owners of other text targets convert to it.
    char const* const target = !offers(targets, TEXT_TARGETS[0]) && offers(targets, TEXT_TARGETS[1]) ? TEXT_TARGETS[1]
                                                                                                    : TEXT_TARGETS[0];
    x11::ReadLimits const limits { .max_bytes = MAX_PASTED_TEXT_BYTES,
                                   .deadline = x11::Deadline::EachAnswer,
                                   .stop = stop };
    auto bytes = TRY(x11::read_selection(reader, window, target, ANSWER_TIMEOUT, {}, {}, limits));
    return pasted_text(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

// Opens a connection of the calling thread's own for one read of the
// clipboard. The owner may be SDL's own clipboard window (text copied by
// this program), which the main thread's event loop keeps answering.
template <class T>
Result<T> read_on_own_connection(std::string const& display_name, std::stop_token stop,
                                 Result<T> (*read)(Display*, Window, std::stop_token)) {
    Display* reader = XOpenDisplay(display_name.c_str());
    if (!reader) return fail(fmt::format("cannot open X11 display {}", display_name));
    Window const window = x11::create_helper_window(reader);
    auto result = support::guarded_result([&] { return read(reader, window, std::move(stop)); });
    XDestroyWindow(reader, window);
    XCloseDisplay(reader);
    return result;
}

// One read at a time on a thread of its own: the frame takes the finished
// result later. A read that needs no thread finishes at once. Whatever
// leaves a read, a failed allocation included, becomes its failure text.
template <class T>
class BackgroundRead {
public:
    ~BackgroundRead() { stop(); }

    bool running() {
        std::lock_guard lock(state_->mutex);
        return state_->running;
    }

    // `done` is called on the reading thread once the result can be taken,
    // never after `stop`.
    void start(std::function<T(std::stop_token)> read, std::function<void()> done) {
        thread_ = {};
        {
            std::lock_guard lock(state_->mutex);
            state_->finished.reset();
            state_->running = true;
        }
        thread_ = std::jthread([state = state_, read = std::move(read), done = std::move(done)](std::stop_token stop) {
            T result = support::guarded_result([&] { return read(stop); });
            std::lock_guard lock(state->mutex);
            state->running = false;
            state->ended.notify_all();
            if (state->abandoned) return;
            state->finished = std::move(result);
            if (done) done();
        });
    }

    void finish(T result, std::function<void()> const& done) {
        {
            std::lock_guard lock(state_->mutex);
            state_->finished = std::move(result);
        }
        if (done) done();
    }

    std::optional<T> take() {
        std::lock_guard lock(state_->mutex);
        return std::exchange(state_->finished, std::nullopt);
    }

    // A read gives up at its next look at the token, which it takes often
    // while it talks to the owner. A decode under way cannot look: it is
    // left to end on its own thread, which holds all it uses, rather than
    // keep a closing window on screen for seconds.
    void stop() {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        std::unique_lock lock(state_->mutex);
        bool const ended = state_->ended.wait_for(lock, STOP_GRACE, [&] { return !state_->running; });
        state_->abandoned = true;
        lock.unlock();
        if (ended) thread_.join();
        else thread_.detach();
        // A read started later reports to a state of its own.
        state_ = std::make_shared<State>();
    }

    // Waits for a read still running to end on its own, until `deadline`;
    // one still running then is stopped and gives no result. False when a
    // read was stopped.
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        if (!thread_.joinable()) return true;
        std::unique_lock lock(state_->mutex);
        bool const ended = state_->ended.wait_until(lock, deadline, [&] { return !state_->running; });
        lock.unlock();
        if (!ended) {
            stop();
            return false;
        }
        thread_.join();
        return true;
    }

private:
    // What the reading thread shares with its owner, which may be gone
    // before the thread ends.
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        bool running = false;        // guarded by mutex
        bool abandoned = false;      // guarded by mutex
        std::optional<T> finished;   // guarded by mutex
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::jthread thread_;
};

}  // namespace

class X11Clipboard {
public:
    static std::unique_ptr<X11Clipboard> create(SDL_Window* window) {
        if (!window) return nullptr;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
        return std::unique_ptr<X11Clipboard>(new X11Clipboard(info.info.x11.display));
    }

    ~X11Clipboard() {
        text_read_.stop();
        image_read_.stop();
        SDL_DelEventWatch(&X11Clipboard::watch, this);
        XDestroyWindow(display_, helper_);
        XFlush(display_);
    }

    Result<void> set_png(std::vector<uint8_t> png) {
        if (!owner_.own(std::move(png))) return fail("another program kept the clipboard");
        return {};
    }

    // Called once SDL offers `text` as the clipboard's: SDL's clipboard
    // window owns CLIPBOARD from then on, until another program copies.
    void copied_text(std::string text) {
        own_text_ = std::move(text);
        own_text_owner_ = XGetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False));
    }

    void request_text(std::function<void()> done) {
        if (text_read_.running()) return;
        Window const owner = XGetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False));
        // Our helper offers its image alone.
        if (owner == None || owner == helper_) return text_read_.finish(fail(NO_TEXT), done);
        // Our own text is taken as it was copied: its owner's window is
        // served only by the main loop, which is this thread, and at a close
        // no longer runs.
        if (owner == own_text_owner_) return text_read_.finish(pasted_text(own_text_), done);
        text_read_.start(
            [display_name = std::string(DisplayString(display_))](std::stop_token stop) {
                return read_on_own_connection<std::string>(display_name, std::move(stop), &read_text);
            },
            std::move(done));
    }

    std::optional<Result<std::string>> take_text() { return text_read_.take(); }

    void request_image(std::function<void()> done) {
        if (image_read_.running()) return;
        // Our own image: the request would come back to the main thread.
        std::optional<std::vector<uint8_t>> own;
        if (owner_.owns()) own = owner_.payload();
        image_read_.start(
            [own = std::move(own), display_name = std::string(DisplayString(display_))](
                std::stop_token stop) -> Result<ColorImage> {
                if (own) return decode(*own, x11::PNG_TARGET);
                auto image = TRY(read_on_own_connection<ImageBytes>(display_name, stop, &read_image));
                // A program closing meanwhile wants no picture.
                if (stop.stop_requested()) return fail(READ_STOPPED);
                return decode(image.bytes, image.target);
            },
            std::move(done));
    }

    std::optional<Result<ColorImage>> take_image() { return image_read_.take(); }

    bool finish_reads(std::chrono::steady_clock::time_point deadline) {
        bool const text_ended = text_read_.wait_until(deadline);
        return image_read_.wait_until(deadline) && text_ended;
    }

    bool handle_event(XEvent const& event) { return owner_.handle_event(event); }

private:
    explicit X11Clipboard(Display* display)
        : display_(display), helper_(x11::create_helper_window(display)),
          owner_(display, helper_) {
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_AddEventWatch(&X11Clipboard::watch, this);
    }

    static int watch(void* self, SDL_Event* event) {
        if (event->type == SDL_SYSWMEVENT && event->syswm.msg && event->syswm.msg->subsystem == SDL_SYSWM_X11)
            static_cast<X11Clipboard*>(self)->handle_event(event->syswm.msg->msg.x11.event);
        return 0;
    }

    Display* display_;
    Window helper_;
    x11::SelectionOwner owner_;
    std::string own_text_;
    Window own_text_owner_ = None;
    BackgroundRead<Result<std::string>> text_read_;
    BackgroundRead<Result<ColorImage>> image_read_;
};

SystemClipboard::SystemClipboard(SDL_Window* window) : x11_(X11Clipboard::create(window)) {
    log(LogLevel::Trace, CLIPBOARD_LOG_TARGET, "Initializing clipboard ({})",
        x11_ ? "X11 selections, our own text through SDL" : "SDL text only");
}

SystemClipboard::~SystemClipboard() = default;
SystemClipboard::SystemClipboard(SystemClipboard&&) noexcept = default;
SystemClipboard& SystemClipboard::operator=(SystemClipboard&&) noexcept = default;

void SystemClipboard::request_text(std::function<void()> done) {
    if (x11_) return x11_->request_text(std::move(done));
    if (!sdl_video_ready())
        memory_text_read_ = memory_text_ ? pasted_text(*memory_text_) : Result<std::string>(fail(NO_TEXT));
    else
        memory_text_read_ = sdl_text();
    if (done) done();
}

std::optional<Result<std::string>> SystemClipboard::take_text() {
    auto read = x11_ ? x11_->take_text() : std::exchange(memory_text_read_, std::nullopt);
    if (read && !*read) log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to paste from clipboard: {}", read->error());
    return read;
}

void SystemClipboard::set_text(std::string text) {
    if (!sdl_video_ready()) {
        memory_text_ = std::move(text);
        return;
    }
    if (SDL_SetClipboardText(text.c_str()) != 0) {
        log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to copy or cut to clipboard: {}", SDL_GetError());
        return;
    }
    if (x11_) x11_->copied_text(std::move(text));
}

void SystemClipboard::set_image(ColorImage const& image) {
    if (!x11_) {
        log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to copy or cut to clipboard: {}", NO_X11);
        return;
    }
    auto png = encode_png(image);
    if (png) {
        if (auto owned = x11_->set_png(std::move(*png)); !owned) png = std::unexpected(owned.error());
    }
    if (!png) {
        log(LogLevel::Error, CLIPBOARD_LOG_TARGET, "Failed to copy or cut to clipboard: {}", png.error());
        return;
    }
    log(LogLevel::Debug, CLIPBOARD_LOG_TARGET, "Copied image to clipboard");
}

void SystemClipboard::request_image(std::function<void()> done) {
    if (x11_) return x11_->request_image(std::move(done));
    memory_image_ = fail(NO_X11);
    if (done) done();
}

std::optional<Result<ColorImage>> SystemClipboard::take_image() {
    if (x11_) return x11_->take_image();
    return std::exchange(memory_image_, std::nullopt);
}

bool SystemClipboard::finish_reads(std::chrono::steady_clock::time_point deadline) {
    return !x11_ || x11_->finish_reads(deadline);
}

bool SystemClipboard::handle_x11_event(void const* xevent) {
    return x11_ && x11_->handle_event(*static_cast<XEvent const*>(xevent));
}

}  // namespace hobrel
