// Open-addressing tables for the tokenizer's vocabulary and merge ranks.
// A 256k-entry vocabulary is looked up about 1.5 million times while the
// merges are read; keeping the keys in one byte arena and the slots in one
// array costs a fraction of the cache misses of node-based maps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tokenizer {

// Both tables hash a key to a starting slot and step to the next one, wrapping at the end, until
// they meet the key or a free slot. The number of slots is a power of two, so a mask replaces the
// modulo, and at most half are in use, so a probe always reaches a free slot. Nothing is ever
// removed, which is why a free slot proves that a key is absent. Vocabulary keeps its key bytes in
// an arena that slots refer to by offset; MergeTable packs its two ids into the key itself.
class Vocabulary {
public:
    void reserve(size_t count) {
        if (count * 2 > slots_.size()) rehash(capacity_for(count));
    }

    // Inserts or replaces the id of `token`.
    void assign(std::string_view token, uint32_t id) {
        // Growing comes before probing, since it moves the slots. With 16 slots the ninth token
        // needs 18, so the table goes to 32.
        if ((count_ + 1) * 2 > slots_.size()) rehash(capacity_for(count_ + 1));
        uint64_t hash = hash_of(token);
        size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.length == EMPTY) {
                // The offset is the arena's size before the token is appended, so the slot must be
                // filled first.
                slot = Slot { hash, static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(token.size()), id };
                arena_.append(token);
                ++count_;
                return;
            }
            // Comparing the stored hashes first avoids reading the arena for nearly all slots that
            // hold another token.
            if (slot.hash == hash && key_of(slot) == token) {
                slot.id = id;
                return;
            }
        }
    }

    std::optional<uint32_t> find(std::string_view token) const {
        // Without slots the mask would wrap around to the largest size_t and the probe would read
        // out of bounds.
        if (slots_.empty()) return std::nullopt;
        uint64_t hash = hash_of(token);
        size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot const& slot = slots_[i];
            if (slot.length == EMPTY) return std::nullopt;
            if (slot.hash == hash && key_of(slot) == token) return slot.id;
        }
    }

    size_t size() const { return count_; }

private:
    // Marks a free slot through its length, so an empty token, of length 0, can still be stored.
    static constexpr uint32_t EMPTY = UINT32_MAX;
    struct Slot {
        uint64_t hash { 0 };
        uint32_t offset { 0 };
        uint32_t length { EMPTY };
        uint32_t id { 0 };
    };

    static uint64_t hash_of(std::string_view token) { return std::hash<std::string_view> {}(token); }
    static size_t capacity_for(size_t count) {
        size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        return capacity;
    }
    // The view points into the arena and may dangle once another token is appended.
    std::string_view key_of(Slot const& slot) const { return std::string_view(arena_).substr(slot.offset, slot.length); }

    // `capacity` must be a power of two and leave free slots, as capacity_for ensures.
    void rehash(size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot {});
        size_t mask = capacity - 1;
        for (Slot const& slot : old) {
            if (slot.length == EMPTY) continue;
            size_t i = slot.hash & mask;
            while (slots_[i].length != EMPTY) i = (i + 1) & mask;
            // Slots move as they are: the stored hash gives the new place, the arena offsets stay
            // valid, and no keys are compared because they are already distinct.
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::string arena_;
    size_t count_ { 0 };
};

// (left id, right id) -> (rank, merged id); the first merge of a pair wins.
class MergeTable {
public:
    void reserve(size_t count) {
        size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        if (capacity > slots_.size()) rehash(capacity);
    }

    void insert(uint32_t left, uint32_t right, uint32_t rank, uint32_t merged) {
        // Doubles the entry count that is planned for: with 8 entries in 16 slots, room for 16 is
        // reserved, which gives 32 slots.
        if ((count_ + 1) * 2 > slots_.size()) reserve(std::max<size_t>(count_ + 1, count_ * 2));
        uint64_t key = pair_key(left, right);
        size_t mask = slots_.size() - 1;
        for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.used) {
                slot = Slot { key, rank, merged, true };
                ++count_;
                return;
            }
            // A repeated pair is dropped, along with its rank and merged id, so the earlier entry
            // stands.
            if (slot.key == key) return;
        }
    }

    std::optional<std::pair<uint32_t, uint32_t>> find(uint32_t left, uint32_t right) const {
        if (slots_.empty()) return std::nullopt;
        uint64_t key = pair_key(left, right);
        size_t mask = slots_.size() - 1;
        for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            Slot const& slot = slots_[i];
            if (!slot.used) return std::nullopt;
            if (slot.key == key) return std::pair { slot.rank, slot.merged };
        }
    }

private:
    struct Slot {
        uint64_t key { 0 };
        uint32_t rank { 0 };
        uint32_t merged { 0 };
        // A separate flag is needed because every key value is possible: the pair (0, 0) has key
        // 0.
        bool used { false };
    };
    // The left id is widened before the shift, so it fills the upper half: (1, 2) gives
    // 0x100000002, and (2, 1) gives a different key.
    static uint64_t pair_key(uint32_t left, uint32_t right) { return (uint64_t { left } << 32) | right; }
    // The mask keeps only low bits, which in the raw key come from the right id alone. Without
    // mixing, pairs that share a right id would all start at the same slot.
    static uint64_t mix(uint64_t key) {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdull;
        key ^= key >> 33;
        return key;
    }
    void rehash(size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot {});
        size_t mask = capacity - 1;
        for (Slot const& slot : old) {
            if (!slot.used) continue;
            // The hash is worked out again from the key, as these slots do not store it.
            size_t i = mix(slot.key) & mask;
            while (slots_[i].used) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    size_t count_ { 0 };
};

}  // namespace tokenizer
