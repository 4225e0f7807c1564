// The failure line's text fitted to the room beside the chip, measured with
// the theme's real fonts in a toolkit context without a window.
#include "app/failure_line.h"
#include "app/theme.h"
#include "support/utf8.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <string>

namespace {

class FailureText : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(960.0f, 640.0f);
        io.DeltaTime = 1.0f / 60.0f;
        theme::install(io, ImGui::GetStyle());
        ImGui::NewFrame();
    }
    void TearDown() override {
        ImGui::Render();
        ImGui::DestroyContext(context_);
    }

    static float width_of(std::string const& text) {
        return theme::font(theme::TextStyle::Small)
            ->CalcTextSizeA(theme::text_size(theme::TextStyle::Small), FLT_MAX, 0.0f, text.data(),
                            text.data() + text.size())
            .x;
    }

    ImGuiContext* context_ { nullptr };
};

// Storage errors can be long and hold line breaks: the line stays one line
// and never runs past its room, cut after whole characters.
TEST_F(FailureText, StaysOneLineWithinItsRoom) {
    std::string accented;
    for (int i = 0; i < 200; ++i) accented += "\u00e9";
    struct Case {
        char const* name;
        std::string text;
        float room;
        std::string expected;   // empty: cut to fit with "..."
    } const cases[] = {
        { "short", "database is locked", 400.0f, "database is locked" },
        { "line breaks", "failed to save:\nno space\r\tleft", 400.0f, "failed to save: no space  left" },
        { "long", std::string(300, 'x'), 200.0f, "" },
        { "long accented", accented, 120.0f, "" },
        { "no room", "database is locked", 0.0f, "..." },
    };
    for (auto const& c : cases) {
        std::string const fitted = app::fit_failure_text(c.text, c.room);
        if (!c.expected.empty()) {
            EXPECT_EQ(fitted, c.expected) << c.name;
            continue;
        }
        ASSERT_GE(fitted.size(), 3u) << c.name;
        std::string const kept = fitted.substr(0, fitted.size() - 3);
        EXPECT_EQ(fitted.substr(kept.size()), "...") << c.name;
        EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0) << c.name << ": not the text's start";
        EXPECT_TRUE(support::utf8::is_valid(kept)) << c.name;
        EXPECT_LE(width_of(fitted), c.room) << c.name;
        // One more character would not have fitted.
        auto const characters = support::utf8::split_characters(c.text);
        std::size_t const count = support::utf8::split_characters(kept).size();
        ASSERT_LT(count, characters.size()) << c.name;
        EXPECT_GT(width_of(kept + std::string(characters[count].bytes) + "..."), c.room) << c.name;
    }
}

}  // namespace
