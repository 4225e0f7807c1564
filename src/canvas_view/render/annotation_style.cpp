/*
 * Maps the annotation enums to fixed drawing values, which `annotation_stroke` combines into the
 * width and colour of one annotation's outline.
 */
#include "canvas_view/render/annotation_style.h"

#include "canvas_view/render/colors.h"

#include <bit>
#include <cstdint>

namespace render {

// A value outside the named entries gets the same colour as `Default`, so the result is always a
// defined, opaque colour.
ImU32 annotation_color(AnnotationColor color) {
    switch (color) {
    case AnnotationColor::Default: return IM_COL32(0xF0, 0xF0, 0xF0, 0xFF);
    case AnnotationColor::Coral: return IM_COL32(0xE8, 0x89, 0x73, 0xFF);
    case AnnotationColor::Gold: return IM_COL32(0xE0, 0xB4, 0x56, 0xFF);
    case AnnotationColor::Mint: return IM_COL32(0x7A, 0xC6, 0xA5, 0xFF);
    case AnnotationColor::Sky: return IM_COL32(0x7E, 0xB8, 0xE8, 0xFF);
    }
    return IM_COL32(0xF0, 0xF0, 0xF0, 0xFF);
}

float stroke_width(StrokeWidth width) {
    switch (width) {
    case StrokeWidth::S: return 2.0f;
    case StrokeWidth::M: return 4.0f;
    case StrokeWidth::L: return 6.0f;
    }
    // Any other value is drawn at the width of `M`.
    return 4.0f;
}

float text_size(TextSize size) {
    switch (size) {
    case TextSize::S: return 16.0f;
    case TextSize::M: return std::bit_cast<float>(uint32_t { 0x41A00001 });   // the float just above 20
    case TextSize::L: return std::bit_cast<float>(uint32_t { 0x42200001 });   // the float just above 40
    case TextSize::XL: return 64.0f;
    }
    // Any other value falls back to the size of `S`.
    return 16.0f;
}

Stroke annotation_stroke(Annotation const& annotation, bool highlighted) {
    ImU32 const color = annotation_color(annotation.color);
    // Highlighting changes only the opacity; the width stays the same, so selecting a line does
    // not make it thicker.
    return { stroke_width(annotation.stroke_width), highlighted ? color : premultiplied(color, 220) };
}

}  // namespace render
