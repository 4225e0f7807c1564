// Image exchange over the X11 CLIPBOARD selection. Needs an X server
// (the suite runs under xvfb-run); skipped without DISPLAY.
// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "image_formats/image_formats.h"
#include "platform/platform.h"
#include "platform/x11_selection.h"
#include "private_display.h"
#include "test_support/clipboard_owner.h"
#include "test_support/memory_ceiling.h"
#include "test_support/poll_until.h"
#include "test_support/sanitizer.h"
#include "test_support/temp_dir.h"

#include <SDL.h>
#include <png.h>
#include <stb_image.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <random>
#include <thread>

extern "C" unsigned char* stbi_write_png_to_mem(unsigned char const* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace {

using namespace std::chrono_literals;

// These tests drive two connections from two threads.
[[maybe_unused]] Status const threads_ready = XInitThreads();

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(42);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

hobrel::ColorImage noisy_image(uint32_t width, uint32_t height) {
    auto const bytes = pattern(static_cast<size_t>(width) * height * 4);
    hobrel::ColorImage image{width, height, support::PixelBytes(bytes.begin(), bytes.end())};
    return image;
}

std::vector<uint8_t> png_of(hobrel::ColorImage const& image) {
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(image.rgba.data(), static_cast<int>(image.width) * 4,
                                               static_cast<int>(image.width), static_cast<int>(image.height), 4, &length);
    std::vector<uint8_t> bytes(png, png + length);
    std::free(png);
    return bytes;
}

std::vector<uint8_t> pixels_of_png(std::span<uint8_t const> png) {
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
    if (!pixels) return {};
    std::vector<uint8_t> out(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return out;
}

void write_to(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// A black 1-bit image: a few kilobytes of file for `side` × `side` pixels.
// libpng reports errors by longjmp, so it is written without C++ objects
// in the jump's way.
bool write_one_bit_png(uint32_t side, std::vector<uint8_t>& out, std::vector<uint8_t> const& row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, write_to, nullptr);
    png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < side; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<uint8_t> one_bit_png(uint32_t side) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> const row((side + 7) / 8, 0);
    if (!write_one_bit_png(side, out, row)) return {};
    return out;
}

// Owns CLIPBOARD from its own connection and serves it on its own thread,
// like another program would.
class OutsideOwner {
public:
    explicit OutsideOwner(std::vector<uint8_t> payload, size_t chunk_size = 0)
        : display_(XOpenDisplay(nullptr)),
          window_(display_ ? hobrel::x11::create_helper_window(display_) : 0) {
        if (!display_) return;  // owned() stays false
        owner_.emplace(display_, window_);
        if (chunk_size) owner_->set_chunk_size(chunk_size);
        owned_ = owner_->own(std::move(payload));
        thread_ = std::thread([this] {
            while (!stop_) {
                while (XPending(display_) > 0) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    owner_->handle_event(event);
                }
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                poll(&fd, 1, 20);
            }
        });
    }
    ~OutsideOwner() {
        if (!display_) return;
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);  // the selection goes with the window
    }
    bool owned() const { return owned_; }
    size_t transfers() const { return owner_ ? owner_->active_incr_transfers() : 0; }

private:
    Display* display_;
    Window window_;
    std::optional<hobrel::x11::SelectionOwner> owner_;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Reader {
    Reader() : display(XOpenDisplay(nullptr)), window(hobrel::x11::create_helper_window(display)) {}
    ~Reader() { XCloseDisplay(display); }
    Display* display;
    Window window;
};

}  // namespace

TEST(X11Selection, ImageRoundTripBetweenTwoConnections) {
    if (!have_display()) GTEST_SKIP() << "no X11 display";
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ready()) << "cannot start Xvfb";
    struct Case { char const* name; size_t size; size_t chunk; } const cases[] = {
        {"one property", 10'000, 0},
        {"INCR in small chunks", 100'000, 4096},
        {"INCR with an exact multiple of the chunk", 8192 * 4, 8192},
        {"large image, default chunks", 3'000'000, 0},
    };
    for (auto const& c : cases) {
        auto const payload = pattern(c.size);
        OutsideOwner owner(payload, c.chunk);
        ASSERT_TRUE(owner.owned()) << c.name;
        Reader reader;
        auto targets = hobrel::x11::read_targets(reader.display, reader.window, 2000ms);
        ASSERT_TRUE(targets) << c.name << ": " << targets.error();
        EXPECT_NE(std::find(targets->begin(), targets->end(), "image/png"), targets->end()) << c.name;
        auto bytes = hobrel::x11::read_selection(reader.display, reader.window, "image/png", 5000ms);
        ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
        EXPECT_EQ(bytes->size(), payload.size()) << c.name;
        EXPECT_TRUE(*bytes == payload) << c.name;
        EXPECT_EQ(owner.transfers(), 0u) << c.name << ": the INCR transfer was not closed";
    }
}

TEST(X11Selection, ReadsStopAtTheirByteLimit) {
    if (!have_display()) GTEST_SKIP() << "no X11 display";
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ready()) << "cannot start Xvfb";
    struct Case { char const* name; size_t size; size_t chunk; uint64_t limit; bool read; } const cases[] = {
        {"one property past the limit", 10'000, 0, 9'999, false},
        {"one property at the limit", 10'000, 0, 10'000, true},
        {"INCR past the limit", 100'000, 4096, 99'999, false},
        {"INCR at the limit", 100'000, 4096, 100'000, true},
    };
    for (auto const& c : cases) {
        auto const payload = pattern(c.size);
        OutsideOwner owner(payload, c.chunk);
        ASSERT_TRUE(owner.owned()) << c.name;
        Reader reader;
        hobrel::x11::ReadLimits limits;
        limits.max_bytes = c.limit;
        auto bytes = hobrel::x11::read_selection(reader.display, reader.window, "image/png", 5000ms, {}, {}, limits);
        if (c.read) {
            ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
            EXPECT_TRUE(*bytes == payload) << c.name;
        } else {
            ASSERT_FALSE(bytes) << c.name;
            EXPECT_EQ(bytes.error(), "the clipboard holds more than " + std::to_string(c.limit) + " bytes") << c.name;
        }
    }
}

TEST(X11Selection, RefusalsAndEmptyClipboard) {
    if (!have_display()) GTEST_SKIP() << "no X11 display";
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ready()) << "cannot start Xvfb";
    Reader reader;
    {
        OutsideOwner owner(pattern(64));
        auto text = hobrel::x11::read_selection(reader.display, reader.window, "UTF8_STRING", 2000ms);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), "the clipboard holds no UTF8_STRING");
    }
    // The owner's window is gone with its connection.
    auto none = hobrel::x11::read_selection(reader.display, reader.window, "image/png", 2000ms);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the clipboard is empty");
}

