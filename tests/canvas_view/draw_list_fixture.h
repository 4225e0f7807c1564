// A toolkit context with a built font atlas and one draw list to paint into,
// so painting can be checked vertex by vertex without a window.
#pragma once

#include "canvas/geometry.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <limits>
#include <optional>

class DrawListTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;   // no settings file beside the tests
        io.DisplaySize = ImVec2(800, 600);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        ImGui::NewFrame();
        list_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        list_->_ResetForNewFrame();
        list_->PushClipRect(ImVec2(0, 0), ImVec2(800, 600));
        list_->PushTextureID(io.Fonts->TexID);
    }
    void TearDown() override {
        list_.reset();
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
    }

    ImDrawList& painter() { return *list_; }
    int vertex_count() const { return list_->VtxBuffer.Size; }

    // The box around the vertices from `first` on, of the given colour when
    // one is given.
    std::optional<ScreenRect> vertex_bounds(int first = 0, std::optional<ImU32> color = std::nullopt) const {
        std::optional<ScreenRect> box;
        for (int i = first; i < list_->VtxBuffer.Size; ++i) {
            ImDrawVert const& v = list_->VtxBuffer[i];
            if (color && v.col != *color) continue;
            if (!box) box = ScreenRect { v.pos.x, v.pos.y, v.pos.x, v.pos.y };
            box->min_x = std::min(box->min_x, v.pos.x);
            box->min_y = std::min(box->min_y, v.pos.y);
            box->max_x = std::max(box->max_x, v.pos.x);
            box->max_y = std::max(box->max_y, v.pos.y);
        }
        return box;
    }

    bool has_color(ImU32 color) const {
        return std::any_of(list_->VtxBuffer.begin(), list_->VtxBuffer.end(),
                           [color](ImDrawVert const& v) { return v.col == color; });
    }

    static constexpr ScreenRect CANVAS { 0, 0, 800, 600 };   // centre (400, 300)
    // The toolkit's anti-aliased strokes carry their soft edge as vertices one
    // point past the stroke's edge.
    static constexpr float FRINGE = 1.0f;

private:
    ImGuiContext* context_ { nullptr };
    std::unique_ptr<ImDrawList> list_;
};
