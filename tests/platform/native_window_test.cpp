// The native window under a real X server (xvfb-run); skipped without DISPLAY.
#include "platform/platform.h"
#include "private_display.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

namespace {

// Tests presence alone: a DISPLAY set to an empty value also counts.
bool have_display() { return std::getenv("DISPLAY") != nullptr; }

struct Size { int w, h; friend bool operator==(Size, Size) = default; };

// Lets gtest print sizes in failure messages. It has to stay in the namespace of Size, where
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, Size s) { return out << s.w << " x " << s.h; }

}  // namespace

TEST(WindowAttributes, DescriptionBecomesSdlFlagsAndLogicalSizes) {
    // Building attributes opens no window, so this test needs neither a display nor an ImGui
    // context. The scale of 1.5 turns 960 x 640 into 1440 x 960.
    hobrel::UiContext ui{nullptr, 1.5f};
    hobrel::ViewportBuilder builder;
    builder.inner_size = hobrel::Vec2{960, 640};
    builder.visible = false;
    builder.decorations = false;
    auto attributes = hobrel::build_window_attributes(ui, builder);
    EXPECT_EQ(attributes.title, hobrel::DEFAULT_WINDOW_TITLE);
    ASSERT_TRUE(attributes.inner_size);
    EXPECT_EQ(*attributes.inner_size, (hobrel::Vec2{1440, 960}));
    EXPECT_TRUE(attributes.sdl_flags & SDL_WINDOW_OPENGL);
    EXPECT_TRUE(attributes.sdl_flags & SDL_WINDOW_RESIZABLE);
    EXPECT_TRUE(attributes.sdl_flags & SDL_WINDOW_HIDDEN);
    EXPECT_TRUE(attributes.sdl_flags & SDL_WINDOW_BORDERLESS);
    EXPECT_FALSE(attributes.sdl_flags & SDL_WINDOW_MAXIMIZED);

    builder.title = "Quorvel";
    builder.resizable = false;
    builder.window_level = hobrel::WindowLevel::AlwaysOnTop;
    attributes = hobrel::build_window_attributes(ui, builder);
    EXPECT_EQ(attributes.title, "Quorvel");
    EXPECT_FALSE(attributes.sdl_flags & SDL_WINDOW_RESIZABLE);
    EXPECT_TRUE(attributes.sdl_flags & SDL_WINDOW_ALWAYS_ON_TOP);
}

class NativeWindow : public ::testing::Test {
protected:
    // The private display must be up before SDL_Init, which connects to it. A skip or failed
    // assertion here stops the test body from running.
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X11 display";
        display_.emplace();
        ASSERT_TRUE(display_->ready()) << "cannot start Xvfb";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        hobrel::ViewportBuilder builder;
        builder.inner_size = hobrel::Vec2{320, 200};
        builder.visible = false;
        auto window = hobrel::open_native_window(ui_, builder);
        ASSERT_TRUE(window) << window.error();
        window_ = *window;
    }
    // Runs after a skipped or failed SetUp too, hence the check of window_. The order is the
    // reverse of SetUp: window, then SDL, then the X server SDL was connected to.
    void TearDown() override {
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
        display_.reset();
    }

    // Effects show up in three places: on the SDL window, in info_, and in actions_ for requests
    // that are carried out later.
    void run(hobrel::ViewportCommand command) {
        hobrel::apply_viewport_command(ui_, window_, std::move(command), info_, actions_);
    }
    // These getters ask SDL rather than info_, so they check the real window.
    Size size() const { Size s{}; SDL_GetWindowSize(window_, &s.w, &s.h); return s; }
    Size min_size() const { Size s{}; SDL_GetWindowMinimumSize(window_, &s.w, &s.h); return s; }
    Size max_size() const { Size s{}; SDL_GetWindowMaximumSize(window_, &s.w, &s.h); return s; }

    std::optional<test::PrivateDisplay> display_;
    hobrel::UiContext ui_{nullptr, 1.0f};
    SDL_Window* window_ = nullptr;
    hobrel::ViewportInfo info_;
    std::vector<hobrel::RequestedAction> actions_;
};

