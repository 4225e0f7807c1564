/*
 * Checks the UTF-8 helpers on valid text and on raw broken bytes, mostly through tables of cases.
 * Decoding a single character comes first, since validation, replacement, counting and splitting
 * must agree with it on where a character ends. A broken sequence counts as one character of one
 * or more bytes, so readers move past it and no byte is lost. The later tests cover the fast
 * search through ASCII, trimming, and the helpers that look at single bytes or code points.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace support::utf8;

// Every sequence here is the whole text: valid ones decode to one character,
// broken ones stop after their longest well-formed start.
TEST(Utf8, DecodesValidAndRefusesBrokenSequences) {
    struct Case {
        char const* name;
        // A literal converted to a string ends at its first NUL, which is why the nul row builds
        // its string by length.
        std::string bytes;
        bool valid;
        char32_t code_point;  // of the first character
        // For a broken sequence this is how far a reader skips. F0 9F 98 could still have become a
        // character, so all 3 bytes go together; in E0 9F BF the 9F can never follow E0, so only
        // the first byte is taken.
        std::size_t length;   // bytes of the first character
    } const cases[] = {
        { "ascii", "A", true, U'A', 1 },
        { "nul", std::string(1, '\0'), true, 0, 1 },
        { "two bytes", "\u00E9", true, 0xE9, 2 },
        { "lowest two bytes", "\xC2\x80", true, 0x80, 2 },
        { "three bytes", "\u20AC", true, 0x20AC, 3 },
        { "lowest three bytes", "\xE0\xA0\x80", true, 0x800, 3 },
        { "last before surrogates", "\xED\x9F\xBF", true, 0xD7FF, 3 },
        { "first after surrogates", "\xEE\x80\x80", true, 0xE000, 3 },
        { "highest three bytes", "\xEF\xBF\xBF", true, 0xFFFF, 3 },
        { "four bytes", "\U0001F600", true, 0x1F600, 4 },
        { "lowest four bytes", "\xF0\x90\x80\x80", true, 0x10000, 4 },
        { "highest scalar", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4 },
        { "lone continuation", "\x80", false, REPLACEMENT_CHARACTER, 1 },
        { "overlong two bytes C0", "\xC0\xAF", false, REPLACEMENT_CHARACTER, 1 },
        { "overlong two bytes C1", "\xC1\xBF", false, REPLACEMENT_CHARACTER, 1 },
        { "overlong three bytes", "\xE0\x9F\xBF", false, REPLACEMENT_CHARACTER, 1 },
        { "overlong four bytes", "\xF0\x8F\xBF\xBF", false, REPLACEMENT_CHARACTER, 1 },
        { "high surrogate", "\xED\xA0\x80", false, REPLACEMENT_CHARACTER, 1 },
        { "low surrogate", "\xED\xBF\xBF", false, REPLACEMENT_CHARACTER, 1 },
        { "above 10FFFF", "\xF4\x90\x80\x80", false, REPLACEMENT_CHARACTER, 1 },
        { "lead F5", "\xF5\x80\x80\x80", false, REPLACEMENT_CHARACTER, 1 },
        { "five-byte form", "\xF8\x88\x80\x80\x80", false, REPLACEMENT_CHARACTER, 1 },
        { "byte FF", "\xFF", false, REPLACEMENT_CHARACTER, 1 },
        { "truncated two bytes", "\xC3", false, REPLACEMENT_CHARACTER, 1 },
        { "truncated three bytes", "\xE2\x82", false, REPLACEMENT_CHARACTER, 2 },
        { "truncated four bytes", "\xF0\x9F\x98", false, REPLACEMENT_CHARACTER, 3 },
        { "ascii cuts a sequence", "\xE2\x82" "A", false, REPLACEMENT_CHARACTER, 2 },
        { "a lead cuts a sequence", "\xF0\x9F\xC3\xA9", false, REPLACEMENT_CHARACTER, 2 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded const d = decode(c.bytes);
        EXPECT_EQ(d.valid, c.valid);
        EXPECT_EQ(d.code_point, c.code_point);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(is_valid(c.bytes), c.valid);
        // Each text opens with the sequence under test, so a broken one is found at offset 0.
        EXPECT_EQ(first_invalid(c.bytes), c.valid ? std::nullopt : std::optional<std::size_t>(0));
        // Only valid rows can make the round trip: a refused one decodes to U+FFFD, whose encoding
        // is not the original bytes.
        if (c.valid) {
            std::string encoded;
            append(encoded, c.code_point);
            EXPECT_EQ(encoded, c.bytes);
        }
    }
}

TEST(Utf8, ReadsWholeTextsOneMeaningThrough) {
    struct Case {
        // Some literals are cut in two after a hex escape, because letters such as c and d right
        // behind it would be read as more hex digits.
        std::string text;
        // Counted in bytes, not characters.
        std::optional<std::size_t> first_invalid;
        std::string lossy;
        // A broken sequence counts as one, matching its single U+FFFD in the lossy text: a
        // followed by E2 82 makes 2.
        std::size_t characters;
    } const cases[] = {
        { "", std::nullopt, "", 0 },
        { "caf\u00E9 \U0001F600", std::nullopt, "caf\u00E9 \U0001F600", 6 },
        { "ab\xFF" "cd", 2, "ab\uFFFD" "cd", 5 },
        { "a\xE2\x82", 1, "a\uFFFD", 2 },
        { "\xED\xA0\x80x", 0, "\uFFFD\uFFFD\uFFFDx", 4 },  // each byte of a surrogate on its own
        { "\xF0\x9F\x98" "A\xC3", 0, "\uFFFD" "A\uFFFD", 3 },
        { "ok\xC0\xAF", 2, "ok\uFFFD\uFFFD", 4 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(first_invalid(c.text), c.first_invalid);
        EXPECT_EQ(lossy(c.text), c.lossy);
        EXPECT_EQ(count_characters(c.text), c.characters);
        auto characters = split_characters(c.text);
        // Splitting and counting must agree before the pieces are compared.
        ASSERT_EQ(characters.size(), c.characters);
        std::string joined;
        for (auto const& character : characters) joined += character.bytes;
        // The pieces keep the original bytes, broken ones included, so joining them gives back the
        // input and not the lossy text.
        EXPECT_EQ(joined, c.text);
    }
}

// ASCII runs are passed over a word at a time: a sequence placed at every
// offset around the word edges, after and before runs of every length, is
// found where a character-by-character reading finds it.
TEST(Utf8, FindsBrokenSequencesAtEveryOffsetInAsciiRuns) {
    // The slow answer to compare with: it steps from character to character with decode alone, so
    // it has no shortcut for ASCII.
    auto reference = [](std::string_view text) -> std::optional<std::size_t> {
        for (std::size_t at = 0; at < text.size();) {
            Decoded const d = decode(text, at);
            if (!d.valid) return at;
            at += d.length;
        }
        return std::nullopt;
    };
    // The last entry puts a valid character before the broken byte, so the expected offset is two
    // past the end of the run, not its end.
    std::string const sequences[] = { "\xFF", "\x80", "\xC3\xA9", "\xC3", "\xE2\x82", "\xF0\x9F\x98\x80",
                                      "\xED\xA0\x80", "\xC3\xA9\xFF" };
    // Runs of 0 to 20 letters cover every position within an 8-byte word and go past two whole
    // words.
    for (std::size_t before = 0; before <= 20; ++before) {
        // With nothing after it a sequence is cut by the end of the text; otherwise it is cut by a
        // letter.
        for (std::size_t after = 0; after <= 10; after += 5) {
            for (auto const& sequence : sequences) {
                std::string const text = std::string(before, 'a') + sequence + std::string(after, 'b');
                SCOPED_TRACE(testing::Message() << before << " + " << testing::PrintToString(sequence) << " + " << after);
                EXPECT_EQ(first_invalid(text), reference(text));
                EXPECT_EQ(is_valid(text), !reference(text));
            }
        }
    }
    // NUL is ordinary ASCII, so it neither ends the text nor counts as broken, even after a long
    // run.
    EXPECT_EQ(first_invalid(std::string(1000, 'z') + '\0'), std::nullopt);
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
    char32_t const white[] = { 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                               0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000 };
    // Many of these sit right beside a white one, such as 0x08 and 0x0E around the tab group, or
    // 0x1FFF and 0x200B around the 0x2000 block, so a range that is off by one fails.
    char32_t const not_white[] = { 0x00, 0x08, 0x0E, 0x1F, U'a', 0x84, 0x86, 0x9F, 0x180E, 0x1FFF,
                                   0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001, REPLACEMENT_CHARACTER };
    for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << uint32_t(c);
    for (char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << uint32_t(c);
}

// Trimming has to work on whole characters from both ends. In the row ending in U+3000, bytes E3
// 80 80, only those three go, and the cut E2 80 before them stays although 80 looks like part of a
// space.
TEST(Utf8, TrimsWhiteSpaceAndKeepsBrokenBytes) {
    struct Case {
        std::string text;
        std::string trimmed;
    } const cases[] = {
        { "", "" },
        { "   ", "" },
        { "  red  ", "red" },
        { "\t\n\u00A0red\u2003\u3000", "red" },
        { "\u0085\u1680red car\u2028\u2029\u202F\u205F", "red car" },
        { "red car", "red car" },
        { "\u200Bred", "\u200Bred" },                       // zero-width space is not white space
        { "\xFF red \xFF", "\xFF red \xFF" },               // broken bytes are not white space
        { " \x85 ", "\x85" },                               // a lone 0x85 byte is not U+0085
        { " \xC2", "\xC2" },                                // a cut U+00A0 is not white space
        { "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0" },       // nor is an overlong space
        { "a\xE2\x80\u3000", "a\xE2\x80" },                 // broken bytes before white space
        { "\xE2\u2000z", "\xE2\u2000z" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
        // Blank means that trimming leaves nothing, so the empty text is blank as well.
        EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.text;
    }
}

// The answer says nothing about validity: C0 gives 2 although decode refuses it. Bytes that cannot
// lead, such as 0x80 and 0xF8, give 1, so a loop that steps by this length still moves on.
TEST(Utf8, SequenceLengthReadsOnlyTheLeadBits) {
    struct Case {
        unsigned char lead;
        std::size_t length;
    } const cases[] = {
        { 0x41, 1 }, { 0x80, 1 }, { 0xBF, 1 }, { 0xC0, 2 }, { 0xDF, 2 }, { 0xE0, 3 },
        { 0xEF, 3 }, { 0xF0, 4 }, { 0xF7, 4 }, { 0xF8, 1 }, { 0xFF, 1 },
    };
    for (auto const& c : cases) EXPECT_EQ(sequence_length(c.lead), c.length) << int(c.lead);
    // Continuation bytes run from 0x80 to 0xBF; the two refused values are the neighbours on
    // either side.
    EXPECT_TRUE(is_continuation(0x80));
    EXPECT_TRUE(is_continuation(0xBF));
    EXPECT_FALSE(is_continuation(0x7F));
    EXPECT_FALSE(is_continuation(0xC0));
}

}  // namespace
