/*
 * Checks that a tokenizer definition in JSON is turned into the right token ids, or refused with a
 * clear reason. The first tests load the definition file from the packaged model folder and cover
 * special tokens, byte fallback, truncation and padding. The others build small definitions in the
 * code, so that each case exercises one option or one fault. Most follow the same path: from_json
 * yields a tokenizer or an error, and encode then yields ids or an error. Tables of cases carry a
 * name that is printed on failure.
 */
#include "semantic_search/tokenizer.h"

#include "semantic_search/test_models.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using tokenizer::Tokenizer;
using Ids = std::vector<uint32_t>;

// Ids of the generated Gemma-style definition.
constexpr uint32_t PAD = 0, EOS = 1, BOS = 2, SPACE = 260, A = 261, C = 262, AT = 270, SPACE_CAT = 271,
                   SPACE_PHOTO = 276, SPACE_OF = 278, SPACE_A = 268, ONE = 279, TWO = 280, START_OF_TURN = 281;
// Byte tokens follow the first four ids: '7' is byte 55 and gives 59, 0xC3 gives 199. Byte 255
// would give 259, just below SPACE at 260.
constexpr uint32_t byte_token(unsigned b) { return 4 + b; }

// Throws when the file cannot be loaded, which GoogleTest reports as a failure of the calling
// test. The tokenizer is moved out of the result, and each test gets one of its own to configure.
Tokenizer fixture_tokenizer() {
    auto loaded = Tokenizer::from_file(test_support::packaged_model_dir() / "tokenizer.json");
    if (!loaded) throw std::runtime_error(loaded.error());
    return std::move(*loaded);
}

// In "a photo of a cat" the first "a" has no space before it and gives A, while the second takes
// its space along and gives SPACE_A. Even the empty text gets BOS and EOS.
TEST(Tokenizer, EncodesTheGemmaStyleDefinition) {
    Tokenizer tokenizer = fixture_tokenizer();
    struct Case {
        char const* text;
        Ids ids;
    } const cases[] = {
        { "a photo of a cat", { BOS, A, SPACE_PHOTO, SPACE_OF, SPACE_A, SPACE_CAT, EOS } },
        // digits are split off one by one, "7" is not in the vocabulary and falls back to its byte
        { "cat 127", { BOS, C, AT, SPACE, ONE, TWO, byte_token('7'), EOS } },
        // two-byte character without a vocabulary entry: one token per byte
        { "\xC3\xA9", { BOS, byte_token(0xC3), byte_token(0xA9), EOS } },
        // an added token is cut out of the raw text before normalisation
        { "a<start_of_turn> cat", { BOS, A, START_OF_TURN, SPACE_CAT, EOS } },
        { "", { BOS, EOS } },
    };
    for (auto const& c : cases) {
        // The flag asks for the special tokens around the text; the call with false below leaves
        // BOS and EOS out.
        auto ids = tokenizer.encode(c.text, true);
        // The streamed part is evaluated only when the assertion fails, so error() is not called
        // on a result that holds ids.
        ASSERT_TRUE(ids) << c.text << ": " << ids.error();
        EXPECT_EQ(*ids, c.ids) << c.text;
    }
    auto bare = tokenizer.encode("a cat", false);
    ASSERT_TRUE(bare);
    // The extra parentheses keep the macro from reading the comma inside the braces as a separator
    // between its arguments.
    EXPECT_EQ(*bare, (Ids { A, SPACE_CAT }));
}

