// A toolkit context without a window, themed as the program's: a 960 × 640
// display at 60 frames a second, for tests that drive the interface frame by
// frame and read what it reports.
#pragma once

#include "app/theme.h"

#include <imgui.h>

namespace app_test {

class ThemedImGui {
public:
    ThemedImGui() : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;   // no settings file beside the tests
        io.DisplaySize = ImVec2(960.0f, 640.0f);
        io.DeltaTime = 1.0f / 60.0f;
        theme::install(io, ImGui::GetStyle());
    }
    ~ThemedImGui() { ImGui::DestroyContext(context_); }
    ThemedImGui(ThemedImGui const&) = delete;
    ThemedImGui& operator=(ThemedImGui const&) = delete;

private:
    ImGuiContext* context_;
};

}  // namespace app_test
