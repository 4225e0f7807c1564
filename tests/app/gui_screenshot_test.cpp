// Runs the built program under the test display and checks what it leaves
// behind: the screenshot PNG, the library database and the exit status.
#include "test_support/needs.h"
#include "test_support/read_only.h"
#include "gui_run.h"
#include "test_support/library_query.h"
#include "storage/storage.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>
#include <gif_lib.h>
#include <png.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <numbers>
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

class ScreenshotRun : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_NEEDS_DISPLAY();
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
    EXPECT_EQ(test_support::query(database, "SELECT name FROM boards WHERE archived = 0"), std::vector<std::string> { "My Board" });
    EXPECT_EQ(test_support::query(database, "SELECT session_payload FROM user_session WHERE id = 1"),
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

TEST(HeadlessModes, StartupTraceWinsOverTheReport) {
    TempDir work;
    struct Case {
        std::vector<std::string> args;
        char const* error;
    } const cases[] = {
        // The start-up trace wins; the build folder holds no library.
        { { "--perf-report", "--startup-trace" }, "Error: failed to open library database: " },
    };
    for (auto const& c : cases) {
        Outcome outcome = run_quorvel(work.path(), "env -u DISPLAY", c.args);
        EXPECT_EQ(outcome.exit_status, 1) << c.error;
        EXPECT_TRUE(outcome.standard_error.starts_with(c.error)) << outcome.standard_error;
        EXPECT_EQ(std::count(outcome.standard_error.begin(), outcome.standard_error.end(), '\n'), 1);
    }
}

// A library seeded through the storage API: solid images, an SVG, arrows,
// and the session's camera and background.
struct SeededBoard {
    fs::path root;
    Storage storage;

    explicit SeededBoard(fs::path library_root) : root(std::move(library_root)), storage(open(root)) {}

    static Storage open(fs::path const& root) {
        auto opened = Storage::open(root);
        if (!opened) throw std::runtime_error(opened.error());
        return *opened;
    }

    BoardItemWithAsset solid_png(std::string const& name, std::array<uint8_t, 3> colour, uint32_t width,
                                 uint32_t height, float x, float y, float scale = 1.0f, float rotation = 0.0f) {
        std::vector<uint8_t> rgba;
        for (uint32_t i = 0; i < width * height; ++i) rgba.insert(rgba.end(), { colour[0], colour[1], colour[2], 255 });
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = PNG_FORMAT_RGBA;
        fs::path path = storage.originals_dir / name;
        if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr))
            throw std::runtime_error("failed to write fixture PNG");
        return place(path, "image/png", width, height, x, y, scale, rotation);
    }

    // Two solid frames of `side` × `side`, each shown for `delay_centiseconds`.
    BoardItemWithAsset two_frame_gif(std::string const& name, std::array<uint8_t, 3> first, std::array<uint8_t, 3> second,
                                     int side, int delay_centiseconds, float x, float y) {
        fs::path path = storage.originals_dir / name;
        int error = 0;
        GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
        if (!gif) throw std::runtime_error("failed to open fixture GIF");
        GifColorType colours[2] = { { first[0], first[1], first[2] }, { second[0], second[1], second[2] } };
        ColorMapObject* map = GifMakeMapObject(2, colours);
        EGifSetGifVersion(gif, true);
        bool ok = EGifPutScreenDesc(gif, side, side, 1, 0, map) == GIF_OK;
        std::vector<GifPixelType> row(size_t(side), 0);
        for (GifPixelType index : { 0, 1 }) {
            GraphicsControlBlock gcb {};
            gcb.DisposalMode = DISPOSE_DO_NOT;
            gcb.DelayTime = delay_centiseconds;
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            GifByteType ext[4];
            size_t const length = EGifGCBToExtension(&gcb, ext);
            ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), ext) == GIF_OK;
            ok = ok && EGifPutImageDesc(gif, 0, 0, side, side, false, nullptr) == GIF_OK;
            std::fill(row.begin(), row.end(), index);
            for (int y = 0; ok && y < side; ++y) ok = EGifPutLine(gif, row.data(), side) == GIF_OK;
        }
        ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
        GifFreeMapObject(map);
        if (!ok) throw std::runtime_error("failed to write fixture GIF");
        return place(path, "image/gif", uint32_t(side), uint32_t(side), x, y, 1.0f, 0.0f);
    }

    BoardItemWithAsset solid_svg(std::string const& name, std::string const& fill, uint32_t side, float x, float y) {
        fs::path path = storage.originals_dir / name;
        std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' width='" << side << "' height='" << side
                            << "'><rect width='100%' height='100%' fill='" << fill << "'/></svg>";
        return place(path, "image/svg+xml", side, side, x, y, 1.0f, 0.0f);
    }

    BoardItemWithAsset place(fs::path const& path, char const* mime, uint32_t width, uint32_t height, float x, float y,
                             float scale, float rotation) {
        auto item = storage.import_to_board(1, path, mime, width, height, int64_t(fs::file_size(path)), x, y, scale);
        if (!item) throw std::runtime_error(item.error());
        if (rotation != 0.0f) {
            item->item.rotation = rotation;
            if (auto updated = storage.update_board_item(item->item); !updated) throw std::runtime_error(updated.error());
        }
        return *item;
    }

    void arrow(float x0, float y0, float x1, float y1) {
        auto made = storage.create_annotation(1, AnnotationKind::Arrow, x0, y0, x1, y1, "", TextSize::M, StrokeWidth::M,
                                              AnnotationColor::Default, false);
        if (!made) throw std::runtime_error(made.error());
    }

    void camera(CanvasBackground background, float zoom = 1.0f, float pan_x = 0.0f, float pan_y = 0.0f) {
        SessionSnapshot session;
        session.canvas_background = background;
        session.camera_zoom = zoom;
        session.camera_pan_x = pan_x;
        session.camera_pan_y = pan_y;
        if (auto saved = storage.save_user_session(session); !saved) throw std::runtime_error(saved.error());
    }
};