TEST(Tokenizer, TruncatesAndPadsToAFixedLength) {
    Tokenizer tokenizer = fixture_tokenizer();
    // The limit of 64 includes BOS and EOS, which leaves room for 62 tokens of text.
    ASSERT_TRUE(tokenizer.set_truncation({ .max_length = 64, .stride = 0 }));
    tokenizer.set_padding({ .fixed_length = 64, .pad_id = PAD, .pad_type_id = 0, .pad_token = "<pad>" });

    auto short_ids = tokenizer.encode("a cat", true);
    ASSERT_TRUE(short_ids);
    Ids expected { BOS, A, SPACE_CAT, EOS };
    // Four real ids are followed by 60 PAD, so the padding goes after EOS.
    expected.resize(64, PAD);
    EXPECT_EQ(*short_ids, expected);

    std::string long_text;
    // A hundred words give more tokens than the 62 that fit, so the cut must take place.
    for (int i = 0; i < 100; ++i) long_text += " cat";
    auto long_ids = tokenizer.encode(long_text, true);
    ASSERT_TRUE(long_ids);
    ASSERT_EQ(long_ids->size(), 64u);
    EXPECT_EQ(long_ids->front(), BOS);
    // Index 62 is the last place for text: BOS is at 0, the kept tokens fill 1 to 62 and EOS is at
    // 63.
    EXPECT_EQ((*long_ids)[62], SPACE_CAT);
    EXPECT_EQ(long_ids->back(), EOS) << "the special tokens survive the cut";

    // a stride larger than the room beside the two special tokens is refused
    auto refused = tokenizer.set_truncation({ .max_length = 64, .stride = 63 });
    // Between BOS and EOS there is room for 62 tokens, and a stride of 63 exceeds it by one.
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("stride"), std::string::npos);
}

// A definition around a small vocabulary with the given parts.
std::string definition(std::string const& normalizer, std::string const& pre_tokenizer, std::string const& model_extra,
                       std::string const& merges = "[]") {
    // Doubled braces stand for literal ones in the format text. The placeholders are filled in the
    // order normalizer, pre-tokenizer, merges, model_extra, which differs from the order of the
    // parameters. A model_extra that is not empty must begin with a comma, because it directly
    // follows the merges list.
    return fmt::format(R"({{
        "added_tokens": [],
        "normalizer": {},
        "pre_tokenizer": {},
        "post_processor": null,
        "model": {{"type": "BPE", "unk_token": "<unk>", "vocab": {{
            "<unk>": 0, "a": 1, "b": 2, "c": 3, "ab": 4, "abc": 5, "\u2581": 6, "\u2581a": 7, "x": 8, "##b": 9,
            "a##b": 10, "cab": 11, "<0x21>": 12, "bc": 13, "ca": 14}},
            "merges": {} {}}}
    }})",
                       normalizer, pre_tokenizer, merges, model_extra);
}

