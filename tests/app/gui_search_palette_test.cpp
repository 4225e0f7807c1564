// The search palette on the real window: Ctrl+F opens it over a dimmed
// board, a typed query shows the matching images, the arrow keys move the
// cursor, Enter and a click place the result, Escape closes the palette and
// the query is among the recent searches after a restart; without a model
// the palette still opens and the window stays responsive.
#include <gtest/gtest.h>

#include "test_support/needs.h"
#include "storage/storage.h"

#include "test_support/library_query.h"
#include "test_support/poll_until.h"
#include "test_support/running_quorvel.h"
#include "test_support/temp_dir.h"

#include "own_display.h"
#include "window_shot.h"

#include <X11/Xlib.h>

#include <fstream>
#include <optional>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::poll_until;
using test_support::query;
using test_support::shell;
using window_test::Shot;

constexpr std::array<int, 3> PANEL { 0x17, 0x16, 0x15 };
constexpr std::array<int, 3> HIGHLIGHTED_ROW { 0x22, 0x21, 0x1F };
constexpr std::array<int, 3> CURSOR_OUTLINE { 0xE4, 0xCE, 0xB0 };

// Palette geometry in window pixels (the content starts at the window's
// top-left corner; one point is one pixel here).
constexpr int PANEL_TOP = 56;
constexpr int GRID_TOP = PANEL_TOP + 52 + 1 + 12;  // below the query row and the divider
constexpr int CELL_HEIGHT = 144;
constexpr float CELL_WIDTH = 120.8f;
constexpr float CELL_STEP = CELL_WIDTH + 8.0f;

class SearchPaletteWindow : public own_display::OwnDisplay {
protected:
    void SetUp() override {
        OwnDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // No model download reaches the network, and no cache of the
        // person running the tests is used.
        setenv("HOME", work.path().c_str(), 1);
        setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
    }
    void TearDown() override {
        quorvel.reset();
        OwnDisplay::TearDown();
        unsetenv("QUORVEL_BINARY_DIR");
    }

    // The program copied into a folder of its own, with the test model in
    // `models` beside it when asked: the executable looks there first.
    void install_program(bool with_model) {
        fs::path const bin = work.path() / "bin" / "src";
        fs::create_directories(bin);
        fs::copy_file(test_support::quorvel_executable(), bin / "quorvel");
        if (with_model) fs::copy(fs::path(QUORVEL_TEST_MODELS_DIR) / "models", bin / "models", fs::copy_options::recursive);
        setenv("QUORVEL_BINARY_DIR", (work.path() / "bin").c_str(), 1);
    }

    // Three images of distinct colours in a row below the palette.
    void seed_images() {
        auto storage = Storage::open(library);
        if (!storage) throw std::runtime_error(storage.error());
        struct Seed {
            char const* name;
            std::array<uint8_t, 4> colour;
            float x;
        } const seeds[] = { { "red.png", { 230, 20, 20, 255 }, -250 },
                            { "green.png", { 20, 200, 40, 255 }, 0 },
                            { "blue.png", { 30, 60, 230, 255 }, 250 } };
        for (auto const& seed : seeds) {
            fs::path const png = storage->originals_dir / seed.name;
            std::ofstream(png, std::ios::binary) << own_display::png_of(160, 120, seed.colour);
            if (!storage->import_to_board(1, png, "image/png", 160, 120, int64_t(fs::file_size(png)), seed.x, 200, 1.0f))
                throw std::runtime_error(std::string("cannot seed ") + seed.name);
        }
    }

    void start() {
        auto const shown = OwnDisplay::start();
        ASSERT_TRUE(shown);
        window = shown->window;
        width = shown->cx * 2;
        height = shown->cy * 2;
        ASSERT_EQ(shell("xdotool windowfocus --sync " + std::to_string(window)), 0);
    }
    int close() { return OwnDisplay::close(window); }
    // A key combination held for a moment, so that a slow frame sees it.
    bool press(std::string const& keys) {
        return shell("xdotool keydown " + keys + " sleep 0.1 keyup " + keys) == 0;
    }
    // Polls screenshots until `test` holds; the last one stays in `shot`.
    bool shows(std::string const& name, auto test, std::chrono::seconds deadline = 30s) {
        return poll_until(
            [&] { return (shot = window_test::screenshot(window, artifact(name))) && test(*shot); }, deadline);
    }
    fs::path artifact(std::string const& name) const { return fs::current_path() / ("gui_search_palette_" + name + ".png"); }
    // The red channel of the last screenshot at a point, for a failure's
    // message: a window that went away leaves no screenshot to read.
    std::string red_at(int x, int y) const {
        if (!shot) return "(no screenshot)";
        if (x < 0 || y < 0 || x >= int(shot->width) || y >= int(shot->height)) return "(outside the screenshot)";
        return std::to_string(shot->at(x, y)[0]);
    }

    int panel_left() const { return width / 2 - 330; }
    int cell_x(int index) const { return panel_left() + 12 + int(float(index) * CELL_STEP); }
    bool palette_shown(Shot const& s) const { return s.near(width / 2, PANEL_TOP + 4, PANEL, 3); }
    // The cursor's outline lies just left of the cell (a cell may start
    // between two pixels).
    bool outlined(Shot const& s, int index, int y) const {
        for (int x = cell_x(index) - 2; x <= cell_x(index); ++x)
            if (s.near(x, y, CURSOR_OUTLINE, 12)) return true;
        return false;
    }
    // Ctrl+F until the palette shows: the first press may come before the
    // window takes keys.
    bool open_palette(std::string const& name) {
        return poll_until([&] {
            press("ctrl+f");
            return (shot = window_test::screenshot(window, artifact(name))) && palette_shown(*shot);
        }, 30s);
    }

