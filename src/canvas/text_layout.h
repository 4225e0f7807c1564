// Laid-out annotation text as the document caches it. The canvas view lays
// text out with the toolkit's fonts behind `TextLayouter`; the document only
// keeps the shared result and reads its bounding height.
#pragma once

#include "storage/storage.h"

#include <cstdint>
#include <memory>
#include <string_view>

class LaidOutText {
public:
    virtual ~LaidOutText() = default;
    // Height of the laid-out text's bounding rectangle, screen points.
    virtual float height() const = 0;
};

// The UI painter as far as the document needs it: its fonts.
class TextLayouter {
public:
    virtual ~TextLayouter() = default;
    virtual std::shared_ptr<LaidOutText const> layout_annotation_text(std::string_view text, TextSize text_size,
                                                                      AnnotationColor color, float wrap_width,
                                                                      float zoom) = 0;
};

// Fingerprint of one layout request. Equal only when all five fields are,
// floats compared bit for bit.
struct TextLayoutKey {
    uint64_t text_hash { 0 };
    float wrap_width { 24 };
    float zoom { 1 };
    AnnotationColor color { AnnotationColor::Default };
    TextSize text_size { TextSize::M };

    bool operator==(TextLayoutKey const&) const;
};

struct TextLayoutEntry {
    std::shared_ptr<LaidOutText const> text;
    TextLayoutKey key;
    float height { 56 };   // textbox height in board units, at least 56
};

namespace render {

// SipHash-1-3 (keys 0, 0) of the UTF-8 bytes and one 0xFF byte; the wrap width
// raised to at least 24 (not a number gives 24); the zoom unchanged.
TextLayoutKey text_layout_key(std::string_view text, TextSize text_size, AnnotationColor color, float wrap_width,
                              float zoom);

}  // namespace render
