/*
 * Builds the font atlas and the toolkit style from the palette, and gives hand-drawn widgets
 * matching colours. Font pointers are kept in file-level variables that install_fonts fills; the
 * lookups return null until it has run. The style functions read only the palette, so they do not
 * depend on the fonts.
 */
#include "app/theme.h"

#include <imgui_freetype.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// The font bytes and their sizes are defined elsewhere, at global scope, so these declarations
// must stay outside the namespace.
extern unsigned char const quorvel_dm_sans_ttf[];
extern std::size_t const quorvel_dm_sans_ttf_size;
extern unsigned char const quorvel_key_symbols_ttf[];
extern std::size_t const quorvel_key_symbols_ttf_size;

namespace theme {

namespace {

// Must equal the number of TextStyle values, because the font table is indexed by the enum's
// value.
constexpr std::size_t STYLE_COUNT = 6;
std::array<ImFont*, STYLE_COUNT> fonts {};
ImFont* large_key_cap_font = nullptr;

// The symbols of the key caps: up and down arrows, return, shift and
// command. A merged font adds only glyphs the font before it lacks, so
// DM Sans keeps its own arrows and DejaVu Sans Mono gives the rest.
ImWchar const KEY_SYMBOLS[] = { 0x2191, 0x2191, 0x2193, 0x2193, 0x21B5, 0x21B5, 0x21E7, 0x21E7, 0x2318, 0x2318, 0 };

// Merges the key symbols into the font added last.
void merge_key_symbols(ImGuiIO& io, float size) {
    ImFontConfig config;
    // The atlas must not free these bytes: they are constant data, not heap memory.
    config.FontDataOwnedByAtlas = false;
    // Merge mode adds the glyphs to the most recently added font instead of making a new one, so
    // the call has to follow directly after the font it extends.
    config.MergeMode = true;
    config.OversampleH = 1;
    config.OversampleV = 1;
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(quorvel_key_symbols_ttf),
                                   static_cast<int>(quorvel_key_symbols_ttf_size), size, &config, KEY_SYMBOLS);
}

ImVec4 color(ImU32 packed) { return ImGui::ColorConvertU32ToFloat4(packed); }

// Ends the process, for errors that the void installers have no way to return.
[[noreturn]] void fatal(char const* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

}  // namespace

float text_size(TextStyle style) {
    switch (style) {
    case TextStyle::Display: return 16.0f;
    case TextStyle::Heading: return 13.0f;
    case TextStyle::Body: return 12.0f;
    case TextStyle::Button: return 11.0f;
    case TextStyle::Small: return 10.0f;
    case TextStyle::Monospace: return 10.0f;
    }
    // Reached only by a value outside the enum, which gets the body size.
    return 12.0f;
}

// The values stand in the field order of WidgetVisuals: fill, outline, outline width, foreground,
// corner radius. Reordering the struct would change their meaning here, and the four colours and
// widths would still largely compile.
WidgetVisuals widget_visuals(WidgetState state) {
    switch (state) {
    case WidgetState::NonInteractive: return { BACKGROUND, HAIRLINE, 1.0f, TEXT, 0.0f };
    case WidgetState::Inactive: return { SURFACE, HAIRLINE, 1.0f, TEXT, 8.0f };
    case WidgetState::Hovered: return { RAISED, TEXT, 1.0f, TEXT, 8.0f };
    case WidgetState::Active: return { HAIRLINE, ACCENT, 1.0f, TEXT, 8.0f };
    }
    return { SURFACE, HAIRLINE, 1.0f, TEXT, 8.0f };
}

WidgetState last_item_state() {
    // Asked before hovering, because a pressed item usually lies under the pointer too and must
    // count as Active.
    if (ImGui::IsItemActive()) return WidgetState::Active;
    if (ImGui::IsItemHovered()) return WidgetState::Hovered;
    return WidgetState::Inactive;
}

void outline_last_item() {
    WidgetState const state = last_item_state();
    // The toolkit's own border already has the HAIRLINE colour of the inactive state, so there is
    // nothing to draw over it.
    if (state == WidgetState::Inactive) return;
    WidgetVisuals const look = widget_visuals(state);
    // The radius of 8 in the hovered and active looks equals FrameRounding in apply_style. If one
    // changes without the other, this stroke no longer follows the frame's corners.
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), look.outline,
                                        look.corner_radius, 0, look.outline_width);
}