TEST(X11Selection, RequestorVanishingMidTransferLeavesTheOwnerServing) {
    if (!have_display()) GTEST_SKIP() << "no X11 display";
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ready()) << "cannot start Xvfb";
    auto const payload = pattern(100'000);
    OutsideOwner owner(payload, 4096);
    ASSERT_TRUE(owner.owned());
    {
        // Start an INCR transfer, ask for the first chunk, and disappear.
        Display* quitter = XOpenDisplay(nullptr);
        Window window = hobrel::x11::create_helper_window(quitter);
        Atom const clipboard = XInternAtom(quitter, "CLIPBOARD", False);
        Atom const property = XInternAtom(quitter, "QUIT_HERE", False);
        XConvertSelection(quitter, clipboard, XInternAtom(quitter, "image/png", False), property, window, CurrentTime);
        XEvent event;
        do XNextEvent(quitter, &event);
        while (event.type != SelectionNotify);
        XDeleteProperty(quitter, window, property);
        XCloseDisplay(quitter);
    }
    // Writing to the vanished window must not have ended this process.
    Reader reader;
    auto bytes = hobrel::x11::read_selection(reader.display, reader.window, "image/png", 5000ms);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(*bytes == payload);
}

// A large image by INCR is gathered in a buffer that grows as chunks arrive.
// Reserving the whole read limit (512 MiB) up front failed wherever address
// space was short, and the failure ended the program.
TEST(X11Selection, LargeTransfersNeedOnlyTheirOwnSize) {
    if (!have_display()) GTEST_SKIP() << "no X11 display";
    QUORVEL_NEEDS_ADDRESS_SPACE_CEILING();
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ready()) << "cannot start Xvfb";
    auto const payload = pattern(3'000'000);
    auto const answer = test_support::run_within_memory(360u << 20, [&] {
        OutsideOwner owner(payload);
        if (!owner.owned()) return std::string("the owner could not take the clipboard");
        Reader reader;
        hobrel::x11::ReadLimits limits;
        limits.max_bytes = MAX_DECODED_PIXEL_BYTES;
        auto bytes = hobrel::x11::read_selection(reader.display, reader.window, "image/png", 5000ms, {}, {}, limits);
        if (!bytes) return bytes.error();
        return std::string(*bytes == payload ? "read whole" : "read other bytes");
    });
    EXPECT_EQ(answer.value_or("the reading process ended abnormally"), "read whole");
}