// The rank of a merge is its place in the list. With "b c" listed first, "abc" becomes a, bc (1,
// 13), although "a b" stands further left; "ab c" then finds no "ab" to join. With "a b" first and
// "ab c" second, the same text ends as the single token 5.
TEST(Tokenizer, AppliesNormalizersPreTokenizersAndModelOptions) {
    struct Case {
        char const* name;
        std::string json;
        // For "abcab" split at "c", the behavior decides which pieces the merges see. Removed
        // leaves ab, ab (4, 4). MergedWithPrevious gives abc, ab (5, 4). MergedWithNext gives ab,
        // cab, and with only "c a" to merge that ends as 1, 2, 14, 2.
        char const* text;
        // Two more results are easy to misread. In "!?" the first character has the byte token
        // <0x21> and gives 12, while the second has none and falls to the unknown token 0. With
        // the "##" prefix, a and ##b merge into "ab" (4), not into "a##b" (10), since the prefix
        // is dropped from the joined text.
        Ids ids;
    } const cases[] = {
        { "merges as texts, applied by rank", definition("null", "null", "", R"(["a b", "ab c"])"), "abc", { 5 } },
        { "merges as pairs", definition("null", "null", "", R"([["a", "b"]])"), "abc", { 4, 3 } },
        { "lower rank wins over position", definition("null", "null", "", R"(["b c", "a b", "ab c"])"), "abc", { 1, 13 } },
        { "unknown characters fused", definition("null", "null", R"(, "fuse_unk": true)"), "a??b", { 1, 0, 2 } },
        { "unknown characters apart", definition("null", "null", ""), "a??b", { 1, 0, 0, 2 } },
        { "byte fallback per character", definition("null", "null", R"(, "byte_fallback": true)"), "!?", { 12, 0 } },
        { "lowercase, strip and prepend",
          definition(R"({"type": "Sequence", "normalizers": [{"type": "Lowercase"}, {"type": "Strip"},
                         {"type": "Prepend", "prepend": "\u2581"}]})",
                     "null", "", R"(["\u2581 a"])"),
          "  AB ", { 7, 2 } },
        { "regex replace", definition(R"({"type": "Replace", "pattern": {"Regex": "[0-9]+"}, "content": "x"})", "null", ""),
          "a123b", { 1, 8, 2 } },
        { "metaspace splits before each space",
          definition("null", R"({"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true})",
                     "", R"(["\u2581 a"])"),
          "a a", { 7, 7 } },
        { "metaspace prepends only at the start of the input",
          R"({"added_tokens": [{"id": 8, "content": "x", "special": true}],
              "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first", "split": true},
              "model": {"type": "BPE", "unk_token": "<unk>", "vocab": {"<unk>": 0, "a": 1, "\u2581": 6, "\u2581a": 7, "x": 8},
                        "merges": [["\u2581", "a"]]}})",
          "axa", { 7, 8, 1 } },
        { "whitespace split keeps merges inside words",
          definition("null", R"({"type": "WhitespaceSplit"})", "", R"(["a b"])"), "ab  ab", { 4, 4 } },
        { "split removed", definition("null", R"({"type": "Split", "pattern": {"String": "c"}, "behavior": "Removed"})", "",
                                      R"(["a b"])"),
          "abcab", { 4, 4 } },
        { "split merged with previous",
          definition("null", R"({"type": "Split", "pattern": {"String": "c"}, "behavior": "MergedWithPrevious"})", "",
                     R"(["a b", "ab c"])"),
          "abcab", { 5, 4 } },
        { "split merged with next",
          definition("null", R"({"type": "Split", "pattern": {"String": "c"}, "behavior": "MergedWithNext"})", "",
                     R"(["c a"])"),
          "abcab", { 1, 2, 14, 2 } },
        { "inverted regex split keeps only matches",
          definition("null", R"({"type": "Split", "pattern": {"Regex": "a+"}, "behavior": "Removed", "invert": true})", ""),
          "bacaab", { 1, 1, 1 } },
        { "continuing subword prefix",
          definition("null", "null", R"(, "continuing_subword_prefix": "##")", R"([["a", "##b"]])"), "ab", { 4 } },
        { "ignore merges takes whole words", definition("null", "null", R"(, "ignore_merges": true)"), "cab", { 11 } },
    };
    for (auto const& c : cases) {
        // Each case builds its own tokenizer, so no option carries over into the next.
        auto tokenizer = Tokenizer::from_json(c.json);
        ASSERT_TRUE(tokenizer) << c.name << ": " << tokenizer.error();
        // The added tokens asked for here change nothing, because these definitions have no
        // post-processor.
        auto ids = tokenizer->encode(c.text, true);
        ASSERT_TRUE(ids) << c.name << ": " << ids.error();
        EXPECT_EQ(*ids, c.ids) << c.name;
    }
}

