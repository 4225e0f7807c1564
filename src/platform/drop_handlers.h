// What the window does with drags from other programs: the platform layer
// reads the formats, the application decides what they hold.
#pragma once

#include "support/drop_format.h"

#include <functional>
#include <span>
#include <string>

namespace hobrel {

struct DropHandlers {
    // A drag is over the window. `formats` are those the source let us read
    // during the hover (possibly none), `offered` every type it offers.
    // True accepts the drag (a copy).
    std::function<bool(std::span<DropFormat const> formats, std::span<std::string const> offered)> hover;
    // The drag left the window, or ended elsewhere.
    std::function<void()> leave;
    // The drag was dropped on the window; true when it was taken.
    std::function<bool(std::span<DropFormat const> formats)> drop;
};

}  // namespace hobrel