// An owner that sends INCR chunks without end is cut off at the read's limit
// with no more than that limit of memory taken, whatever the chunks' rate.
// The buffer once grew as a vector does, holding the old bytes and the new
// room together: near the limit that wanted half as much again, and where
// the memory was short the program ended instead of refusing the paste.
TEST(X11Selection, AnEndlessOwnerIsCutOffWithinTheLimit) {
    if (!have_display()) GTEST_SKIP() << "no X11 display";
    QUORVEL_NEEDS_ADDRESS_SPACE_CEILING();
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ready()) << "cannot start Xvfb";
    constexpr uint64_t LIMIT = MAX_DECODED_PIXEL_BYTES;
    // The owner's thread (its stack, and the 128 MiB that the C library
    // maps for a moment to align a thread's heap) and both connections;
    // still well below the half limit the old growth wanted.
    constexpr uint64_t MARGIN = 160u << 20;
    auto const answer = test_support::run_within_memory(LIMIT + MARGIN, [&] {
        uint64_t const resident_before = test_support::resident_bytes().value_or(0);
        test::ClipboardOwner owner({ { "image/png", pattern(60'000) } }, 60'000, test::IncrEnd::Never);
        if (!owner.owned()) return std::string("the owner could not take the clipboard");
        Reader reader;
        hobrel::x11::ReadLimits limits;
        limits.max_bytes = LIMIT;
        limits.deadline = hobrel::x11::Deadline::EachAnswer;
        auto bytes = hobrel::x11::read_selection(reader.display, reader.window, "image/png", 5000ms, {}, {}, limits);
        uint64_t const peak_growth = test_support::peak_resident_bytes().value_or(UINT64_MAX) - resident_before;
        std::fprintf(stderr, "peak resident memory grew by %.1f MiB\n", double(peak_growth) / (1 << 20));
        if (peak_growth > LIMIT + MARGIN) return "peak resident memory grew by " + std::to_string(peak_growth) + " bytes";
        return bytes ? std::string("read to an end") : bytes.error();
    }, 600);
    EXPECT_EQ(answer.value_or("the reading process ended abnormally"),
              "the clipboard holds more than " + std::to_string(LIMIT) + " bytes");
}

class SdlClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X11 display";
        display_.emplace();
        ASSERT_TRUE(display_->ready()) << "cannot start Xvfb";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("clipboard test", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        clipboard_.emplace(window_);
    }
    void TearDown() override {
        clipboard_.reset();
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
        display_.reset();
    }

    // Reads CLIPBOARD as another program would, while this thread keeps SDL's
    // connection (where our image is offered) moving.
    Result<support::GrowingBytes> read_while_pumping(std::string const& target) {
        std::atomic<bool> done{false};
        Result<support::GrowingBytes> result = std::unexpected(std::string("not read"));
        std::thread reader_thread([&] {
            Reader reader;
            result = hobrel::x11::read_selection(reader.display, reader.window, target, 5000ms);
            done = true;
        });
        while (!done) {
            SDL_PumpEvents();
            SDL_FlushEvent(SDL_SYSWMEVENT);
            SDL_Delay(1);
        }
        reader_thread.join();
        return result;
    }

    // Reads the clipboard's image or text as a paste does, this thread
    // running on (and keeping SDL's connection moving) until the read has
    // ended.
    template <class T>
    Result<T> read_to_end(void (hobrel::SystemClipboard::*request)(std::function<void()>),
                          std::optional<Result<T>> (hobrel::SystemClipboard::*take)()) {
        std::atomic<bool> done { false };
        ((*clipboard_).*request)([&] { done = true; });
        std::optional<Result<T>> read;
        // A read cut off at the 512 MiB budget takes longer than the usual
        // bound; in a sanitizer build over a minute, and on a busy machine
        // over three.
        bool const ended = test_support::poll_until(
            [&] {
                SDL_PumpEvents();
                SDL_FlushEvent(SDL_SYSWMEVENT);
                if (done) read = ((*clipboard_).*take)();
                return read.has_value();
            },
            test_support::UNDER_A_SANITIZER ? std::chrono::minutes(10) : std::chrono::minutes(3));
        if (!ended) return std::unexpected(std::string("the read never ended"));
        return std::move(*read);
    }
    Result<hobrel::ColorImage> read_image() {
        return read_to_end(&hobrel::SystemClipboard::request_image, &hobrel::SystemClipboard::take_image);
    }
    Result<std::string> read_text() {
        return read_to_end(&hobrel::SystemClipboard::request_text, &hobrel::SystemClipboard::take_text);
    }

    std::optional<test::PrivateDisplay> display_;
    SDL_Window* window_ = nullptr;
    std::optional<hobrel::SystemClipboard> clipboard_;
};

TEST_F(SdlClipboard, CopiedImageIsOfferedAsPng) {
    struct Case { char const* name; uint32_t width, height; } const cases[] = {
        {"small image", 3, 2},
        {"image larger than one request (INCR)", 700, 700},
    };
    for (auto const& c : cases) {
        auto const image = noisy_image(c.width, c.height);
        clipboard_->set_image(image);
        auto png = read_while_pumping("image/png");
        ASSERT_TRUE(png) << c.name << ": " << png.error();
        EXPECT_TRUE(std::ranges::equal(pixels_of_png(*png), image.rgba)) << c.name;

        // Reading our own image does not go through the server.
        auto back = read_image();
        ASSERT_TRUE(back) << c.name << ": " << back.error();
        EXPECT_EQ(back->width, c.width);
        EXPECT_TRUE(back->rgba == image.rgba) << c.name;
    }
}

TEST_F(SdlClipboard, ImageOfAnotherProgramIsRead) {
    auto const image = noisy_image(300, 200);
    OutsideOwner owner(png_of(image), 16384);
    auto read = read_image();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->width, 300u);
    EXPECT_EQ(read->height, 200u);
    EXPECT_TRUE(read->rgba == image.rgba);
}

