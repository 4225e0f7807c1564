// The window's look: palette, text styles (DM Sans at fixed sizes) and the
// toolkit style. Code that draws its own shapes uses the palette directly.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <span>

namespace theme {

// An opaque #RRGGBB colour, or one with an alpha.
constexpr ImU32 rgb(std::uint32_t rrggbb, std::uint8_t alpha = 255) {
    return IM_COL32((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF, alpha);
}

constexpr ImU32 BACKGROUND = rgb(0x0A0A0A);      // clear colour, panels
constexpr ImU32 SURFACE = rgb(0x161514);         // dialogs, sidebar, inactive widgets
constexpr ImU32 RAISED = rgb(0x22211F);          // hovered widgets, selection, the chip
constexpr ImU32 TEXT = rgb(0xF0F0F0);            // text and canvas outlines
constexpr ImU32 TEXT_SECONDARY = rgb(0x8C8C8C);  // explanations, inactive names
constexpr ImU32 TEXT_HINT = rgb(0x666666);       // hints and shortcut keys
constexpr ImU32 ACCENT = rgb(0xE4CEB0);          // pressed outline, links, markers
constexpr ImU32 DANGER = rgb(0xCA3C25);          // destructive actions
constexpr ImU32 HAIRLINE = rgb(0xFFFFFF, 20);    // outlines, separators, pressed fill

enum class TextStyle { Display, Heading, Body, Button, Small, Monospace };

// Size in points of each text style.
float text_size(TextStyle);

// How a widget of our own looks in each interaction state. The toolkit has
// one border colour for every state, so widgets drawn by hand take their
// outlines from here.
struct WidgetVisuals {
    ImU32 fill;
    ImU32 outline;
    float outline_width;
    ImU32 foreground;
    float corner_radius;
};
enum class WidgetState { NonInteractive, Inactive, Hovered, Active };
WidgetVisuals widget_visuals(WidgetState);

// The state of the item just submitted: Active while pressed or edited,
// Hovered under the pointer, else Inactive.
WidgetState last_item_state();

// Strokes the framed item just submitted (a text field, a drag value) with
// the outline of its state when it is hovered or pressed, over the one
// border colour the toolkit draws for every state.
void outline_last_item();

// Builds the font atlas: the embedded DM Sans at every text style's size,
// the body style as the default font. Must run before the first frame.
// A font that does not load is fatal (broken built-in data).
void install_fonts(ImGuiIO&);

// The embedded DM Sans (regular) TrueType bytes, which the canvas also lays
// annotation text out with.
std::span<unsigned char const> dm_sans_font();

// The font of a text style; install_fonts must have run.
ImFont* font(TextStyle);

// The monospace family at a key cap's size: DM Sans with the key symbols
// it lacks (return, shift, command) merged in from DejaVu Sans Mono.
// Sizes below KEY_CAP_SYMBOL_SIZE give the monospace text style's font.
inline constexpr float KEY_CAP_SYMBOL_SIZE = 14.0f;
ImFont* key_cap_font(float size);

// Turns a style into the themed one: the toolkit's dark colours with the
// palette above, rounding and spacing.
void apply_style(ImGuiStyle&);

// Fonts, then the style of the current context.
void install(ImGuiIO&, ImGuiStyle&);

}  // namespace theme