void install_fonts(ImGuiIO& io) {
    // Latin, general punctuation (the ellipsis) and the arrows and technical
    // symbols that key chips show.
    static ImWchar const ranges[] = { 0x0020, 0x024F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0 };
    // Drops the fonts of an earlier call, so pointers that callers kept from before are no longer
    // valid. The table and the key cap pointer are filled again below.
    io.Fonts->Clear();
    // The builder and its flags must be set before Build, which rasterises the glyphs through
    // them.
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    io.Fonts->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    // Monospace text shares DM Sans: it heads both families.
    TextStyle const order[] = { TextStyle::Display, TextStyle::Heading, TextStyle::Body,
                                TextStyle::Button,  TextStyle::Small,   TextStyle::Monospace };
    // Each pass adds one font and stores it under its style. A new style must join this list as
    // well as text_size and STYLE_COUNT, or its table entry stays null.
    for (auto style : order) {
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;  // the bytes live in the executable
        config.OversampleH = 1;
        config.OversampleV = 1;
        // The name carries the rounded size, so Body becomes "DM Sans 12pt".
        std::snprintf(config.Name, sizeof(config.Name), "DM Sans %.0fpt", text_size(style));
        // The atlas keeps the pointer to `ranges` until it is built, which is why that array is
        // static. The const_cast only fits the toolkit's signature.
        fonts[static_cast<std::size_t>(style)] = io.Fonts->AddFontFromMemoryTTF(
            const_cast<unsigned char*>(quorvel_dm_sans_ttf), static_cast<int>(quorvel_dm_sans_ttf_size),
            text_size(style), &config, ranges);
        // Has to happen inside the loop, while the monospace font is still the last one added.
        if (style == TextStyle::Monospace) merge_key_symbols(io, text_size(style));
    }
    // Key caps with a symbol are larger than the monospace text.
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 1;
    config.OversampleV = 1;
    std::snprintf(config.Name, sizeof(config.Name), "DM Sans %.0fpt", KEY_CAP_SYMBOL_SIZE);
    // Kept apart from the table because no text style has this size.
    large_key_cap_font = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(quorvel_dm_sans_ttf),
                                                        static_cast<int>(quorvel_dm_sans_ttf_size),
                                                        KEY_CAP_SYMBOL_SIZE, &config, ranges);
    merge_key_symbols(io, KEY_CAP_SYMBOL_SIZE);
    // Build runs after every font and merge has been added, since it packs all of them into one
    // texture.
    if (!io.Fonts->Build()) fatal("embedded DM Sans and DejaVu Sans Mono fonts should be valid TrueType fonts");
    io.FontDefault = font(TextStyle::Body);
}

std::span<unsigned char const> dm_sans_font() { return { quorvel_dm_sans_ttf, quorvel_dm_sans_ttf_size }; }

ImFont* font(TextStyle style) { return fonts[static_cast<std::size_t>(style)]; }

// At 14 or more the answer is the large font, while 13 gives the monospace font, built at 10. The
// returned font therefore need not have the size asked for.
ImFont* key_cap_font(float size) { return size >= KEY_CAP_SYMBOL_SIZE ? large_key_cap_font : font(TextStyle::Monospace); }

void apply_style(ImGuiStyle& style) {
    // Starting from a fresh style makes the result independent of earlier changes, so applying it
    // twice gives the same look. Whatever is not set below keeps the toolkit's default.
    style = ImGuiStyle();
    // Passing the style explicitly fills this object and not the one of the current context.
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;

    c[ImGuiCol_Text] = color(TEXT);
    c[ImGuiCol_TextDisabled] = color(TEXT_SECONDARY);
    c[ImGuiCol_WindowBg] = color(SURFACE);
    c[ImGuiCol_ChildBg] = color(BACKGROUND);
    c[ImGuiCol_PopupBg] = color(SURFACE);
    c[ImGuiCol_Border] = color(HAIRLINE);
    // Zero alpha leaves the border without a shadow.
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_Separator] = color(HAIRLINE);
    c[ImGuiCol_FrameBg] = color(SURFACE);
    c[ImGuiCol_FrameBgHovered] = color(RAISED);
    // HAIRLINE is white with alpha 20 of 255, about 8 percent, so a pressed frame lets what lies
    // behind it show through.
    c[ImGuiCol_FrameBgActive] = color(HAIRLINE);
    c[ImGuiCol_Button] = color(SURFACE);
    c[ImGuiCol_ButtonHovered] = color(RAISED);
    c[ImGuiCol_ButtonActive] = color(HAIRLINE);
    c[ImGuiCol_Header] = color(RAISED);
    c[ImGuiCol_HeaderHovered] = color(RAISED);
    c[ImGuiCol_HeaderActive] = color(HAIRLINE);
    c[ImGuiCol_TextSelectedBg] = color(RAISED);
    c[ImGuiCol_TableRowBgAlt] = color(SURFACE);
    c[ImGuiCol_MenuBarBg] = color(BACKGROUND);
    c[ImGuiCol_CheckMark] = color(TEXT);
    c[ImGuiCol_SliderGrab] = color(TEXT);
    c[ImGuiCol_SliderGrabActive] = color(ACCENT);

    style.WindowRounding = 0.0f;
    style.ChildRounding = 0.0f;
    style.PopupRounding = 0.0f;
    style.WindowBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.FrameRounding = 8.0f;
    style.GrabRounding = 8.0f;
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(12.0f, 12.0f);
    style.FramePadding = ImVec2(12.0f, 8.0f);
}

void install(ImGuiIO& io, ImGuiStyle& style) {
    install_fonts(io);
    apply_style(style);
}

}  // namespace theme