// Text is asked of another program only when it offers some: an owner of
// text still pastes it, an owner of only an image gives none.
TEST_F(SdlClipboard, TextOfOtherProgramsIsReadWhenOffered) {
    struct Case {
        char const* name;
        std::vector<test::OfferedTarget> targets;
        Result<std::string> text;
    } const cases[] = {
        { "UTF8_STRING beside an image", { { "image/png", pattern(64) }, { "UTF8_STRING", { 'h', 'i' } } }, "hi" },
        { "only an image", { { "image/png", pattern(64) } }, fail("the clipboard holds no text") },
    };
    for (auto const& c : cases) {
        test::ClipboardOwner owner(c.targets, 4096);
        ASSERT_TRUE(owner.owned()) << c.name;
        EXPECT_EQ(read_text(), c.text) << c.name;
    }
}

// A large text comes by INCR; CR LF pairs become LF; a text offered only as
// text/plain;charset=utf-8 is read as that, any other as UTF8_STRING (as SDL
// asks); an owner that sends INCR chunks for ever is cut off.
TEST_F(SdlClipboard, TextReadsTakeIncrAndStopAtTheirCap) {
    auto const bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    std::string const large(300'000, 'a');
    struct Case {
        char const* name;
        test::OfferedTarget offered;
        test::IncrEnd end;
        Result<std::string> text;
    } const cases[] = {
        { "large text by INCR", { "UTF8_STRING", bytes(large + "\r\nb\rc") }, test::IncrEnd::AfterTheBytes,
          large + "\nb\rc" },
        { "UTF-8 plain text", { "text/plain;charset=utf-8", bytes("caf\xc3\xa9") }, test::IncrEnd::AfterTheBytes,
          "caf\xc3\xa9" },
        { "a NUL ends the text", { "UTF8_STRING", { 'h', 'i', 0, 'x' } }, test::IncrEnd::AfterTheBytes, "hi" },
        { "only Latin-1", { "STRING", bytes("x") }, test::IncrEnd::AfterTheBytes,
          fail("the clipboard holds no UTF8_STRING") },
        { "INCR chunks for ever", { "UTF8_STRING", bytes(large) }, test::IncrEnd::Never,
          fail("the clipboard holds more than 4194304 bytes") },
    };
    for (auto const& c : cases) {
        test::ClipboardOwner owner({ c.offered }, 65536, c.end);
        ASSERT_TRUE(owner.owned()) << c.name;
        EXPECT_EQ(read_text(), c.text) << c.name;
        // The cut-off read took the chunk past the cap and asked for one more.
        EXPECT_LE(owner.bytes_sent(), (4u << 20) + 2 * 65536) << c.name;
    }
}

// Large images from other programs, each read after the text read that a
// paste begins with. An owner like xclip answers every target with its one
// payload: asked for text by SDL, it sent its image by INCR to a requestor
// that never took the chunks, and then answered no one else.
TEST_F(SdlClipboard, LargeImagesOfOtherProgramsAreRead) {
    bool const have_xclip = std::system("command -v xclip >/dev/null") == 0;
    if (!have_xclip && std::getenv("CI")) FAIL() << "xclip is missing (scripts/setup installs it)";
    auto const image = noisy_image(1100, 1000);  // over 4 MB of PNG: INCR for every owner
    auto const png = png_of(image);
    test_support::TempDir work;
    auto const file = work.path() / "shot.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));

    struct Case {
        char const* name;
        std::function<std::shared_ptr<void>()> own;
    } const cases[] = {
        { "xclip", [&]() -> std::shared_ptr<void> {
              if (!have_xclip) return nullptr;
              std::string const command = "xclip -selection clipboard -t image/png -i '" + file.string() + "'";
              return std::system(command.c_str()) == 0 ? std::make_shared<int>(0) : nullptr;
          } },
        { "browser-like owner of several targets", [&]() -> std::shared_ptr<void> {
              auto owner = std::make_shared<test::ClipboardOwner>(
                  std::vector<test::OfferedTarget> { { "text/html", { '<', 'i', 'm', 'g', '>' } },
                                                     { "text/_moz_htmlcontext", { '<', 'p', '>' } },
                                                     { "image/png", png } },
                  256 * 1024);
              return owner->owned() ? owner : nullptr;
          } },
    };
    for (auto const& c : cases) {
        auto const owner = c.own();
        if (!owner && !have_xclip) continue;
        ASSERT_TRUE(owner) << c.name << ": could not take the clipboard";
        EXPECT_EQ(read_text(), fail("the clipboard holds no text")) << c.name;
        auto read = read_image();
        ASSERT_TRUE(read) << c.name << ": " << read.error();
        EXPECT_EQ(read->width, image.width) << c.name;
        EXPECT_TRUE(read->rgba == image.rgba) << c.name;
    }
}

// What passes the decoders' pixel budget is refused with the decoders' own
// text, and an owner that never ends its INCR transfer is cut off once the
// bytes pass that budget.
TEST_F(SdlClipboard, ImagesPastTheDecodeBudgetAreRefused) {
    auto const bomb = one_bit_png(16000);  // a 1 GB picture in a small file
    ASSERT_FALSE(bomb.empty());
    auto const refusal = decode_image_bytes(bomb);
    ASSERT_FALSE(refusal) << "the decoders take a 16000 x 16000 picture";
    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
        test::IncrEnd end;
        std::string error;
    } const cases[] = {
        { "16000 x 16000 pixels", bomb, test::IncrEnd::AfterTheBytes, refusal.error() },
        { "INCR chunks for ever", pattern(4 << 20), test::IncrEnd::Never,
          "the clipboard holds more than " + std::to_string(MAX_DECODED_PIXEL_BYTES) + " bytes" },
    };
    for (auto const& c : cases) {
        test::ClipboardOwner owner({ { "image/png", c.bytes } }, 4 << 20, c.end);
        ASSERT_TRUE(owner.owned()) << c.name;
        auto read = read_image();
        ASSERT_FALSE(read) << c.name << ": " << read->width << " x " << read->height;
        EXPECT_EQ(read.error(), c.error) << c.name;
    }
}

