// Splits a tokenizer definition into its large parts (vocabulary, merges),
// read directly, and the rest as JSON values. Internal to the tokenizer.
#pragma once

#include "semantic_search/tokenizer_tables.h"
#include "support/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tokenizer {

struct ScannedDefinition {
    nlohmann::json root = nlohmann::json::object();  // every top-level entry but "model"
    std::optional<nlohmann::json> model;             // "model" without vocab and merges
    std::optional<Vocabulary> vocab;
    // Merges as read; when the vocabulary and the subword prefix come first
    // (as usual), they are resolved to (left, right, merged) ids right away.
    std::optional<std::vector<std::pair<std::string, std::string>>> merges;
    std::optional<std::vector<std::array<uint32_t, 3>>> resolved_merges;
};

Result<ScannedDefinition> scan_definition(std::string_view text);

}  // namespace tokenizer