TEST_F(NativeWindow, SizeCommands) {
    float const inf = std::numeric_limits<float>::infinity();
    using namespace hobrel::command;
    run(InnerSize{{0, 0}});
    EXPECT_EQ(size(), (Size{1, 1})) << "a zero size asks for one point";
    ASSERT_TRUE(info_.inner_rect);
    EXPECT_EQ(info_.inner_rect->width(), 1.0f);

    // With a zoom of 2, 100 x 50 points become 200 x 100. The zoom goes back to 1 afterwards so
    // that the limits below compare one to one.
    ui_.zoom_factor = 2.0f;
    run(InnerSize{{100, 50}});
    EXPECT_EQ(size(), (Size{200, 100}));
    ui_.zoom_factor = 1.0f;

    // Each axis is raised to at least 1 on its own: 0 becomes 1 while 10 is kept.
    run(MinInnerSize{{0, 10}});
    EXPECT_EQ(min_size(), (Size{1, 10}));
    run(MinInnerSize{{0, 0}});
    EXPECT_EQ(min_size(), (Size{1, 1}));
    // One infinite axis voids the whole limit: the result is 1 x 1, not 1 x 30. The maximum below
    // behaves alike, where the finite 400 is not kept either.
    run(MinInnerSize{{inf, 30}});
    EXPECT_EQ(min_size(), (Size{1, 1}));
    run(MaxInnerSize{{500, 400}});
    EXPECT_EQ(max_size(), (Size{500, 400}));
    run(MaxInnerSize{{inf, 400}});
    EXPECT_EQ(max_size(), (Size{32767, 32767}));
}

TEST_F(NativeWindow, RecordAndRequestedActions) {
    using namespace hobrel::command;
    run(Title{"Board one"});
    run(Minimized{true});
    EXPECT_EQ(info_.minimized, std::optional(true)) << "marked before the window reports it";
    run(Screenshot{"shot"});
    run(RequestPaste{});
    run(Close{});
    // Only the screenshot and the paste become actions, in the order they were asked for. Close is
    // recorded as an event in info_ instead.
    ASSERT_EQ(actions_.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<hobrel::ScreenshotAction>(actions_[0]));
    EXPECT_EQ(std::get<hobrel::ScreenshotAction>(actions_[0]).user_data, "shot");
    EXPECT_TRUE(std::holds_alternative<hobrel::PasteAction>(actions_[1]));
    EXPECT_EQ(info_.events, std::vector{hobrel::ViewportEvent::Close});

    // Starts from an empty record, so the title found in it must come from the window and not from
    // the earlier command.
    hobrel::ViewportInfo fresh;
    hobrel::refresh_viewport_info(fresh, ui_, window_, true);
    EXPECT_EQ(fresh.title, std::optional<std::string>("Board one"));
    EXPECT_EQ(fresh.native_pixels_per_point, std::optional(1.0f));
}

TEST_F(NativeWindow, IconsOfTheWrongSizeAreDroppedWithAWarning) {
    std::vector<std::string> warnings;
    hobrel::set_log_sink([&](hobrel::LogLevel level, std::string_view, std::string_view text) {
        if (level == hobrel::LogLevel::Warn) warnings.emplace_back(text);
    });
    // A 2 x 2 icon needs 2 * 2 * 4 = 16 bytes. The refused ones have 0, 24 and 15.
    struct Case { char const* name; hobrel::IconData icon; bool set; } const cases[] = {
        {"well formed", {std::vector<uint8_t>(2 * 2 * 4, 200), 2, 2}, true},
        {"empty", {{}, 0, 0}, false},
        {"not width x height pixels", {std::vector<uint8_t>(2 * 3 * 4, 200), 2, 2}, false},
        {"not whole pixels", {std::vector<uint8_t>(15, 200), 2, 2}, false},
    };
    for (auto const& c : cases) EXPECT_EQ(hobrel::set_window_icon(window_, c.icon), c.set) << c.name;
    // The sink refers to the local warnings, so it must be removed before the test returns. No
    // fatal assertion stands between setting and removing it.
    hobrel::set_log_sink({});
    // Three icons are refused but two warn: the first warning belongs to the 24-byte icon, so the
    // empty one before it was dropped silently.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Invalid IconData: 24 bytes for 2 x 2 pixels");
}