bool near_colour(std::array<int, 4> pixel, std::array<int, 4> expected, int tolerance = 3) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(pixel[i] - expected[i]) > tolerance) return false;
    return true;
}

class BoardScreenshot : public ScreenshotRun {
protected:
    Image shoot(fs::path const& root) {
        fs::path shot = work.path() / "board.png";
        Outcome outcome = run_quorvel(work.path(), "QUORVEL_LIBRARY_ROOT=" + quoted(root.string()),
                                      { "--screenshot", shot.string() });
        EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
        return read_png(shot);
    }
};

constexpr std::array<int, 4> RED { 220, 30, 40, 255 };
constexpr std::array<int, 4> GREEN { 30, 200, 60, 255 };
constexpr std::array<int, 4> BLUE { 20, 60, 230, 255 };

// The window is 960 × 640 points at one pixel a point: the board origin
// shows at (480, 320) with pan 0.
TEST_F(BoardScreenshot, ShowsImagesAtTheirPlacesScalesAndRotationsOverTheDotPattern) {
    SeededBoard board(work.path() / "library");
    board.solid_png("red.png", { 220, 30, 40 }, 100, 80, -200, -100);                    // centre (280, 220)
    board.solid_png("green.png", { 30, 200, 60 }, 100, 20, 200, 0, 1.0f,
                    std::numbers::pi_v<float> / 2);                                       // upright bar at (680, 320)
    board.solid_png("half.png", { 20, 60, 230 }, 200, 100, -200, 150, 0.5f);             // 100 × 50 at (280, 470)
    board.solid_svg("square.svg", "#143ce6", 80, 100, 200);                               // (580, 520)
    board.arrow(-100, -250, 100, -250);                                                   // (380, 70) to (580, 70)
    board.camera(CanvasBackground::Dots);
    Image image = shoot(board.root);
    ASSERT_EQ(image.width, 960u);

    EXPECT_TRUE(near_colour(image.at(280, 220), RED)) << "unrotated image centre";
    EXPECT_TRUE(near_colour(image.at(232, 183), RED)) << "inside the red image's top-left corner";
    EXPECT_FALSE(near_colour(image.at(227, 220), RED)) << "left of the red image";

    // Turned a quarter: 20 wide and 100 tall on screen.
    EXPECT_TRUE(near_colour(image.at(680, 360), GREEN)) << "rotated bar, below its centre";
    EXPECT_FALSE(near_colour(image.at(720, 320), GREEN)) << "rotated bar, right of its centre";

    // Scale 0.5 shows 200 × 100 pixels as 100 × 50 points.
    EXPECT_TRUE(near_colour(image.at(280, 470), BLUE));
    EXPECT_TRUE(near_colour(image.at(326, 492), BLUE));
    EXPECT_FALSE(near_colour(image.at(336, 470), BLUE));

    EXPECT_TRUE(near_colour(image.at(580, 520), BLUE)) << "SVG image centre";
    EXPECT_TRUE(near_colour(image.at(542, 482), BLUE)) << "SVG image corner";

    // The arrow's shaft and the tip of its head.
    EXPECT_GT(image.at(480, 70)[0], 180);
    // M strokes: a head 16 points long and 16 wide at its base.
    EXPECT_GT(image.at(572, 66)[0], 120) << "upper head stroke";
    EXPECT_GT(image.at(572, 74)[0], 120) << "lower head stroke";
    EXPECT_EQ(image.at(572, 58), CANVAS) << "beyond the head";

    // Dots 64 points apart on the board origin's lattice; nothing between them.
    for (auto [x, y] : { std::pair { 480u - 64u * 5u, 320u + 64u * 4u }, { 480u + 64u * 6u, 320u - 64u * 3u } }) {
        int brightest = 0;
        for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx) brightest = std::max(brightest, image.at(x - 1 + dx, y - 1 + dy)[0]);
        EXPECT_GT(brightest, 0x0A + 10) << "dot at " << x << "," << y;
        EXPECT_EQ(image.at(x + 32, y + 32), CANVAS) << "between dots";
    }
}

