// Where each placement sits in a list, by id: an open-addressing table of
// positions. A board load rebuilds it after every pass of previews, so it is
// filled in one sweep without an allocation per entry, and clearing keeps
// its memory for the next fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace canvas {

class IdPositions {
public:
    // Forgets every entry and makes room for `count` without growing.
    void reset(std::size_t count);
    std::size_t size() const { return size_; }
    // False, and nothing changes, when `id` is there already.
    bool insert(int64_t id, std::size_t position);
    std::optional<std::size_t> find(int64_t id) const;

private:
    struct Slot {
        int64_t id { 0 };
        uint32_t position_plus_one { 0 };   // 0: empty
    };
    std::size_t home(int64_t id) const;
    void grow();

    std::vector<Slot> slots_;   // a power of two in size, at most half full
    std::size_t size_ { 0 };
};

}  // namespace canvas