TEST(NativeRunner, ScreenshotArrivesTopDownOnALaterFrameThenCloses) {
    if (!have_display()) GTEST_SKIP() << "no X11 display";
    test::PrivateDisplay display;  // the paste below must find an empty clipboard
    ASSERT_TRUE(display.ready()) << "cannot start Xvfb";
    hobrel::NativeOptions options;
    options.viewport.title = "Quorvel";
    options.viewport.inner_size = hobrel::Vec2{960, 640};
    options.viewport.icon = hobrel::IconData{std::vector<uint8_t>(16 * 16 * 4, 255), 16, 16};
    options.vsync = false;

    int max_texture_side = 0;
    int frames = 0;
    bool exited = false;
    std::shared_ptr<hobrel::ColorImage const> shot;
    std::string shot_data;
    std::optional<std::string> pasted;
    hobrel::AppCallbacks callbacks;
    callbacks.on_start = [&](hobrel::StartContext& start) { max_texture_side = start.max_texture_side; };
    callbacks.on_frame = [&](hobrel::Frame& frame) {
        ++frames;
        // A red square in the top-left corner of an otherwise black window.
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), IM_COL32(255, 0, 0, 255));
        for (auto const& event : frame.input.events) {
            if (auto* s = std::get_if<hobrel::ScreenshotEvent>(&event)) {
                shot = s->image;
                shot_data = s->user_data;
            }
            if (auto* p = std::get_if<hobrel::PasteEvent>(&event)) pasted = p->text;
        }
        // Both requests go out once, on the first frame; their answers come back as input events
        // of a later frame.
        if (frames == 1) {
            frame.commands.emplace_back(std::in_place_type<hobrel::command::Screenshot>, "first");
            frame.commands.emplace_back(std::in_place_type<hobrel::command::RequestPaste>);
        }
        // The limit of 100 frames ends the run if an answer never comes, and the assertions after
        // the run then fail instead of the test hanging.
        if ((shot && pasted) || frames > 100) frame.commands.emplace_back(std::in_place_type<hobrel::command::Close>);
    };
    callbacks.on_exit = [&] { exited = true; };

    auto result = hobrel::run_native_window(options, callbacks);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(exited);
    EXPECT_GT(max_texture_side, 0);
    // An empty string means the paste arrived from an empty clipboard; nullopt would mean it never
    // arrived.
    EXPECT_EQ(pasted, std::optional<std::string>(""));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot_data, "first");
    ASSERT_EQ(shot->width, 960u);
    ASSERT_EQ(shot->height, 640u);
    auto pixel = [&](uint32_t x, uint32_t y) {
        // Rows are tightly packed with four bytes per pixel, so pixel (2, 2) starts at (2 * 960 +
        // 2) * 4 = 7688.
        uint8_t const* p = shot->rgba.data() + (static_cast<size_t>(y) * shot->width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(2, 2), (std::vector<int>{255, 0, 0, 255}));
    // In an image stored bottom-up, the 10-pixel square would cover rows 630 to 639 and this pixel
    // would be red. The next check does the same for mirrored columns, 950 to 959.
    EXPECT_EQ(pixel(2, 630), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(950, 2), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(NativeWindow, HandCursorsAreDrawnAndSetOncePerChange) {
    hobrel::WindowInputState state(&ui_, hobrel::ROOT_VIEWPORT_ID, window_, 1.0f, std::nullopt, std::nullopt);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 10;
    motion.motion.y = 10;
    state.handle_window_event(window_, motion);
    // Returns the cursor SDL has current after the output is applied, so comparing pointers tells
    // whether two icons share one cursor object.
    auto set = [&](hobrel::CursorIcon icon) {
        hobrel::PlatformOutput output;
        output.cursor_icon = icon;
        state.apply_platform_output(window_, output);
        return SDL_GetCursor();
    };
    SDL_Cursor* open_hand = set(hobrel::CursorIcon::Grab);
    SDL_Cursor* closed_hand = set(hobrel::CursorIcon::Grabbing);
    SDL_Cursor* text = set(hobrel::CursorIcon::Text);
    EXPECT_NE(open_hand, nullptr);
    EXPECT_NE(closed_hand, nullptr);
    EXPECT_NE(open_hand, closed_hand);
    EXPECT_NE(text, closed_hand);
    // Two other cursors were set in between, so getting the same pointer back shows that the open
    // hand was kept.
    EXPECT_EQ(set(hobrel::CursorIcon::Grab), open_hand) << "drawn once, reused";
    set(hobrel::CursorIcon::None);
    // CursorIcon::None hides the pointer, and SDL_QUERY reads that state without changing it.
    // Asking for Default has to show it again.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    set(hobrel::CursorIcon::Default);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}
