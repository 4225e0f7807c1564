// Runs the built program under the test display and checks what it leaves
// behind: the screenshot PNG, the library database and the exit status.
#include "test_support/read_only.h"
#include "gui_run.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using namespace gui_test;

// The text chunks of an open PNG file; libpng reports errors by longjmp, so
// its calls sit in a function without C++ objects.
int read_png_texts(std::FILE* file, png_structp png, png_infop info, png_textp* texts) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_init_io(png, file);
    png_read_info(png, info);
    return png_get_text(png, info, texts, nullptr);
}

// The text notes of a PNG file, by key.
std::map<std::string, std::string> read_png_notes(fs::path const& path) {
    std::map<std::string, std::string> notes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return notes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_textp texts = nullptr;
    int count = png && info ? read_png_texts(file, png, info, &texts) : 0;
    for (int i = 0; i < count; ++i)
        notes[texts[i].key] = std::string(texts[i].text, texts[i].itxt_length ? texts[i].itxt_length : texts[i].text_length);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(file);
    return notes;
}

// Runs one statement on the database, with `text` bound to ?1 when given.
void write_sql(fs::path const& database, char const* sql, std::optional<std::string> const& text = std::nullopt) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (text) sqlite3_bind_text(statement, 1, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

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

constexpr char const* STATUS = "Status";
constexpr char const* SEARCH_STATUS = "Search status";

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

// The window's status texts ride in the screenshot file, since nothing in
// the window shows them.
TEST_F(ScreenshotRun, StoresTheStatusTextsInTheScreenshot) {
    fs::path shot = work.path() / "a.png";
    Outcome outcome = run_quorvel(work.path(), "QUORVEL_LIBRARY_ROOT=" + quoted((work.path() / "library").string()),
                                  { "--screenshot", shot.string() });
    ASSERT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    auto notes = read_png_notes(shot);
    EXPECT_EQ(notes[STATUS], "Library ready");
    EXPECT_TRUE(notes.contains(SEARCH_STATUS));
}

// A library that cannot be opened leaves a window without storage that says
// why in its status text, and one line on standard error.
TEST_F(ScreenshotRun, SaysWhyTheLibraryCannotBeOpened) {
    fs::path shot = work.path() / "first.png";
    fs::path made = work.path() / "made";
    ASSERT_EQ(run_quorvel(work.path(), "QUORVEL_LIBRARY_ROOT=" + quoted(made.string()), { "--screenshot", shot.string() })
                  .exit_status, 0);
    struct Case {
        char const* name;
        std::function<std::optional<test_support::ReadOnly>(fs::path const& root)> arrange;
        std::function<std::string(fs::path const& root)> reason;
    } const cases[] = {
        { "garbage in place of the database",
          [](fs::path const& root) {
              std::ofstream(root / "library.db") << std::string(4096, 'x');
              return std::nullopt;
          },
          [](fs::path const&) { return std::string("failed to inspect boards table: file is not a database"); } },
        { "a truncated database",
          [&](fs::path const& root) {
              fs::copy_file(made / "library.db", root / "library.db");
              fs::resize_file(root / "library.db", 4096 + 100);
              return std::nullopt;
          },
          [](fs::path const&) { return std::string("failed to inspect boards table: database disk image is malformed"); } },
        { "a database made by another program",
          [](fs::path const& root) {
              write_sql(root / "library.db", "CREATE TABLE assets (id INTEGER PRIMARY KEY, title TEXT)");
              return std::nullopt;
          },
          [](fs::path const&) {
              return std::string("failed to open library database: not a Quorvel library (table assets has no column "
                                 "original_path)");
          } },
        { "a database that can only be read",
          [&](fs::path const& root) {
              fs::copy_file(made / "library.db", root / "library.db");
              return std::make_optional<test_support::ReadOnly>(root / "library.db");
          },
          [](fs::path const& root) {
              return "failed to open library database: it can only be opened read-only: " + (root / "library.db").string();
          } },
        { "a folder that can only be read",
          [&](fs::path const& root) {
              fs::create_directories(root / "originals");
              fs::create_directories(root / "thumbs");
              fs::copy_file(made / "library.db", root / "library.db");
              return std::make_optional<test_support::ReadOnly>(root);
          },
          [](fs::path const& root) {
              return "failed to open library database: unable to open database file: " + (root / "library.db").string() +
                     " (the library folder must be writable)";
          } },
    };
    for (auto const& c : cases) {
        fs::path root = work.path() / c.name;
        fs::create_directories(root);
        auto read_only = c.arrange(root);
        if (read_only && !read_only->holds()) continue;
        fs::path shot = work.path() / (std::string(c.name) + ".png");
        Outcome outcome = run_quorvel(work.path(), "QUORVEL_LIBRARY_ROOT=" + quoted(root.string()),
                                      { "--screenshot", shot.string() });
        std::string status = "Storage unavailable: " + c.reason(root);
        ASSERT_EQ(outcome.exit_status, 0) << c.name << ": " << outcome.standard_error;
        EXPECT_EQ(read_png(shot).width, 960u) << c.name;
        EXPECT_EQ(read_png_notes(shot)[STATUS], status) << c.name;
        EXPECT_EQ(outcome.standard_error, status + "\n") << c.name;
    }
}

// A session payload nested hundreds of thousands of levels deep gives way to
// the default session instead of crashing every start.
TEST_F(ScreenshotRun, StartsWithTheDefaultSessionWhenTheSavedOneIsNestedTooDeep) {
    fs::path root = work.path() / "library";
    std::string const environment = "QUORVEL_LIBRARY_ROOT=" + quoted(root.string());
    ASSERT_EQ(run_quorvel(work.path(), environment, { "--screenshot", (work.path() / "a.png").string() }).exit_status, 0);
    std::string const levels(300000, '[');
    write_sql(root / "library.db", "UPDATE user_session SET session_payload = ?1 WHERE id = 1",
              R"({"version":1,"sidebar":{"open":true},"extra":)" + levels + std::string(levels.size(), ']') + "}");

    fs::path shot = work.path() / "b.png";
    Outcome outcome = run_quorvel(work.path(), environment, { "--screenshot", shot.string() });
    ASSERT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    EXPECT_EQ(read_png(shot).width, 960u);
    EXPECT_EQ(read_png_notes(shot)[STATUS], "Saved session unreadable: recursion limit exceeded");
    // the sidebar of the refused payload stays closed: the chip shows
    EXPECT_EQ(read_png(shot).at(20, 614), CHIP_FILL);
}

// A model cache whose tokenizer.json holds a value of the wrong JSON type:
// the model load fails with the reason and the window runs on.
TEST_F(ScreenshotRun, ABrokenTokenizerInTheModelCacheFailsOnlySearch) {
    fs::path home = work.path() / "home";
    fs::path repo = home / ".cache" / "huggingface" / "hub" / "models--onnx-community--siglip2-base-patch16-224-ONNX";
    fs::path snapshot = repo / "snapshots" / "0123abcd";
    fs::create_directories(snapshot / "onnx");
    fs::create_directories(repo / "refs");
    std::ofstream(repo / "refs" / "main") << "0123abcd";
    std::ofstream(snapshot / "tokenizer.json")
        << R"({"model": {"type": "BPE", "vocab": {"<s>": 0, "a": 1}, "merges": []},
              "post_processor": {"type": "TemplateProcessing", "special_tokens": {"<s>": 5},
                                 "single": [{"SpecialToken": {"id": "<s>"}}, {"Sequence": {"id": "A"}}]}})";
    // The tokenizer is read before the models, so these never get looked at.
    std::ofstream(snapshot / "onnx" / "text_model_int8.onnx") << "not a model";
    std::ofstream(snapshot / "onnx" / "vision_model_int8.onnx") << "not a model";

    std::string const environment = "HOME=" + quoted(home.string()) + " HF_ENDPOINT=http://127.0.0.1:9 " +
                                     "QUORVEL_LIBRARY_ROOT=" + quoted((work.path() / "library").string());
    std::string const expected = "failed to load tokenizer: special token <s> is not an object";
    // The model loads beside the window, so a run may capture the window
    // before the load has ended: runs repeat until one shows its outcome.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::map<std::string, std::string> notes;
    for (int run = 0; notes[SEARCH_STATUS] != expected && std::chrono::steady_clock::now() < deadline; ++run) {
        fs::path shot = work.path() / ("shot-" + std::to_string(run) + ".png");
        Outcome outcome = run_quorvel(work.path(), environment, { "--screenshot", shot.string() });
        ASSERT_EQ(outcome.exit_status, 0) << outcome.standard_error;
        ASSERT_EQ(read_png(shot).width, 960u);
        notes = read_png_notes(shot);
    }
    EXPECT_EQ(notes[SEARCH_STATUS], expected);
    EXPECT_EQ(notes[STATUS], "Library ready");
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
