/*
 * Checks the one-shot SipHash-1-3 function against known answers, then checks the streaming hasher
 * against the one-shot function.
 */
#include "support/siphash.h"

#include <gtest/gtest.h>

#include <vector>

// Published SipHash-1-3 vectors: key 00..0f, message 00..(n-1).
TEST(SipHash13, MatchesReferenceVectors) {
    uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    std::vector<uint8_t> message;
    struct Case { size_t length; uint64_t expected; } const cases[] = {
        { 0, 0xabac0158050fc4dcULL },
        { 1, 0xc9f49bf37d57ca93ULL },
        { 7, 0xd3927d989bb11140ULL },
        { 8, 0x369095118d299a8eULL },
        { 15, 0xd320d86d2a519956ULL },
        { 63, 0x9d199062b7bbb3a8ULL },
    };
    for (auto const& c : cases) {
        message.clear();
        for (size_t i = 0; i < c.length; ++i) message.push_back(uint8_t(i));
        EXPECT_EQ(support::siphash13(message, k0, k1), c.expected) << "length " << c.length;
    }
}

TEST(SipHash13, StreamingEqualsOneShot) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 37; ++i) bytes.push_back(uint8_t(i * 7));
    support::SipHasher13 h;
    // A first write of 5 bytes ends inside an 8-byte word, so the hasher must carry it over to the
    // next write. The total of 37 also leaves a partial word for finish().
    h.write(std::span(bytes).first(5));
    h.write(std::span(bytes).subspan(5));
    EXPECT_EQ(h.finish(), support::siphash13(bytes));
}