// A camera and an image stored three billion points out: float steps of the
// grid stopped moving there and the window hung growing its draw list. Both
// are brought back to the board's edge, ten million units out, where the
// image shows in the middle of the grid, and the window draws and exits.
TEST_F(BoardScreenshot, AFarCameraAndImageAreBroughtBackToTheBoardsEdge) {
    SeededBoard board(work.path() / "library");
    board.solid_png("red.png", { 220, 30, 40 }, 100, 80, 3.0e9f, 0);
    board.camera(CanvasBackground::Grid, 1.0f, -3.0e9f, 0.0f);
    fs::path shot = work.path() / "far.png";
    Outcome outcome = run_quorvel(work.path(), "QUORVEL_LIBRARY_ROOT=" + quoted(board.root.string()) + " timeout 120",
                                  { "--screenshot", shot.string() });
    ASSERT_EQ(outcome.exit_status, 0) << "124 is the timeout: " << outcome.standard_error;
    Image image = read_png(shot);
    ASSERT_EQ(image.width, 960u);
    EXPECT_TRUE(near_colour(image.at(480, 320), RED)) << "the image at the view's middle";
    EXPECT_TRUE(near_colour(image.at(432, 283), RED)) << "inside its top-left corner";
    // Grid lines 64 points apart on half points: the pixel column of a line
    // is lit, the one between two lines is not.
    EXPECT_GT(image.at(480 - 64 * 3, 100)[0], 0x0A) << "a grid line";
    EXPECT_EQ(image.at(480 - 64 * 3 + 32, 100), CANVAS) << "between grid lines";

    // The camera brought back is the one saved on exit; the row keeps its
    // place until the image is moved.
    fs::path database = board.root / "library.db";
    EXPECT_EQ(test_support::query(database, "SELECT camera_pan_x FROM boards WHERE id = 1"),
              std::vector<std::string> { "-10000000.0" });
}

// Drawn first, a line lies below the image placed after it: the draw order
// is not the default one, and the image covers the line.
TEST_F(BoardScreenshot, PaintsInDrawOrderWhenAnnotationsLieBelowImages) {
    SeededBoard board(work.path() / "library");
    auto made = board.storage.create_annotation(1, AnnotationKind::Line, -300, 0, 300, 0, "", TextSize::M,
                                                StrokeWidth::L, AnnotationColor::Default, false);
    ASSERT_TRUE(made) << made.error();
    board.solid_png("red.png", { 220, 30, 40 }, 100, 100, 0, 0);
    board.camera(CanvasBackground::None);
    Image image = shoot(board.root);
    ASSERT_EQ(image.width, 960u);
    EXPECT_TRUE(near_colour(image.at(480, 320), RED)) << "the image covers the line";
    EXPECT_GT(image.at(300, 320)[0], 180) << "the line beside the image";
    EXPECT_EQ(image.at(300, 360), CANVAS) << "no pattern with the background off";
}

// An animated GIF is painted like any image, from its first frame while the
// first frame's time has not passed; a still image beside it is unaffected.
TEST_F(BoardScreenshot, ShowsTheCurrentFrameOfAnAnimatedGif) {
    SeededBoard board(work.path() / "library");
    board.two_frame_gif("blink.gif", { 220, 30, 40 }, { 20, 60, 230 }, 80, 3000, -100, 0);  // centre (380, 320)
    board.solid_png("green.png", { 30, 200, 60 }, 80, 80, 100, 0);                          // centre (580, 320)
    board.camera(CanvasBackground::None);
    Image image = shoot(board.root);
    ASSERT_EQ(image.width, 960u);
    EXPECT_TRUE(near_colour(image.at(380, 320), RED)) << "the first frame shows for its 30 s";
    EXPECT_TRUE(near_colour(image.at(345, 285), RED)) << "inside the GIF's top-left corner";
    EXPECT_EQ(image.at(330, 320), CANVAS) << "left of the GIF";
    EXPECT_TRUE(near_colour(image.at(580, 320), GREEN));
}

// The rows of a moved library name the old folder, where another library
// now keeps pictures of other colours under the same names.
TEST_F(BoardScreenshot, AMovedLibraryShowsItsOwnPictures) {
    fs::path const moved = work.path() / "moved";
    {
        SeededBoard board(work.path() / "library");
        board.solid_png("red.png", { 220, 30, 40 }, 100, 80, -200, -100);   // centre (280, 220)
        board.solid_svg("square.svg", "#143ce6", 80, 100, 200);             // centre (580, 520)
        board.camera(CanvasBackground::None);
        fs::rename(board.root, moved);
    }
    SeededBoard decoy(work.path() / "library");
    decoy.solid_png("red.png", { 30, 200, 60 }, 100, 80, 0, 0);
    decoy.solid_svg("square.svg", "#1ec83c", 80, 0, 0);

    Image image = shoot(moved);
    ASSERT_EQ(image.width, 960u);
    EXPECT_TRUE(near_colour(image.at(280, 220), RED));
    EXPECT_TRUE(near_colour(image.at(232, 183), RED)) << "inside the red image's top-left corner";
    EXPECT_TRUE(near_colour(image.at(580, 520), BLUE)) << "SVG image centre";
    EXPECT_TRUE(fs::is_empty(decoy.storage.thumbs_dir)) << "nothing is written into the old folder";
}

}  // namespace
