// Closing the real window while imports wait on a dead server: the program
// ends at once instead of when its downloads time out, and the library it
// leaves is sound. Work the canvas already shows, a crop, a pasted picture
// being stored or a file just dropped, is kept however soon the window is
// closed after it. Every close ends within its bound, and at once at a
// second request.
// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "own_display.h"
#include "window_shot.h"

#include "test_support/silent_server.h"
#include "test_support/xdnd_source.h"

#include <png.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace own_display;
using test_support::query;

std::string read_text(fs::path const& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ClosingDuringImports : public OwnDisplay {
protected:
    // Closes the window as a person does; the program must end soon after,
    // on a sound library holding no asset of the unfinished imports, and
    // with status 1, having named them.
    void close_expecting_prompt_exit(Window window) {
        auto const closed_at = std::chrono::steady_clock::now();
        quorvel->close(display, window);
        // Generous beside the half second it takes; the unfinished imports
        // would have taken 15 s and more.
        auto const status = quorvel->wait_exit_within(8s);
        auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
        ASSERT_TRUE(status) << "still running " << took << " s after the window was closed";
        EXPECT_EQ(*status, 1);
        RecordProperty("seconds_to_exit", std::to_string(took));
        EXPECT_EQ(query(database, "PRAGMA integrity_check"), std::vector<std::string> { "ok" });
        EXPECT_EQ(query(database, "SELECT COUNT(*) FROM assets"), std::vector<std::string> { "0" });
    }
};

// Used to keep the closed window on screen, frozen, for 37–39 s. The
// addresses it did not fetch are named.
TEST_F(ClosingDuringImports, WhileDownloadsWaitForADeadServerEndsAtOnce) {
    test_support::SilentServer server;
    auto const shown = start();
    ASSERT_TRUE(shown);
    // A browser drags two links of a server that never answers, one by one.
    for (char const* target : { "/a.png", "/b.png" }) {
        std::string const link = server.url(target) + "\r\n";
        test::XdndSource source(display, { { "text/uri-list", { link.begin(), link.end() } } });
        EXPECT_TRUE(source.drag(shown->window, shown->cx, shown->cy, true).finished_accepted) << target;
    }
    ASSERT_TRUE(poll_until([&] { return server.requests() == 2; }, 30s)) << server.requests();

    ASSERT_NO_FATAL_FAILURE(close_expecting_prompt_exit(shown->window));
    std::string const errors = read_text(work.path() / "stderr.txt");
    // Named in the order their downloads were stopped.
    EXPECT_NE(errors.find("2 web addresses not fetched: a closing window starts no downloads\n"), std::string::npos)
        << errors;
    for (char const* target : { "/a.png", "/b.png" })
        EXPECT_NE(errors.find("\n  " + server.url(target) + "\n"), std::string::npos) << errors;
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM board_items"), std::vector<std::string> { "0" });
    // The session was still saved on the way out.
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM user_session"), std::vector<std::string> { "1" });
    EXPECT_TRUE(fs::is_empty(library / "originals"));
}

std::vector<fs::path> temporary_files(fs::path const& folder) {
    std::vector<fs::path> found;
    for (auto const& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    return found;
}

void write_png(fs::path const& file, uint32_t width, uint32_t height, std::vector<uint8_t> const& rgba) {
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&png, file.c_str(), 0, rgba.data(), 0, nullptr));
}

enum class CloseBy { WindowManager, Terminate };

// The close's bound, and the margin a loaded machine gets beyond it.
constexpr auto CLOSE_BOUND = 10s;
constexpr auto CLOSE_MARGIN = 4s;

std::string uri_list(std::vector<fs::path> const& files) {
    std::string list;
    for (auto const& file : files) list += "file://" + file.string() + "\r\n";
    return list;
}

// Keeps every thread of the program on the processor the test runs on: its
// work stays long without taking the machine from the tests beside it.
void pin_to_one_processor(pid_t pid) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(sched_getcpu(), 0), &one);
    for (auto const& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        sched_setaffinity(std::stoi(task.path().filename().string()), sizeof one, &one);
}

