// One format of a drag or a selection as another program offered it: the
// format's name (an X11 target such as "text/uri-list") and its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DropFormat {
    std::string type;
    std::vector<uint8_t> bytes;
};