    std::optional<Shot> shot;
    Window window = None;
    int width = 0;
    int height = 0;
};

TEST_F(SearchPaletteWindow, FindsMovesPlacesClosesAndRemembersTheQuery) {
    seed_images();
    install_program(true);
    start();
    // The service embeds the seeded images with the packaged model.
    ASSERT_TRUE(poll_until(
        [&] { return query(database, "SELECT COUNT(*) FROM asset_embeddings WHERE status = 'ready'") == std::vector<std::string> { "3" }; },
        60s));
    int const red_x = width / 2 - 250;
    int const row_y = height / 2 + 200;
    ASSERT_TRUE(shows("board", [&](Shot const& s) { return s.at(red_x, row_y)[0] > 200; }));

    // Ctrl+F: the palette hangs below the top and the board is dimmed.
    ASSERT_TRUE(press("ctrl+f"));
    ASSERT_TRUE(shows("opened", [&](Shot const& s) {
        return palette_shown(s) && s.at(red_x, row_y)[0] < 110 && s.at(red_x, row_y)[0] > 50;
    })) << "pixel at the palette " << red_at(width / 2, PANEL_TOP + 4) << ", red image " << red_at(red_x, row_y);

    // Typing shows the board's three images once the typing rests; the
    // first is the cursor, outlined in the accent colour.
    ASSERT_EQ(shell("xdotool type --delay 60 red"), 0);
    int const cell_middle = GRID_TOP + CELL_HEIGHT / 2;
    auto coloured = [](std::array<int, 3> p) { return std::max({ p[0], p[1], p[2] }) > 150; };
    ASSERT_TRUE(shows("results", [&](Shot const& s) {
        return coloured(s.at(cell_x(0) + 60, cell_middle)) && coloured(s.at(cell_x(1) + 60, cell_middle))
               && coloured(s.at(cell_x(2) + 60, cell_middle)) && outlined(s, 0, cell_middle);
    })) << "first cell " << red_at(cell_x(0) + 60, cell_middle) << " outline " << red_at(cell_x(0) - 1, cell_middle);
    // Nothing beyond the three hits, and the other cells carry no outline.
    EXPECT_FALSE(outlined(*shot, 1, cell_middle));
    EXPECT_FALSE(coloured(shot->at(cell_x(3) + 60, cell_middle)));

    // The right arrow moves the cursor to the second result.
    ASSERT_TRUE(press("Right"));
    ASSERT_TRUE(shows("moved", [&](Shot const& s) {
        return outlined(s, 1, cell_middle) && !outlined(s, 0, cell_middle);
    }));
    // Enter stages it; a click on the board places a copy there and the
    // palette closes.
    ASSERT_TRUE(press("Return"));
    std::string const id = std::to_string(window);
    window_test::screenshot(window, artifact("staged"));
    ASSERT_EQ(shell("xdotool mousemove --window " + id + " " + std::to_string(width / 2) + " " + std::to_string(height / 2 + 40)
                    + " sleep 0.3 mousedown 1 sleep 0.1 mouseup 1"),
              0);
    ASSERT_TRUE(poll_until([&] { return query(database, "SELECT COUNT(*) FROM board_items WHERE archived = 0") == std::vector<std::string> { "4" }; }, 30s));
    ASSERT_TRUE(shows("placed", [&](Shot const& s) { return !palette_shown(s) && s.at(red_x, row_y)[0] > 200; }));

    // Opened again, Escape closes it and the board shows again.
    ASSERT_TRUE(open_palette("reopened"));
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(shows("closed", [&](Shot const& s) { return !palette_shown(s) && s.at(red_x, row_y)[0] > 200; }));
    EXPECT_EQ(close(), 0);
    auto const payload = query(database, "SELECT session_payload FROM user_session");
    ASSERT_EQ(payload.size(), 1u);
    EXPECT_NE(payload[0].find("\"recent_searches\":[\"red\"]"), std::string::npos) << payload[0];

    // After a restart the blank palette lists the query, highlighted.
    start();
    ASSERT_TRUE(shows("board_again", [&](Shot const& s) { return s.at(red_x, row_y)[0] > 200; }));
    ASSERT_TRUE(press("ctrl+f"));
    int const first_recent_row = PANEL_TOP + 52 + 1 + 12 + 20 + 17;
    ASSERT_TRUE(shows("recent", [&](Shot const& s) {
        return palette_shown(s) && s.near(width / 2, first_recent_row, HIGHLIGHTED_ROW, 3);
    })) << "row pixel " << red_at(width / 2, first_recent_row);
    EXPECT_EQ(close(), 0);
}

TEST_F(SearchPaletteWindow, WithoutAModelThePaletteOpensAndTheWindowKeepsDrawing) {
    install_program(false);
    start();
    ASSERT_TRUE(open_palette("no_model"));
    // Under the query row a bright headline says that search cannot run
    // (a blank palette shows only the grey "RECENT" there).
    auto headline = [&](Shot const& s) {
        for (int y = PANEL_TOP + 65; y < PANEL_TOP + 90; ++y)
            for (int x = panel_left() + 16; x < panel_left() + 200; ++x)
                if (s.at(x, y)[0] > 200) return true;
        return false;
    };
    ASSERT_TRUE(shows("no_model", [&](Shot const& s) { return palette_shown(s) && headline(s); }, 30s));
    // Typing reaches the field and Escape closes at once: no frame waits
    // for the refused download.
    ASSERT_EQ(shell("xdotool type --delay 30 cat"), 0);
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(shows("no_model_closed", [&](Shot const& s) { return !palette_shown(s); }, 10s));
    EXPECT_EQ(close(), 0);
}

}  // namespace