// Every placement the library holds has its original whole on disk.
void expect_originals_whole(fs::path const& database, std::string const& name) {
    auto const rows = query(database, "SELECT a.file_size || ' ' || a.original_path FROM board_items b "
                                      "JOIN assets a ON a.id = b.asset_id WHERE b.archived = 0");
    for (auto const& row : rows) {
        auto const space = row.find(' ');
        std::error_code error;
        auto const size = fs::file_size(row.substr(space + 1), error);
        EXPECT_FALSE(error) << name << ": " << row;
        EXPECT_EQ(std::to_string(size), row.substr(0, space)) << name << ": " << row;
    }
}

// The window is asked to close as a person or the session does it: it
// leaves the screen at once, and the program ends with status 0 once the
// work it showed is stored.
// Whether the window left the screen: the program's close has begun.
bool hidden(Display* display, Window window) {
    XWindowAttributes attributes {};
    XSync(display, False);
    XErrorHandler const previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool const gone = !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable;
    XSetErrorHandler(previous);
    return gone;
}

void close_keeping_work(test_support::RunningQuorvel& quorvel, Display* display, Window window, CloseBy by,
                        fs::path const& error_file) {
    if (by == CloseBy::WindowManager) quorvel.close(display, window);
    else kill(quorvel.pid(), SIGTERM);
    // A sanitizer's slow frames may still be taking up the input that came
    // before the close.
    auto const to_hide = test_support::UNDER_A_SANITIZER ? 10s : 2s;
    EXPECT_TRUE(poll_until([&] { return hidden(display, window); }, to_hide)) << "the closed window stayed on screen";
    auto const status = quorvel.wait_exit_within(CLOSE_BOUND + CLOSE_MARGIN);
    ASSERT_TRUE(status) << "still running past the close's bound";
    EXPECT_EQ(*status, 0) << "standard error: " << read_text(error_file);
}