// These definitions are either malformed or ask for something the tokenizer does not support.
// Loading must fail with a reason, since a part that was silently skipped would give wrong ids
// later.
TEST(Tokenizer, RefusesDefinitionsItCannotFollow) {
    // The two merge faults differ. In "q r" the parts themselves are missing from the vocabulary,
    // while in "b a" both parts exist and only the joined "ba" is missing.
    struct Case {
        char const* name;
        std::string json;
        // Only the beginning of the message, so a case can leave out details that follow it, such
        // as the text of a JSON or regex error.
        char const* error;
    } const cases[] = {
        { "not JSON", "{\"model\": ", "tokenizer definition is not valid JSON" },
        { "no model", "{}", "tokenizer definition has no model" },
        { "unigram model", R"({"model": {"type": "Unigram", "vocab": []}})", "unsupported model type Unigram" },
        { "unicode normalizer", definition(R"({"type": "NFKC"})", "null", ""), "unsupported normalizer type NFKC" },
        { "byte-level pre-tokenizer", definition("null", R"({"type": "ByteLevel"})", ""),
          "unsupported pre-tokenizer type ByteLevel" },
        { "broken regex", definition("null", R"({"type": "Split", "pattern": {"Regex": "(a"}, "behavior": "Isolated"})", ""),
          "invalid regular expression (a" },
        { "merge of unknown tokens", definition("null", "null", "", R"(["q r"])"),
          "merge \"q r\" uses a token missing from the vocabulary" },
        { "merged token missing", definition("null", "null", "", R"(["b a"])"), "merged token ba is missing from the vocabulary" },
        { "trailing comma", R"({"model": {"type": "BPE", "vocab": {"a": 0,}, "merges": []}})",
          "tokenizer definition is not valid JSON" },
        { "text after the definition", R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}} x)",
          "tokenizer definition is not valid JSON" },
        { "lone surrogate", R"({"model": {"type": "BPE", "vocab": {"\ud800": 0}, "merges": []}})",
          "tokenizer definition is not valid JSON" },
        { "negative id", R"({"model": {"type": "BPE", "vocab": {"a": -1}, "merges": []}})", "vocabulary entry a has no valid id" },
        { "not an object", "[1, 2]", "tokenizer definition is not a JSON object" },
        { "unknown token not in vocabulary", R"({"model": {"type": "BPE", "unk_token": "<u>", "vocab": {"a": 0}, "merges": []}})",
          "unknown token <u> is not in the vocabulary" },
    };
    for (auto const& c : cases) {
        auto tokenizer = Tokenizer::from_json(c.json);
        ASSERT_FALSE(tokenizer) << c.name;
        // rfind with position 0 can match only at the very start, so this tests that the message
        // begins with the expected text.
        EXPECT_EQ(tokenizer.error().rfind(c.error, 0), 0u) << c.name << ": " << tokenizer.error();
    }
}

// Every part of a definition read with a value of another JSON kind than the
// one expected is refused with a reason; none may escape as an exception.
TEST(Tokenizer, RefusesValuesOfTheWrongKind) {
    // Puts the given entries beside a model that is valid by itself, so a refusal can only come
    // from those entries. They must be complete JSON members without a trailing comma.
    auto with = [](std::string const& entries) {
        return R"({"model": {"type": "BPE", "vocab": {"<s>": 0, "a": 1}, "merges": []}, )" + entries + "}";
    };
    // Wraps the two parts of a template post-processor; a case breaks one of them and keeps the
    // other well formed.
    auto post_processor = [&](std::string const& special_tokens, std::string const& single) {
        return with(R"("post_processor": {"type": "TemplateProcessing", "special_tokens": )" + special_tokens +
                    R"(, "single": )" + single + "}");
    };
    // A valid template, the special token <s> followed by the text, for the cases whose fault lies
    // in the special tokens.
    std::string const bos_first = R"([{"SpecialToken": {"id": "<s>"}}, {"Sequence": {"id": "A"}}])";
    // The id 4294967296 is 2 to the power of 32, one more than a 32-bit id can hold. It must be
    // refused, because cutting it down would silently turn it into 0.
    struct Case {
        char const* name;
        std::string json;
        char const* error;
    } const cases[] = {
        { "special token entry not an object", post_processor(R"({"<s>": 5})", bos_first),
          "special token <s> is not an object" },
        { "special tokens a list", post_processor(R"([{"ids": [0]}])", bos_first),
          "post-processor special tokens are not an object" },
        { "special token ids not a list", post_processor(R"({"<s>": {"ids": 0}})", bos_first),
          "ids of special token <s> are not a list" },
        { "special token id beyond 32 bits", post_processor(R"({"<s>": {"ids": [4294967296]}})", bos_first),
          "special token <s> has an invalid id" },
        { "template pieces not a list", post_processor(R"({"<s>": {"ids": [0]}})", R"({"Sequence": {}})"),
          "post-processor template pieces are not a list" },
        { "template piece a text", post_processor(R"({"<s>": {"ids": [0]}})", R"(["$A"])"),
          "template piece is neither a sequence nor a special token" },
        { "template special token a number", post_processor(R"({"<s>": {"ids": [0]}})", R"([{"SpecialToken": 3}])"),
          "template special token has no name" },
        { "post-processor a list", with(R"("post_processor": [])"), "unsupported post-processor type (none)" },
        { "normalizer a text", with(R"("normalizer": "Lowercase")"), "normalizer is not an object" },
        { "normalizer sequence not a list", with(R"("normalizer": {"type": "Sequence", "normalizers": {"type": "Lowercase"}})"),
          "normalizers are not a list" },
        { "pre-tokenizer a number", with(R"("pre_tokenizer": 7)"), "pre-tokenizer is not an object" },
        { "pre-tokenizer sequence not a list", with(R"("pre_tokenizer": {"type": "Sequence", "pretokenizers": true})"),
          "pre-tokenizers are not a list" },
        { "pattern a text", with(R"("pre_tokenizer": {"type": "Split", "pattern": "a"})"), "pattern is not an object" },
        { "added tokens an object", with(R"("added_tokens": {"a": 1})"), "added tokens are not a list" },
        { "added token a text", with(R"("added_tokens": ["a"])"), "added token is not an object" },
        { "added token id a text", with(R"("added_tokens": [{"id": "1", "content": "a"}])"), "added token without content or id" },
    };
    for (auto const& c : cases) {
        // Starts as an error because the assignment happens inside the macro below, while the
        // result is needed after it. Should from_json throw, the assertion ends the test before
        // this placeholder is looked at.
        Result<Tokenizer> tokenizer = fail("not read");
        ASSERT_NO_THROW(tokenizer = Tokenizer::from_json(c.json)) << c.name;
        ASSERT_FALSE(tokenizer) << c.name;
        // The whole message is compared here, not just its beginning, so changing a wording in the
        // tokenizer means changing this table too.
        EXPECT_EQ(tokenizer.error(), c.error) << c.name;
    }
}

