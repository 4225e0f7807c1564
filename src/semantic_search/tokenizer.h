// A reader and encoder for tokenizer definitions in the tokenizer.json
// format, covering the parts a Gemma-style BPE definition uses: Replace,
// Prepend, Strip, Lowercase and Sequence normalizers; Split (string or
// regular-expression patterns), Metaspace, Whitespace, WhitespaceSplit and
// Sequence pre-tokenizers; the BPE model with byte fallback, an unknown
// token and fused unknowns; added tokens; and the template post-processor.
// Anything else in a definition is refused when it is read, never ignored.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tokenizer {

struct Truncation {
    size_t max_length { 512 };
    size_t stride { 0 };
    // Only longest-first from the right is offered: a single sequence is
    // cut at its end.
};

struct Padding {
    size_t fixed_length { 0 };  // the padding goes on the right
    uint32_t pad_id { 0 };
    uint32_t pad_type_id { 0 };
    std::string pad_token;
};

class Tokenizer {
public:
    static Result<Tokenizer> from_file(std::filesystem::path const& path);
    static Result<Tokenizer> from_json(std::string_view text);

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // Fails when the stride leaves no room beside the special tokens the
    // post-processor adds.
    Result<void> set_truncation(Truncation truncation);
    void set_padding(Padding padding);

    // Token ids of `text`; special tokens of the post-processor are added
    // when asked. Truncation and padding apply when set.
    Result<std::vector<uint32_t>> encode(std::string_view text, bool add_special_tokens) const;

    // The id of a vocabulary entry or added token, if it has one.
    std::optional<uint32_t> token_to_id(std::string_view token) const;
    size_t vocabulary_size() const;

    struct Definition;

private:
    explicit Tokenizer(std::unique_ptr<Definition> definition);
    static Result<Tokenizer> read_definition(std::string_view text);
    std::unique_ptr<Definition> definition_;
};

}  // namespace tokenizer
