// Web addresses as the import paths read them: parsed by libcurl's URL
// parser, with the parts and the normalised text the drop reader compares.
#pragma once

#include "support/result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jobs {

struct WebAddress {
    std::string scheme;       // lower case
    std::string host;         // lower case; empty for schemes without one
    std::string path;         // percent-escapes kept; "/" for a bare host
    std::string query;        // without "?"; percent-escapes kept
    std::string serialised;   // the whole address, normalised

    bool is_http() const { return scheme == "http" || scheme == "https"; }
};

// Any scheme parses, so that callers can name a wrong one. The error is
// libcurl's reason alone; callers say what the address was for.
Result<WebAddress> parse_web_address(std::string_view text);

// "%41" becomes "A"; a '%' not followed by two hex digits stays as it is.
// With `plus_as_space` a '+' becomes a space (form-encoded query values).
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// The key=value pairs of a query in order, both sides percent-decoded; a
// pair without '=' has an empty value, empty pairs are skipped.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

}  // namespace jobs
