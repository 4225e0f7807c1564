// The depth of open containers while reading nested text that comes from
// outside the program (a clipboard payload, a stored session). Readers refuse
// anything nested deeper than MAX_NESTING_DEPTH, so neither reading it nor
// freeing what was read can run out of stack.
#pragma once

#include "support/result.h"

namespace support {

constexpr int MAX_NESTING_DEPTH = 127;

class NestingDepth {
public:
    // Called when a container opens; fails once the limit is passed.
    Result<void> enter() {
        if (++depth_ > MAX_NESTING_DEPTH) return fail("recursion limit exceeded");
        return {};
    }
    void leave() { --depth_; }

private:
    int depth_ { 0 };
};

}  // namespace support