// A crop closed within about 3 s used to be lost: the close gave the
// workers half a second and left the uncropped image and a 0-byte
// "-crop.png.tmp". The board holds one large picture, red on its left half
// and blue on its right, both noisy so that cutting it takes a while; a
// piece of the red half is cropped with C held and the window closed soon
// after. The crop is stored, and reopened the board shows no blue.
TEST_F(ClosingDuringImports, ACropClosedSoonAfterIsStored) {
    constexpr uint32_t WIDTH = 6000, HEIGHT = 4000;
    fs::path const source = work.path() / "halves.png";
    {
        std::vector<uint8_t> rgba(size_t(WIDTH) * HEIGHT * 4);
        std::mt19937 random(11);
        for (uint32_t y = 0; y < HEIGHT; ++y)
            for (uint32_t x = 0; x < WIDTH; ++x) {
                uint8_t* p = &rgba[(size_t(y) * WIDTH + x) * 4];
                uint8_t const strong = uint8_t(180 + random() % 76), weak = uint8_t(random() % 40);
                bool const left = x < WIDTH / 2;
                p[0] = left ? strong : weak;
                p[1] = weak;
                p[2] = left ? weak : strong;
                p[3] = 255;
            }
        ASSERT_NO_FATAL_FAILURE(write_png(source, WIDTH, HEIGHT, rgba));
    }
    auto const blue_and_red = [&](Window window, std::string const& name) -> std::pair<int, int> {
        auto const shot = window_test::screenshot(window, fs::current_path() / name);
        if (!shot) return { -1, -1 };
        int blue = 0, red = 0;
        for (int y = 0; y < int(shot->height); ++y)
            for (int x = 0; x < int(shot->width); ++x) {
                auto const p = shot->at(x, y);
                blue += p[2] > 150 && p[0] < 90;
                red += p[0] > 150 && p[2] < 90;
            }
        return { blue, red };
    };

    struct Case {
        char const* name;
        char const* wait;   // between releasing the pointer and the close
        CloseBy by;
    } const cases[] = {
        { "closed 0.3 s after", "0.3", CloseBy::WindowManager },
        { "closed 1 s after", "1", CloseBy::WindowManager },
        { "terminated 2 s after", "2", CloseBy::Terminate },
    };
    for (auto const& c : cases) {
        fs::remove_all(library);
        {
            auto storage = Storage::open(library);
            ASSERT_TRUE(storage) << c.name;
            fs::path const original = storage->originals_dir / "halves.png";
            fs::copy_file(source, original);
            ASSERT_TRUE(storage->import_to_board(1, original, "image/png", WIDTH, HEIGHT,
                                                 int64_t(fs::file_size(original)), 0, 0, 1.0f))
                << c.name;
        }
        auto const shown = start();
        ASSERT_TRUE(shown) << c.name;
        ASSERT_TRUE(poll_until([&] { return blue_and_red(shown->window, "gui_crop_close_before.png").first > 1000; }, 60s))
            << c.name << ": the picture never showed";
        // Pressed with C held, moved in steps, released; then the wait.
        auto const id = std::to_string(shown->window);
        std::string drag = "xdotool windowfocus --sync " + id + " keydown c mousemove --window " + id + " "
            + std::to_string(shown->cx - 300) + " " + std::to_string(shown->cy - 150) + " mousedown 1";
        for (int step = 1; step <= 6; ++step)
            drag += " sleep 0.02 mousemove --window " + id + " " + std::to_string(shown->cx - 300 + step * 40) + " "
                + std::to_string(shown->cy - 150 + step * 50);
        drag += " mouseup 1 keyup c sleep " + std::string(c.wait);
        ASSERT_EQ(shell(drag), 0) << c.name;
        ASSERT_NO_FATAL_FAILURE(close_keeping_work(*quorvel, display, shown->window, c.by, work.path() / "stderr.txt")) << c.name;

        EXPECT_EQ(query(database, "SELECT a.width < 6000 AND a.height < 4000 FROM board_items b "
                                  "JOIN assets a ON a.id = b.asset_id WHERE b.archived = 0"),
                  std::vector<std::string> { "1" })
            << c.name << ": the placement does not show the crop";
        EXPECT_EQ(temporary_files(library / "originals"), std::vector<fs::path> {}) << c.name;

        auto const reopened = start();
        ASSERT_TRUE(reopened) << c.name;
        std::pair<int, int> seen;
        bool const shows_crop = poll_until([&] {
            seen = blue_and_red(reopened->window, "gui_crop_close_reopened.png");
            // A few blue pixels of the interface are no half of a picture.
            return seen.second > 1000 && seen.first < 500;
        }, 60s);
        EXPECT_EQ(close(reopened->window), 0) << c.name;
        EXPECT_TRUE(shows_crop) << c.name << ": reopened, " << seen.first << " blue and " << seen.second
                                << " red pixels";
    }
}