// Closing while a large picture from another program is being decoded does
// not wait for the decode, which cannot look at the stop request: the read
// is left to end on its own and its picture is dropped.
TEST_F(SdlClipboard, ClosingDoesNotWaitForADecodeUnderWay) {
    // 400 MB of pixels from a small file: more than the program keeps of
    // released pixel buffers, so the read's decode maps its own.
    auto const png = one_bit_png(10000);
    ASSERT_FALSE(png.empty());
    using Clock = std::chrono::steady_clock;
    auto const decode_start = Clock::now();
    ASSERT_TRUE(decode_image_bytes(png)) << "the decoders refuse the picture";
    auto const decode_time = Clock::now() - decode_start;

    test::ClipboardOwner owner({ { "image/png", png } }, 4096);
    ASSERT_TRUE(owner.owned());
    auto const before = test_support::address_space_bytes().value_or(0);
    auto const decoding = [&] { return test_support::address_space_bytes().value_or(0) > before + (300u << 20); };
    std::atomic<bool> done { false };
    clipboard_->request_image([&] { done = true; });
    ASSERT_TRUE(test_support::poll_until(decoding)) << "the decode never took its pixels";
    auto const close_start = Clock::now();
    clipboard_.reset();
    auto const close_time = Clock::now() - close_start;
    EXPECT_TRUE(decoding()) << "the close waited for the decode to end";
    EXPECT_LT(close_time, decode_time / 4) << "decoding takes "
                                           << std::chrono::duration<double, std::milli>(decode_time).count() << " ms";
    EXPECT_FALSE(done) << "a read ended at close announces nothing";
}