TEST(Tokenizer, ReadsTheModelWhateverItsKeyOrder) {
    // Escaped characters in tokens; merges read before and after the vocabulary.
    std::string const vocab = R"("vocab": {"<unk>": 0, "\u00e9": 1, "t": 2, "\u00e9t": 3, "\ud83d\ude00": 4, "\"q\\": 5})";
    std::string const merges = R"("merges": [["\u00e9", "t"]])";
    // A null prefix has to be accepted and to count as no prefix at all.
    std::string const options = R"("type": "BPE", "unk_token": "<unk>", "continuing_subword_prefix": null)";
    // JSON objects have no fixed key order. In the second variant the merges arrive before the
    // vocabulary that gives their tokens ids, so they cannot be resolved while they are being
    // read.
    for (std::string const& model : { "{" + options + ", " + vocab + ", " + merges + "}",
                                      "{" + merges + ", " + vocab + ", " + options + "}",
                                      "{" + vocab + ", " + merges + ", " + options + "}" }) {
        auto tokenizer = Tokenizer::from_json(R"({"added_tokens": [], "model": )" + model + "}");
        ASSERT_TRUE(tokenizer) << model << ": " << tokenizer.error();
        auto ids = tokenizer->encode("\xC3\xA9t\xF0\x9F\x98\x80\"q\\x", true);
        ASSERT_TRUE(ids);
        EXPECT_EQ(*ids, (Ids { 3, 4, 0, 0, 0, 0 })) << model;
        // The token of quote, q and backslash is in the vocabulary as 5, but no merge builds it,
        // so encode never reaches it. The lookup by text shows that its escapes were read
        // correctly.
        EXPECT_EQ(tokenizer->token_to_id("\"q\\"), 5u);
    }
}

// The definition itself loads; only encoding fails, and only when a character without a token
// turns up. The "a" before it has an id, yet the call returns an error instead of a partial list.
TEST(Tokenizer, WithoutAnUnknownTokenUnknownTextIsAnError) {
    auto tokenizer = Tokenizer::from_json(R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}})");
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    auto ids = tokenizer->encode("ab", true);
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error(), "no token for \"b\" and no unknown token");
}

}  // namespace