// A large pasted picture is still being stored when the window closes, or
// its paste was only just pressed: the program stores it before it ends and
// leaves no temporary file. (It used to end half a second after the close,
// dropping the paste and, 2 times in 5, leaving an empty temporary file.)
TEST_F(ClosingDuringImports, APasteClosedSoonAfterIsStored) {
    // The close's limits are fixed (3 s for the clipboard, 10 s in all);
    // a sanitizer reads and stores the picture many times slower, and on a
    // busy machine even a picture of 2000 x 2000 outlasts them.
    if (test_support::UNDER_A_SANITIZER)
        GTEST_SKIP() << "a sanitizer build stores a large paste slower than the close's fixed limits allow";
    constexpr uint32_t SIDE = 6000;
    fs::path const shot = work.path() / "large.png";
    ASSERT_NO_FATAL_FAILURE(write_png(shot, SIDE, SIDE, std::vector<uint8_t>(size_t(SIDE) * SIDE * 4, 0x80)));
    fs::path const originals = library / "originals";
    struct Case {
        char const* name;
        bool wait_for_storing;   // else closed right after the paste is pressed
        CloseBy by;
    } const cases[] = {
        { "closed while stored", true, CloseBy::WindowManager },
        { "terminated while stored", true, CloseBy::Terminate },
        { "closed right after the paste", false, CloseBy::WindowManager },
    };
    for (auto const& c : cases) {
        fs::remove_all(library);
        auto const shown = start();
        ASSERT_TRUE(shown) << c.name;
        ASSERT_EQ(shell("xclip -selection clipboard -t image/png -i '" + shot.string() + "'"), 0) << c.name;
        ASSERT_EQ(shell("xdotool windowfocus --sync " + std::to_string(shown->window)
                        + " keydown ctrl+v sleep 0.06 keyup ctrl+v"),
                  0)
            << c.name;
        if (c.wait_for_storing) {
            ASSERT_TRUE(poll_until([&] { return !temporary_files(originals).empty(); }, 60s))
                << c.name << ": the pasted picture was never being stored";
        }
        ASSERT_NO_FATAL_FAILURE(close_keeping_work(*quorvel, display, shown->window, c.by, work.path() / "stderr.txt")) << c.name;

        EXPECT_EQ(query(database, "PRAGMA integrity_check"), std::vector<std::string> { "ok" }) << c.name;
        EXPECT_EQ(query(database, "SELECT width || 'x' || height FROM assets"), std::vector<std::string> { "6000x6000" })
            << c.name;
        EXPECT_EQ(query(database, "SELECT COUNT(*) FROM board_items"), std::vector<std::string> { "1" }) << c.name;
        EXPECT_EQ(temporary_files(originals), std::vector<fs::path> {}) << c.name;
    }
}


// A stored original replaced by a named pipe, its previews gone, so that
// opening the board reads the original. The load used to wait in the pipe's
// open for ever: the window went away at the close, the process never
// ended, and a SIGTERM was not heard.
TEST_F(ClosingDuringImports, AnOriginalThatIsAPipeIsRefusedAndTheCloseEnds) {
    fs::path const original = seed_one_image(library, "piped.png", 64, 48, { 200, 30, 30, 255 });
    fs::remove_all(library / "thumbs");
    fs::remove(original);
    ASSERT_EQ(::mkfifo(original.c_str(), 0600), 0);
    // Lets a read stuck in the open go when the test ends, whatever it found.
    struct Writer {
        fs::path pipe;
        ~Writer() {
            if (int const fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        }
    } const writer { original };
    auto const shown = start();
    ASSERT_TRUE(shown);
    fs::path const log = work.path() / "stderr.txt";
    std::string const refused = original.string() + ": failed to open original: not a regular file";
    EXPECT_TRUE(poll_until([&] { return read_text(log).find(refused) != std::string::npos; }, 30s))
        << "standard error: " << read_text(log);

    auto const closed_at = std::chrono::steady_clock::now();
    quorvel->close(display, shown->window);
    auto const status = quorvel->wait_exit_within(CLOSE_BOUND + CLOSE_MARGIN);
    ASSERT_TRUE(status) << "still running past the close's bound";
    EXPECT_EQ(*status, 0);
    RecordProperty("seconds_to_exit",
                   std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count()));
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM board_items WHERE archived = 0"), std::vector<std::string> { "1" });
    EXPECT_EQ(query(database, "PRAGMA integrity_check"), std::vector<std::string> { "ok" });
}

