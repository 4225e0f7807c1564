// Runs the built program under the test display and checks what it leaves
// behind: the screenshot PNG, the library database and the exit status.
#include "gui_run.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using namespace gui_test;

std::vector<std::string> query_texts(fs::path const& database, char const* sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                auto const* text = sqlite3_column_text(statement, 0);
                rows.emplace_back(text ? reinterpret_cast<char const*>(text) : "<null>");
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

class ScreenshotRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    }
    TempDir work;
};

constexpr std::array<int, 4> CANVAS { 0x0A, 0x0A, 0x0A, 255 };
constexpr std::array<int, 4> CHIP_FILL { 0x22, 0x21, 0x1F, 255 };

TEST_F(ScreenshotRun, ShowsTheChipOverTheCanvasAndStoresTheSession) {
    fs::path root = work.path() / "library";
    fs::path shot = work.path() / "shots" / "a.png";
    Outcome outcome = run_quorvel(work.path(), "QUORVEL_LIBRARY_ROOT=" + quoted(root.string()), { "--screenshot", shot.string() });
    ASSERT_EQ(outcome.exit_status, 0) << outcome.standard_error;

    Image image = read_png(shot);
    ASSERT_EQ(image.width, 960u);
    ASSERT_EQ(image.height, 640u);
    EXPECT_EQ(image.stored_format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
    for (auto [x, y] : { std::pair { 0u, 0u }, { 480u, 320u }, { 959u, 639u }, { 300u, 610u } })
        EXPECT_EQ(image.at(x, y), CANVAS) << x << "," << y;

    // The chip: a raised frame 16 points in from the bottom-left corner,
    // 6 points of margin above and below a 10-point line of grey text.
    EXPECT_EQ(image.at(20, 614), CHIP_FILL);
    EXPECT_EQ(image.at(15, 614), CANVAS);
    EXPECT_EQ(image.at(20, 625), CANVAS);
    int text_pixels = 0;
    int brightest = 0;
    for (std::uint32_t y = 604; y < 622; ++y)
        for (std::uint32_t x = 24; x < 140; ++x) {
            auto pixel = image.at(x, y);
            brightest = std::max(brightest, pixel[0]);
            if (pixel[0] > 0x60) ++text_pixels;
        }
    EXPECT_GT(text_pixels, 40) << "the chip shows no text";
    EXPECT_LE(brightest, 0x8C + 2) << "chip text is secondary grey";

    fs::path database = root / "library.db";
    EXPECT_EQ(query_texts(database, "SELECT name FROM boards WHERE archived = 0"), std::vector<std::string> { "My Board" });
    EXPECT_EQ(query_texts(database, "SELECT session_payload FROM user_session WHERE id = 1"),
              std::vector<std::string> {
                  "{\"version\":1,\"workspace_settings\":{\"auto_image_scaling\":true,\"import_gap\":24.0,"
                  "\"import_target_canvas_area\":90000.0,\"canvas_image_max_side\":2000,"
                  "\"semantic_search_enabled\":true,\"rotation_snap_degrees\":15.0,"
                  "\"default_textbox_background\":false},\"sidebar\":{\"open\":false,\"tab\":\"settings\"},"
                  "\"recent_searches\":[]}" });
}

TEST_F(ScreenshotRun, OpensWithoutStorageWhenTheLibraryCannotBeCreated) {
    fs::path blocker = work.path() / "file";
    std::ofstream(blocker) << "not a folder";
    fs::path shot = work.path() / "b.png";
    Outcome outcome = run_quorvel(work.path(), "QUORVEL_LIBRARY_ROOT=" + quoted((blocker / "library").string()),
                                  { "--screenshot=" + shot.string() });
    ASSERT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    Image image = read_png(shot);
    EXPECT_EQ(image.width, 960u);
    EXPECT_EQ(image.at(20, 614), CHIP_FILL);
}

TEST_F(ScreenshotRun, FailsWhenThePngCannotBeWritten) {
    Outcome outcome = run_quorvel(work.path(), "QUORVEL_LIBRARY_ROOT=" + quoted((work.path() / "library").string()),
                                  { "--screenshot", work.path().string() });
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_TRUE(outcome.standard_error.starts_with("Error: failed to write screenshot to " + work.path().string() + ": "))
        << outcome.standard_error;
    EXPECT_EQ(std::count(outcome.standard_error.begin(), outcome.standard_error.end(), '\n'), 1);
}

TEST_F(ScreenshotRun, FailsWithOneErrorLineWithoutADisplay) {
    Outcome outcome = run_quorvel(work.path(), "env -u DISPLAY -u WAYLAND_DISPLAY QUORVEL_LIBRARY_ROOT=" +
                                                   quoted((work.path() / "library").string()),
                                  { "--screenshot", (work.path() / "c.png").string() });
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_TRUE(outcome.standard_error.starts_with("Error: ")) << outcome.standard_error;
    EXPECT_EQ(std::count(outcome.standard_error.begin(), outcome.standard_error.end(), '\n'), 1)
        << outcome.standard_error;
    EXPECT_FALSE(fs::exists(work.path() / "c.png"));
}

TEST(HeadlessModes, AnswerWithAnErrorUntilBuilt) {
    TempDir work;
    struct Case {
        std::vector<std::string> args;
        char const* error;
    } const cases[] = {
        { { "--perf-report" }, "Error: --perf-report is not available in this build\n" },
        { { "--perf-report", "--startup-trace" }, "Error: --startup-trace is not available in this build\n" },
    };
    for (auto const& c : cases) {
        Outcome outcome = run_quorvel(work.path(), "env -u DISPLAY", c.args);
        EXPECT_EQ(outcome.exit_status, 1) << c.error;
        EXPECT_EQ(outcome.standard_error, c.error);
    }
}

}  // namespace
