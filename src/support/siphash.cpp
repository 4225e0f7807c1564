/*
 * Hashes bytes as they arrive: each is packed into a 64-bit word, lowest byte first, and every
 * eighth byte mixes that word into four words of state with one round. Finishing works on copies
 * of the state, so a hash can be taken midway and writing continued.
 */
#include "support/siphash.h"

#include <bit>

namespace support {
namespace {

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL), v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL), v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::absorb(uint64_t m) {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write_u8(uint8_t byte) {
    tail_ |= uint64_t(byte) << (8 * ntail_);
    ++length_;
    if (++ntail_ == 8) {
        absorb(tail_);
        tail_ = 0;
        ntail_ = 0;
    }
}

void SipHasher13::write(std::span<uint8_t const> bytes) {
    for (uint8_t b : bytes) write_u8(b);
}

void SipHasher13::write(std::string_view text) {
    write(std::span(reinterpret_cast<uint8_t const*>(text.data()), text.size()));
}

uint64_t SipHasher13::finish() const {
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The top byte is free for the length modulo 256, because at most seven bytes wait in the
    // tail. After "abc" the tail is 0x636261 and b is 0x0300000000636261.
    uint64_t b = (length_ & 0xff) << 56 | tail_;
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(std::span<uint8_t const> bytes, uint64_t k0, uint64_t k1) {
    SipHasher13 h(k0, k1);
    h.write(bytes);
    return h.finish();
}

}  // namespace support