// A close still storing a large drop: it ends by its bound with what was
// stored, naming the rest, and at once when asked again, by the window
// manager, SIGTERM or SIGINT. Each import committed by then is whole. A drop
// that comes during the close is refused rather than accepted and lost.
// Cheap to keep on disk, slow to decode and preview: many links to one
// large picture of one colour make a minute of work on one processor. A
// sanitizer's build is many times slower: a quarter of the pixels still
// outlast the close's bound there, and the first is stored within the wait
// for it even beside other tests pinned to the same processor.
std::vector<fs::path> many_large_pictures(fs::path const& folder) {
    uint32_t const SIDE = test_support::UNDER_A_SANITIZER ? 2000 : 4000;
    constexpr int FILES = 150;
    fs::create_directories(folder);
    std::vector<fs::path> files { folder / "0.png" };
    write_png(files.front(), SIDE, SIDE, std::vector<uint8_t>(size_t(SIDE) * SIDE * 4, 0x60));
    for (int i = 1; i < FILES; ++i) {
        files.push_back(folder / (std::to_string(i) + ".png"));
        fs::create_hard_link(files.front(), files.back());
    }
    return files;
}

// Drops `files` on the program, pinned to one processor, and waits for the
// first of them to be stored.
void drop_and_wait_for_one_stored(Display* display, test_support::RunningQuorvel const& quorvel, ShownWindow const& shown,
                                  std::vector<fs::path> const& files, fs::path const& database) {
    pin_to_one_processor(quorvel.pid());
    std::string const list = uri_list(files);
    test::XdndSource source(display, { { "text/uri-list", { list.begin(), list.end() } } });
    ASSERT_TRUE(source.drag(shown.window, shown.cx, shown.cy, true).finished_accepted);
    ASSERT_TRUE(poll_until([&] { return query(database, "SELECT COUNT(*) FROM assets") != std::vector<std::string> { "0" }; }, 60s))
        << "no import was stored";
}

TEST_F(ClosingDuringImports, ALongCloseEndsByItsBoundOrAtOnceWhenAskedAgain) {
    std::vector<fs::path> files;
    ASSERT_NO_FATAL_FAILURE(files = many_large_pictures(work.path() / "pictures"));
    fs::path const late = work.path() / "late.png";
    ASSERT_NO_FATAL_FAILURE(write_png(late, 8, 8, std::vector<uint8_t>(8 * 8 * 4, 0xC0)));

    enum class Again { Nothing, WindowManager, Terminate, Interrupt };
    struct Case {
        char const* name;
        Again again;
    } const cases[] = {
        { "left to its bound", Again::Nothing },
        { "closed again", Again::WindowManager },
        { "terminated", Again::Terminate },
        { "interrupted", Again::Interrupt },
    };
    for (auto const& c : cases) {
        fs::remove_all(library);
        auto const shown = start();
        ASSERT_TRUE(shown) << c.name;
        ASSERT_NO_FATAL_FAILURE(drop_and_wait_for_one_stored(display, *quorvel, *shown, files, database)) << c.name;
        quorvel->close(display, shown->window);
        auto const closed_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(poll_until([&] { return hidden(display, shown->window); }, 10s)) << c.name;
        std::this_thread::sleep_for(300ms);
        ASSERT_FALSE(quorvel->wait_exit_within(0ms)) << c.name << ": the close did not wait for the imports";

        std::optional<int> status;
        if (c.again == Again::Nothing) {
            std::string const list = uri_list({ late });
            test::XdndSource source(display, { { "text/uri-list", { list.begin(), list.end() } } });
            EXPECT_FALSE(source.drag(shown->window, shown->cx, shown->cy, true, 2s).finished_accepted)
                << c.name << ": a drop was accepted by a closing window";
            status = quorvel->wait_exit_within(CLOSE_BOUND + CLOSE_MARGIN);
            ASSERT_TRUE(status) << c.name << ": still running past the close's bound";
            double const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
            RecordProperty("seconds_to_end_by_bound", std::to_string(took));
            EXPECT_GT(took, 3.0) << c.name << ": gave up before the bound left only the saves' share";
        } else {
            auto const asked_at = std::chrono::steady_clock::now();
            if (c.again == Again::WindowManager) quorvel->close(display, shown->window);
            else kill(quorvel->pid(), c.again == Again::Terminate ? SIGTERM : SIGINT);
            // The want is a second; the rest is room for a loaded machine.
            status = quorvel->wait_exit_within(2s);
            ASSERT_TRUE(status) << c.name << ": still running after a second request";
            RecordProperty(std::string("seconds_to_end_when_") + c.name,
                           std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked_at).count()));
        }
        EXPECT_EQ(*status, 1) << c.name;
        std::string const errors = read_text(work.path() / "stderr.txt");
        // One import or many, or files dropped but not yet queued.
        EXPECT_NE(errors.find(" not stored: "), std::string::npos) << c.name << ": " << errors;
        EXPECT_EQ(query(database, "PRAGMA integrity_check"), std::vector<std::string> { "ok" }) << c.name;
        EXPECT_EQ(query(database, "SELECT COUNT(*) FROM assets WHERE original_path LIKE '%late%'"),
                  std::vector<std::string> { "0" })
            << c.name;
        // An end at once may come between an import's commit and its
        // original taking its final name: the next open finishes that, as
        // after a crash, and removes what no row names.
        {
            auto reopened = Storage::open(library);
            ASSERT_TRUE(reopened) << c.name << ": " << reopened.error();
        }
        EXPECT_EQ(temporary_files(library / "originals"), std::vector<fs::path> {}) << c.name;
        ASSERT_NO_FATAL_FAILURE(expect_originals_whole(database, c.name));
    }
}

