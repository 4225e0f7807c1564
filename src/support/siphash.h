// SipHash-1-3 with 128-bit key, 64-bit output: the hash behind text-layout
// keys and other fingerprints that must be stable across runs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace support {

class SipHasher13 {
public:
    explicit SipHasher13(uint64_t k0 = 0, uint64_t k1 = 0);
    void write(std::span<uint8_t const> bytes);
    void write(std::string_view text);
    void write_u8(uint8_t byte);
    uint64_t finish() const;

private:
    void absorb(uint64_t m);
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ { 0 };
    unsigned ntail_ { 0 };
    uint64_t length_ { 0 };
};

uint64_t siphash13(std::span<uint8_t const> bytes, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace support