TEST_F(SdlClipboard, TextReplacesTheImageAndTheImageReplacesTheText) {
    clipboard_->set_image(noisy_image(2, 2));
    clipboard_->set_text("hello");
    EXPECT_EQ(read_text(), Result<std::string>("hello"));
    auto image = read_image();
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "no image is offered");

    clipboard_->set_image(noisy_image(2, 2));
    // Our helper window offers no text.
    EXPECT_EQ(read_text(), fail("the clipboard holds no text"));
    EXPECT_TRUE(read_image());
}

// Our own copied text is pasted as it was copied, at once: its owner window
// is served only by the main loop, which at a close no longer runs. Once
// another program copies, its text is read instead.
TEST_F(SdlClipboard, OwnTextIsReadWithoutTheMainLoop) {
    struct Case {
        char const* name;
        char const* copied;
        Result<std::string> pasted;
    } const cases[] = {
        { "board items", "{\"items\":[]}", "{\"items\":[]}" },
        { "CR LF pairs", "a\r\nb\rc", "a\nb\rc" },
        { "nothing", "", fail("the clipboard holds no text") },
    };
    for (auto const& c : cases) {
        clipboard_->set_text(c.copied);
        clipboard_->request_text({});
        auto const read = clipboard_->take_text();
        ASSERT_TRUE(read) << c.name << ": the read waits for the main loop";
        EXPECT_EQ(*read, c.pasted) << c.name;
    }
    test::ClipboardOwner owner({ { "UTF8_STRING", { 't', 'h', 'e', 'i', 'r', 's' } } }, 4096);
    ASSERT_TRUE(owner.owned());
    EXPECT_EQ(read_text(), Result<std::string>("theirs"));
}

// A closing program waits for the reads under way until its deadline, not
// as long as an owner goes on sending; a read given up gives no result, and
// the next read is taken as usual.
TEST_F(SdlClipboard, ReadsAreGivenUpAtTheirDeadline) {
    using Clock = std::chrono::steady_clock;
    {
        test::ClipboardOwner slow({ { "UTF8_STRING", std::vector<uint8_t>(64, 'a') } }, 16, test::IncrEnd::Never,
                                  UINT64_MAX, 500ms);
        ASSERT_TRUE(slow.owned());
        clipboard_->request_text({});
        ASSERT_TRUE(test_support::poll_until([&] { return slow.bytes_sent() > 0; })) << "the read never began";
        auto const started = Clock::now();
        EXPECT_FALSE(clipboard_->finish_reads(started + 300ms));
        EXPECT_LT(Clock::now() - started, 2s);
        EXPECT_FALSE(clipboard_->take_text()) << "a read given up gave a result";
    }
    test::ClipboardOwner quick({ { "UTF8_STRING", { 'h', 'i' } } }, 4096);
    ASSERT_TRUE(quick.owned());
    EXPECT_EQ(read_text(), Result<std::string>("hi"));
    clipboard_->request_text({});
    EXPECT_TRUE(clipboard_->finish_reads(Clock::now() + 30s));
    EXPECT_EQ(clipboard_->take_text(), std::optional<Result<std::string>>("hi"));
}

TEST(SystemClipboardWithoutDisplay, ImagesAnswerWithAStatus) {
    hobrel::SystemClipboard clipboard(nullptr);
    std::vector<std::string> errors;
    hobrel::set_log_sink([&](hobrel::LogLevel level, std::string_view target, std::string_view text) {
        if (level == hobrel::LogLevel::Error && target == "hobrel::clipboard") errors.emplace_back(text);
    });
    clipboard.request_image({});
    auto image = clipboard.take_image().value_or(std::unexpected(std::string("no read ended")));
    clipboard.set_image(noisy_image(2, 2));
    clipboard.request_text({});
    auto text = clipboard.take_text().value_or("no read ended");
    hobrel::set_log_sink({});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "the clipboard holds no text");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "clipboard images need an X11 display");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Failed to copy or cut to clipboard: clipboard images need an X11 display");
    EXPECT_EQ(errors[1], "Failed to paste from clipboard: the clipboard holds no text");
}