// What a close's lines name: per kind, its count ("at most" when some may
// yet be stored), the names, and how many more were not listed.
struct NamedInLines {
    std::size_t count { 0 };
    bool at_most { false };
    std::vector<std::string> names;
};

std::vector<NamedInLines> named_files(std::string const& lines) {
    static std::regex const header(R"(^(at most )?(\d+) (import|imports|dropped file|dropped files) not stored: .*)");
    std::vector<NamedInLines> found;
    std::istringstream in(lines);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, header)) {
            found.push_back({ std::stoul(match[2]), match[1].matched, {} });
            listing = true;
        } else if (listing && line.starts_with("  and ") && line.ends_with(" more")) {
            found.back().names.resize(found.back().names.size() + std::stoul(line.substr(6)));
            listing = false;
        } else if (listing && line.starts_with("  ")) {
            found.back().names.push_back(line.substr(2));
        } else {
            listing = false;
        }
    }
    return found;
}

// Used to wait without end, its standard error a full pipe that nobody
// reads: the close blocked writing its last lines, and the watch of its
// bound waited for them. Whatever standard error does, the close now ends by
// its bound. Read, its lines name the files not stored; named once the
// workers ended, their number is exact.
TEST_F(ClosingDuringImports, ALongCloseEndsAndNamesWhatItDidNotStoreWhateverStandardErrorDoes) {
    std::vector<fs::path> files;
    ASSERT_NO_FATAL_FAILURE(files = many_large_pictures(work.path() / "pictures"));
    struct Case {
        char const* name;
        bool read;
    } const cases[] = { { "full and never read", false }, { "read", true } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        int ends[2] = { -1, -1 };
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        quorvel.emplace(library, std::vector<std::string> {}, "/proc/self/fd/" + std::to_string(ends[1]));
        std::string said;
        std::thread reader;
        if (c.read)
            reader = std::thread([&] {
                char buffer[4096];
                for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(got));
            });
        auto const shown = wait_for_window(display, *quorvel);
        ASSERT_TRUE(shown);
        ASSERT_NO_FATAL_FAILURE(drop_and_wait_for_one_stored(display, *quorvel, *shown, files, database));
        if (!c.read) {
            // Through the test's own description of the pipe: the program's
            // standard error is another.
            ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
            std::string const block(4096, 'x');
            while (write(ends[1], block.data(), block.size()) > 0) {}
        }
        quorvel->close(display, shown->window);
        auto const closed_at = std::chrono::steady_clock::now();
        auto const status = quorvel->wait_exit_within(CLOSE_BOUND + CLOSE_MARGIN);
        double const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
        ::close(ends[1]);
        if (reader.joinable()) reader.join();
        ::close(ends[0]);
        ASSERT_TRUE(status) << "still running " << took << " s after the window was closed";
        RecordProperty(std::string("seconds_to_end_with_standard_error_") + (c.read ? "read" : "full"),
                       std::to_string(took));
        EXPECT_EQ(*status, 1);
        if (!c.read) continue;

        auto const kinds = named_files(said);
        ASSERT_FALSE(kinds.empty()) << said;
        auto const stored = query(database, "SELECT filename FROM assets");
        std::size_t named = 0;
        bool at_most = false;
        for (auto const& kind : kinds) {
            EXPECT_EQ(kind.names.size(), kind.count) << said;
            named += kind.count;
            at_most = at_most || kind.at_most;
            for (std::size_t i = 0; i < std::min<std::size_t>(kind.names.size(), 10); ++i) {
                fs::path const name = kind.names[i];
                EXPECT_NE(std::ranges::find(files, name), files.end()) << name << " was not dropped";
                EXPECT_TRUE(std::ranges::none_of(stored, [&](std::string const& row) {
                    return row.ends_with("-" + name.filename().string());
                })) << name << " was named but stored";
            }
        }
        EXPECT_GT(kinds.front().count, 10u) << "too few left to show the count of the rest: " << said;
        if (at_most) EXPECT_GE(named + stored.size(), files.size()) << said;
        else EXPECT_EQ(named + stored.size(), files.size()) << said;
    }
}

