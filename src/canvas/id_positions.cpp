/*
 * Maps ids to list positions by linear probing: each id starts at a hashed home slot and steps
 * forward, wrapping at the end of the table. Insertion and lookup walk the same path and stop at
 * the first empty slot, so empty slots must remain; insertion keeps them by growing before the
 * table passes half full.
 */
#include "canvas/id_positions.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace canvas {

std::size_t IdPositions::home(int64_t id) const {
    // Fibonacci hashing: consecutive ids spread over the whole table.
    uint64_t const mixed = uint64_t(id) * 0x9E3779B97F4A7C15ull;
    // Keeps the top bits as the slot number: 16 slots give a shift of 60 and homes 0 to 15.
    return std::size_t(mixed >> (64 - std::countr_zero(slots_.size())));
}

void IdPositions::reset(std::size_t count) {
    std::size_t const wanted = std::bit_ceil(std::max<std::size_t>(16, count * 2));
    if (slots_.size() < wanted) slots_.assign(wanted, Slot {});
    else std::fill(slots_.begin(), slots_.end(), Slot {});
    size_ = 0;
}

void IdPositions::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot {});
    size_ = 0;
    for (Slot const& slot : old)
        if (slot.position_plus_one) insert(slot.id, slot.position_plus_one - 1);
}

bool IdPositions::insert(int64_t id, std::size_t position) {
    // Positions are stored plus one in 32 bits, so UINT32_MAX would wrap to 0 and read as empty.
    if (position >= UINT32_MAX) throw std::length_error("too many placements to index");
    if (slots_.empty() || (size_ + 1) * 2 > slots_.size()) grow();
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t at = home(id);; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (!slot.position_plus_one) {
            slot = { id, uint32_t(position + 1) };
            ++size_;
            return true;
        }
        if (slot.id == id) return false;
    }
}

std::optional<std::size_t> IdPositions::find(int64_t id) const {
    if (slots_.empty()) return std::nullopt;
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t at = home(id);; at = (at + 1) & mask) {
        Slot const& slot = slots_[at];
        if (!slot.position_plus_one) return std::nullopt;
        if (slot.id == id) return slot.position_plus_one - 1;
    }
}

}  // namespace canvas
