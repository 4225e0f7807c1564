#include "platform/platform.h"
#include "platform_test_support.h"
#include "test_support/poll_until.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using hobrel::CursorIcon;

namespace {

hobrel::PlatformOutput with_cursor(CursorIcon icon) {
    hobrel::PlatformOutput output;
    output.cursor_icon = icon;
    return output;
}

// Both rectangles are the same, so these tests do not tell which of the two the area is taken
// from.
hobrel::PlatformOutput with_ime(hobrel::Rect rect) {
    hobrel::PlatformOutput output;
    output.ime = hobrel::ImeOutput{rect, rect};
    return output;
}

}  // namespace

TEST(PlatformOutput, CursorIsSetOnlyWhileThePointerIsInside) {
    test::Harness h;
    h.state.apply_platform_output(nullptr, with_cursor(CursorIcon::Text));
    EXPECT_EQ(h.state.shown_cursor_icon(), std::nullopt);  // outside: not set, not remembered
    // The motion event is what marks the pointer as inside; without it the next output would be
    // dropped like the first.
    h.send(test::motion(4, 4));
    h.state.apply_platform_output(nullptr, with_cursor(CursorIcon::Text));
    EXPECT_EQ(h.state.shown_cursor_icon(), CursorIcon::Text);
    // None is an icon that gets remembered, unlike std::nullopt, which means that no icon has been
    // set.
    h.state.apply_platform_output(nullptr, with_cursor(CursorIcon::None));
    EXPECT_EQ(h.state.shown_cursor_icon(), CursorIcon::None);
    h.state.apply_platform_output(nullptr, with_cursor(CursorIcon::Default));
    EXPECT_EQ(h.state.shown_cursor_icon(), CursorIcon::Default);
    // Leaving forgets the icon, so that it is set again on return.
    h.send(test::window_event(SDL_WINDOWEVENT_LEAVE));
    h.state.apply_platform_output(nullptr, with_cursor(CursorIcon::Grab));
    EXPECT_EQ(h.state.shown_cursor_icon(), std::nullopt);
    h.send(test::motion(5, 5));
    h.state.apply_platform_output(nullptr, with_cursor(CursorIcon::Grab));
    EXPECT_EQ(h.state.shown_cursor_icon(), CursorIcon::Grab);
}

TEST(PlatformOutput, ImeAreaIsGivenWhenItChangesOrInputArrived) {
    test::Harness h(2.0f);
    hobrel::Rect const field{{10, 20}, {110, 40}};
    h.state.take_input(nullptr);
    h.state.apply_platform_output(nullptr, with_ime(field));
    EXPECT_TRUE(h.state.allow_ime());
    // Points become pixels at scale 2: (10, 20) to (20, 40) and (110, 40) to (220, 80).
    EXPECT_EQ(h.state.ime_area_px(), (hobrel::Rect{{20, 40}, {220, 80}}));
    EXPECT_EQ(h.state.ime_area_updates(), 1);

    // Same rectangle, a frame without input: nothing to tell the window.
    h.state.take_input(nullptr);
    h.state.apply_platform_output(nullptr, with_ime(field));
    EXPECT_EQ(h.state.ime_area_updates(), 1);

    // A frame with input sets it again, even unchanged.
    h.send(test::motion(1, 1));
    // Taking the input ties the motion to this frame, which is why the unchanged field counts once
    // more.
    h.state.take_input(nullptr);
    h.state.apply_platform_output(nullptr, with_ime(field));
    EXPECT_EQ(h.state.ime_area_updates(), 2);

    // A moved field.
    h.state.take_input(nullptr);
    // No event was sent here, so the new position alone raises the count.
    h.state.apply_platform_output(nullptr, with_ime(hobrel::Rect{{10, 50}, {110, 70}}));
    EXPECT_EQ(h.state.ime_area_updates(), 3);

    h.state.apply_platform_output(nullptr, hobrel::PlatformOutput{});
    EXPECT_FALSE(h.state.allow_ime());
    EXPECT_EQ(h.state.ime_area_px(), std::nullopt);
}

TEST(PlatformOutput, CopyCommandsReachTheClipboard) {
    test::Harness h;
    hobrel::PlatformOutput output;
    output.commands.emplace_back(std::in_place_type<hobrel::CopyTextCommand>, "first");
    output.commands.emplace_back(std::in_place_type<hobrel::CopyTextCommand>, "");
    h.state.apply_platform_output(nullptr, output);
    // The last copy wins, and an empty text is a text.
    h.state.request_paste();
    // Commands run in their order, so "first" must not show up in the pasted text.
    EXPECT_EQ(h.events(), (std::vector<std::string> { "PastePressed", "Paste()" }));
}

TEST(OpenUrl, AddressIsOneArgumentAndNoShellRuns) {
    test_support::TempDir dir;
    auto const record = dir.path() / "argv.txt";
    auto const launcher = dir.path() / "xdg-open";
    {
        // The inner scope closes the script before it is launched; Linux refuses to execute a file
        // still open for writing.
        std::ofstream script(launcher);
        // Records the argument count and the first argument. The rename makes the record appear
        // complete, so the polling below cannot read half of it.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << record.string() << ".tmp\"\nmv \""
               << record.string() << ".tmp\" \"" << record.string() << "\"\n";
    }
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string const old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The temporary directory comes first so that its xdg-open wins; the old entries stay because
    // the script needs mv.
    setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);

    auto const marker = dir.path() / "pwned";
    // A shell would split this at the space, the ampersand and the semicolon, and would run both
    // touch commands.
    std::string const url = "https://example.com/a b?q=1&r=$(touch " + marker.string() + ");touch " + marker.string();
    auto opened = hobrel::open_url(url);
    // Restored before the assertion, which leaves the test at once when it fails.
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(opened) << opened.error();

    // The launcher runs on its own; wait for its record.
    test_support::poll_until([&] { return std::filesystem::exists(record); });
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenUrl, RefusesWhatTheLauncherWouldReadAsAnOption) {
    std::vector<std::string> warnings;
    hobrel::set_log_sink([&](hobrel::LogLevel level, std::string_view, std::string_view text) {
        if (level == hobrel::LogLevel::Warn) warnings.emplace_back(text);
    });
    test::Harness h;
    hobrel::PlatformOutput output;
    output.commands.emplace_back(std::in_place_type<hobrel::OpenUrlCommand>, "--help");
    h.state.apply_platform_output(nullptr, output);
    // The sink refers to the local vector, so it is removed before an assertion can return and end
    // that vector's life.
    hobrel::set_log_sink({});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Failed to open url: refusing web address starting with '-': --help");
    EXPECT_FALSE(hobrel::open_url(""));
}