// A file the window accepted just before the close is stored, as a
// placement that shows after reopening.
TEST_F(ClosingDuringImports, ADropAcceptedJustBeforeTheCloseIsStored) {
    fs::path const picture = work.path() / "green.png";
    std::ofstream(picture, std::ios::binary) << png_of(300, 200, { 20, 210, 40, 255 });
    auto const green = [&](Window window) {
        auto const shot = window_test::screenshot(window, fs::current_path() / "gui_drop_close_reopened.png");
        int count = 0;
        if (shot)
            for (int y = 0; y < int(shot->height); ++y)
                for (int x = 0; x < int(shot->width); ++x) {
                    auto const p = shot->at(x, y);
                    count += p[1] > 180 && p[0] < 60 && p[2] < 80;
                }
        return count;
    };
    struct Case {
        char const* name;
        CloseBy by;
    } const cases[] = {
        { "closed at once", CloseBy::WindowManager },
        { "terminated at once", CloseBy::Terminate },
    };
    for (auto const& c : cases) {
        fs::remove_all(library);
        auto const shown = start();
        ASSERT_TRUE(shown) << c.name;
        std::string const list = uri_list({ picture });
        test::XdndSource source(display, { { "text/uri-list", { list.begin(), list.end() } } });
        ASSERT_TRUE(source.drag(shown->window, shown->cx, shown->cy, true).finished_accepted) << c.name;
        ASSERT_NO_FATAL_FAILURE(close_keeping_work(*quorvel, display, shown->window, c.by, work.path() / "stderr.txt")) << c.name;

        EXPECT_EQ(query(database, "SELECT a.width || 'x' || a.height FROM board_items b JOIN assets a "
                                  "ON a.id = b.asset_id WHERE b.archived = 0"),
                  std::vector<std::string> { "300x200" })
            << c.name;
        ASSERT_NO_FATAL_FAILURE(expect_originals_whole(database, c.name));
        auto const reopened = start();
        ASSERT_TRUE(reopened) << c.name;
        int seen = 0;
        bool const shows = poll_until([&] { return (seen = green(reopened->window)) > 10000; }, 60s);
        EXPECT_EQ(close(reopened->window), 0) << c.name;
        EXPECT_TRUE(shows) << c.name << ": reopened, " << seen << " green pixels";
    }
}

}  // namespace
