// The parsed form of a tokenizer definition, shared by the reader and the
// encoder. Internal to the tokenizer.
#pragma once

#include "semantic_search/tokenizer.h"
#include "semantic_search/tokenizer_tables.h"

#include <oniguruma.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace tokenizer {

// A compiled Oniguruma pattern; searching is safe from several threads.
class Regex {
public:
    static Result<Regex> compile(std::string_view pattern);
    // Non-overlapping, non-empty matches as byte ranges [first, second).
    std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;

private:
    std::shared_ptr<regex_t> regex_;
};

// A pattern of Replace or Split: a literal string or a regular expression.
struct Pattern {
    std::string literal;
    std::optional<Regex> regex;
    std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;
};

struct ReplaceStep { Pattern pattern; std::string content; };
struct PrependStep { std::string prefix; };
struct StripStep { bool left; bool right; };
struct LowercaseStep {};
using NormalizerStep = std::variant<ReplaceStep, PrependStep, StripStep, LowercaseStep>;

enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };
struct SplitStep { Pattern pattern; SplitBehavior behavior; bool invert; };
enum class PrependScheme { Always, First, Never };
struct MetaspaceStep { std::string replacement; PrependScheme prepend; bool split; };
struct WhitespaceStep { Regex words; };  // \w+|[^\w\s]+
struct WhitespaceSplitStep {};
using PreTokenizerStep = std::variant<SplitStep, MetaspaceStep, WhitespaceStep, WhitespaceSplitStep>;

struct AddedToken {
    std::string content;
    uint32_t id;
    bool single_word;
    bool lstrip;
    bool rstrip;
    bool special;
};

struct TemplatePiece {
    bool is_sequence;            // $A, else a special token
    std::vector<uint32_t> ids;   // ids of the special token
};

struct Bpe {
    Vocabulary vocab;
    MergeTable merges;
    std::optional<uint32_t> unk_id;
    std::string continuing_subword_prefix;
    std::string end_of_word_suffix;
    bool fuse_unk { false };
    bool byte_fallback { false };
    bool ignore_merges { false };
    // <0xNN> tokens; a character without an entry falls back to its bytes
    // only when every one of them has a token.
    std::optional<uint32_t> byte_ids[256];

    Result<void> tokenize(std::string_view word, std::vector<uint32_t>& out) const;
};

struct Tokenizer::Definition {
    std::vector<NormalizerStep> normalizer;
    std::vector<PreTokenizerStep> pre_tokenizer;
    Bpe model;
    std::vector<AddedToken> added_tokens;
    // Added tokens by their first byte, longest first.
    std::vector<size_t> added_by_first_byte[256];
    std::unordered_map<std::string, uint32_t> added_ids;
    std::vector<TemplatePiece> single_template;  // empty: no post-processor
    std::optional<Truncation> truncation;
    std::optional<Padding> padding;

    size_t added_special_count() const;
};

std::string normalize(std::vector<NormalizerStep> const& steps, std::string text);
// `at_start`: the text begins the input (no added token before it).
std::vector<std::string> pre_tokenize(std::vector<PreTokenizerStep> const& steps, std::string text, bool at_start);

}  // namespace tokenizer
