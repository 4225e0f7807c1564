// Reads a tokenizer.json definition into its parsed form.
#include "semantic_search/tokenizer_definition.h"
#include "semantic_search/tokenizer_scan.h"
#include "support/whole_file.h"
#include "support/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace tokenizer {
namespace {

using nlohmann::json;

// The fallback text matches no supported type, so a node without a usable type ends in the
// caller's error message under this name. find on a value that is not an object gives end() and
// does not throw.
std::string type_of(json const& node) {
    auto it = node.find("type");
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string("(none)");
}

// A value of another kind counts as missing and gives the fallback, so a null prefix or suffix
// reads as an empty string.
std::string text_field(json const& node, char const* key, std::string fallback = {}) {
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_field(json const& node, char const* key, bool fallback) {
    auto it = node.find(key);
    return it != node.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The member `key` of an object; null when `node` is not an object or has no
// such member. Every read of the definition goes through this or the typed
// readers above, so a value of an unexpected kind never reaches an accessor
// of the JSON library that would throw.
json const& member(json const& node, char const* key) {
    // Static because the function returns a reference, which must stay valid after the call.
    static json const absent;
    if (!node.is_object()) return absent;
    auto it = node.find(key);
    return it != node.end() ? *it : absent;
}

// The JSON library stores non-negative integers as unsigned, so negative numbers and fractions
// fail the first test; the second keeps the later conversion to uint32_t from cutting off high
// bits.
bool is_token_id(json const& node) { return node.is_number_unsigned() && node.get<uint64_t>() <= UINT32_MAX; }

// A list member; missing or null counts as an empty list.
Result<json const*> list_member(json const& node, char const* key, std::string_view what) {
    // The result is a pointer, either to this static list or into `node`, so the caller must keep
    // the node alive while it uses the list.
    static json const empty = json::array();
    json const& value = member(node, key);
    if (value.is_null()) return &empty;
    if (!value.is_array()) return fail(fmt::format("{} are not a list", what));
    return &value;
}

// String is looked at first and wins when both members are present. An empty string is accepted
// and makes a pattern that matches nothing.
Result<Pattern> read_pattern(json const& node) {
    if (!node.is_object()) return fail("pattern is not an object");
    Pattern pattern;
    if (auto it = node.find("String"); it != node.end() && it->is_string()) {
        pattern.literal = it->get<std::string>();
        return pattern;
    }
    if (auto it = node.find("Regex"); it != node.end() && it->is_string()) {
        pattern.regex = TRY(Regex::compile(it->get<std::string>()));
        return pattern;
    }
    return fail("pattern has neither String nor Regex");
}

// Flattens nested sequences by recursion: each child appends to the same list, so the steps end up
// in the order in which they are to run. A null node adds no step and leaves the text unchanged.
// After a failure the list may hold the steps read so far.
Result<void> read_normalizer(json const& node, std::vector<NormalizerStep>& steps) {
    if (node.is_null()) return {};
    if (!node.is_object()) return fail("normalizer is not an object");
    std::string type = type_of(node);
    if (type == "Sequence") {
        // A sequence without a list of children is accepted and adds nothing.
        for (auto const& child : *TRY(list_member(node, "normalizers", "normalizers"))) TRY(read_normalizer(child, steps));
    } else if (type == "Replace") {
        auto pattern = TRY(read_pattern(member(node, "pattern")));
        steps.push_back(ReplaceStep { std::move(pattern), text_field(node, "content") });
    } else if (type == "Prepend") {
        steps.push_back(PrependStep { text_field(node, "prepend") });
    } else if (type == "Strip") {
        // Both sides are stripped unless the definition turns one off.
        steps.push_back(StripStep { bool_field(node, "strip_left", true), bool_field(node, "strip_right", true) });
    } else if (type == "Lowercase") {
        steps.push_back(LowercaseStep {});
    } else {
        return fail(fmt::format("unsupported normalizer type {}", type));
    }
    return {};
}

Result<SplitBehavior> read_behavior(std::string const& text) {
    if (text == "Removed") return SplitBehavior::Removed;
    if (text == "Isolated") return SplitBehavior::Isolated;
    if (text == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
    if (text == "MergedWithNext") return SplitBehavior::MergedWithNext;
    if (text == "Contiguous") return SplitBehavior::Contiguous;
    return fail(fmt::format("unsupported split behavior {}", text));
}

// Flattens sequences in the same way as read_normalizer, so apply never meets a nested step.
Result<void> read_pre_tokenizer(json const& node, std::vector<PreTokenizerStep>& steps) {
    if (node.is_null()) return {};
    if (!node.is_object()) return fail("pre-tokenizer is not an object");
    std::string type = type_of(node);
    if (type == "Sequence") {
        for (auto const& child : *TRY(list_member(node, "pretokenizers", "pre-tokenizers")))
            TRY(read_pre_tokenizer(child, steps));
    } else if (type == "Split") {
        auto pattern = TRY(read_pattern(member(node, "pattern")));
        auto behavior = TRY(read_behavior(text_field(node, "behavior", "Removed")));
        steps.push_back(SplitStep { std::move(pattern), behavior, bool_field(node, "invert", false) });
    } else if (type == "Metaspace") {
        // add_prefix_space only supplies the fallback for prepend_scheme. With add_prefix_space
        // false and no scheme the result is "never"; with a scheme of "first" the flag has no
        // effect.
        std::string scheme = text_field(node, "prepend_scheme", bool_field(node, "add_prefix_space", true) ? "always" : "never");
        PrependScheme prepend = scheme == "first" ? PrependScheme::First
                              : scheme == "never" ? PrependScheme::Never
                                                  : PrependScheme::Always;
        steps.push_back(MetaspaceStep { text_field(node, "replacement", "\u2581"), prepend, bool_field(node, "split", true) });
    } else if (type == "Whitespace") {
        // The regular expression keeps runs of word characters and runs of other visible
        // characters apart, so "it's" gives "it", "'" and "s".
        steps.push_back(WhitespaceStep { TRY(Regex::compile("\\w+|[^\\w\\s]+")) });
    } else if (type == "WhitespaceSplit") {
        steps.push_back(WhitespaceSplitStep {});
    } else {
        return fail(fmt::format("unsupported pre-tokenizer type {}", type));
    }
    return {};
}

// Takes the vocabulary and merges from the scan and only the options from `node`. The vocabulary
// must be in place first, because the unknown token, the byte tokens and the merges are all looked
// up in it.
Result<void> read_model(json const& node, ScannedDefinition& scanned, Bpe& model) {
    // A model without a type is taken as BPE when the scan found merges; a model that names
    // another type is refused.
    if (type_of(node) != "BPE" && !(node.is_object() && !node.contains("type") && scanned.merges))
        return fail(fmt::format("unsupported model type {}", type_of(node)));
    if (!scanned.vocab) return fail("model has no vocabulary");
    // Moves the vocabulary out of the scan result, which must not be used for lookups afterwards.
    model.vocab = std::move(*scanned.vocab);

    model.continuing_subword_prefix = text_field(node, "continuing_subword_prefix");
    model.end_of_word_suffix = text_field(node, "end_of_word_suffix");
    model.fuse_unk = bool_field(node, "fuse_unk", false);
    model.byte_fallback = bool_field(node, "byte_fallback", false);
    model.ignore_merges = bool_field(node, "ignore_merges", false);
    if (auto unk = text_field(node, "unk_token"); !unk.empty()) {
        // An unknown token that is named but has no id is an error here, so that it does not show
        // up later as a failure to encode some character.
        model.unk_id = model.vocab.find(unk);
        if (!model.unk_id) return fail(fmt::format("unknown token {} is not in the vocabulary", unk));
    }
    if (model.byte_fallback) {
        // The names use two upper-case hexadecimal digits: byte 10 is looked up as "<0x0A>". Bytes
        // without such an entry stay empty, and Bpe::tokenize checks for that before it falls back
        // to bytes.
        for (int b = 0; b < 256; ++b)
            model.byte_ids[b] = model.vocab.find(fmt::format("<0x{:02X}>", b));
    }

    // Missing or null merges are allowed and leave the merge table empty, so symbols are never
    // joined. Any other value that the scan did not take as merges is an error.
    if (!scanned.merges) {
        if (auto merges = node.find("merges"); merges != node.end() && !merges->is_null())
            return fail("model merges are not a list");
        return {};
    }
    model.merges.reserve(scanned.merges->size() + scanned.resolved_merges->size());
    // The rank is the position in the merge order, and Bpe::tokenize applies lower ranks first.
    // One counter runs through both loops, so the merges already resolved to ids rank before those
    // still held as text.
    uint32_t rank = 0;
    for (auto const& [left, right, merged] : *scanned.resolved_merges) model.merges.insert(left, right, rank++, merged);
    size_t prefix = model.continuing_subword_prefix.size();
    std::string merged;
    for (auto const& [left, right] : *scanned.merges) {
        auto l = model.vocab.find(left);
        auto r = model.vocab.find(right);
        if (!l || !r)
            return fail(fmt::format("merge \"{} {}\" uses a token missing from the vocabulary", left, right));
        merged.assign(left);
        // The right part carries the subword prefix in the vocabulary, but the joined token has it
        // only if the left part does. With the prefix "##", "un" and "##able" make "unable". The
        // size check keeps substr from throwing when the right part is shorter than the prefix.
        merged.append(right.size() >= prefix ? std::string_view(right).substr(prefix) : std::string_view(right));
        auto m = model.vocab.find(merged);
        // Each merge must lead to a vocabulary entry, since the id of the joined token is stored
        // with the pair and used without another lookup.
        if (!m) return fail(fmt::format("merged token {} is missing from the vocabulary", merged));
        model.merges.insert(*l, *r, rank++, *m);
    }
    return {};
}

// Resolves a name in the template to its ids. An unknown name fails, while a special token without
// an ids list gives an empty result and adds nothing to the output.
Result<std::vector<uint32_t>> special_token_ids(json const& specials, std::string const& name) {
    json const& special = member(specials, name.c_str());
    if (special.is_null()) return fail(fmt::format("template names the unknown special token {}", name));
    if (!special.is_object()) return fail(fmt::format("special token {} is not an object", name));
    std::vector<uint32_t> ids;
    for (auto const& id : *TRY(list_member(special, "ids", fmt::format("ids of special token {}", name)))) {
        if (!is_token_id(id)) return fail(fmt::format("special token {} has an invalid id", name));
        ids.push_back(id.get<uint32_t>());
    }
    return ids;
}

// Keeps the template pieces in their order, which is the order in which encode writes them out. A
// null node leaves the list empty, and encode then returns the ids of the text without a frame.
Result<void> read_post_processor(json const& node, std::vector<TemplatePiece>& single) {
    if (node.is_null()) return {};
    std::string type = type_of(node);
    if (type != "TemplateProcessing") return fail(fmt::format("unsupported post-processor type {}", type));
    json const& specials = member(node, "special_tokens");
    if (!specials.is_null() && !specials.is_object()) return fail("post-processor special tokens are not an object");
    for (auto const& piece : *TRY(list_member(node, "single", "post-processor template pieces"))) {
        if (!member(piece, "Sequence").is_null()) {
            // Marks the place where encode inserts the ids of the text, so the piece carries no
            // ids of its own.
            single.push_back(TemplatePiece { true, {} });
        } else if (json const& special = member(piece, "SpecialToken"); !special.is_null()) {
            auto name = member(special, "id");
            if (!name.is_string()) return fail("template special token has no name");
            single.push_back(TemplatePiece { false, TRY(special_token_ids(specials, name.get<std::string>())) });
        } else {
            return fail("template piece is neither a sequence nor a special token");
        }
    }
    return {};
}

// Collects the tokens first and builds the lookup by first byte afterwards. The lists hold indices
// into added_tokens, so that vector must not be reordered once they are filled.
Result<void> read_added_tokens(json const& node, Tokenizer::Definition& definition) {
    if (node.is_null()) return {};
    if (!node.is_array()) return fail("added tokens are not a list");
    for (auto const& entry : node) {
        if (!entry.is_object()) return fail("added token is not an object");
        auto content = text_field(entry, "content");
        auto id = entry.find("id");
        // Empty content is refused because it has no first byte to be listed under, and a match of
        // it would not move encode forward.
        if (content.empty() || id == entry.end() || !is_token_id(*id))
            return fail("added token without content or id");
        definition.added_tokens.push_back(AddedToken { content, id->get<uint32_t>(), bool_field(entry, "single_word", false),
                                                       bool_field(entry, "lstrip", false), bool_field(entry, "rstrip", false),
                                                       bool_field(entry, "special", false) });
        // emplace keeps the entry that is already there, so the first id wins when two tokens have
        // the same content.
        definition.added_ids.emplace(content, id->get<uint32_t>());
    }
    for (size_t i = 0; i < definition.added_tokens.size(); ++i)
        definition.added_by_first_byte[static_cast<unsigned char>(definition.added_tokens[i].content[0])].push_back(i);
    // encode takes the first token that fits, so longer ones must come first: with "ab" and "abc"
    // listed, the text "abcd" matches "abc". The stable sort keeps tokens of equal length in the
    // order of the definition.
    for (auto& list : definition.added_by_first_byte)
        std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) {
            return definition.added_tokens[a].content.size() > definition.added_tokens[b].content.size();
        });
    return {};
}

}  // namespace

// Compiles the pattern as UTF-8 and hands it to a shared pointer, so copies of a Regex share one
// compiled pattern that is freed with the last of them.
Result<Regex> Regex::compile(std::string_view pattern) {
    static std::once_flag once;
    // Oniguruma is set up once per process, before the first pattern is compiled; call_once makes
    // other threads wait until that is done.
    std::call_once(once, [] {
        OnigEncoding encodings[] = { ONIG_ENCODING_UTF8 };
        onig_initialize(encodings, 1);
    });
    regex_t* raw = nullptr;
    OnigErrorInfo info {};
    auto const* start = reinterpret_cast<OnigUChar const*>(pattern.data());
    int code = onig_new(&raw, start, start + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
    if (code != ONIG_NORMAL) {
        OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
        // Some messages quote the part of the pattern that is at fault, which the library takes
        // from `info`.
        onig_error_code_to_str(message, code, &info);
        return fail(fmt::format("invalid regular expression {}: {}", pattern, reinterpret_cast<char const*>(message)));
    }
    Regex regex;
    regex.regex_.reset(raw, onig_free);
    return regex;
}

// Searches from the end of the last match until nothing more is found. For "a*" in "baac" the
// empty matches at 0, 3 and 4 are stepped over and only [1, 3) is returned.
std::vector<std::pair<size_t, size_t>> Regex::find_all(std::string_view text) const {
    std::vector<std::pair<size_t, size_t>> matches;
    // Each call has its own region, so threads that share the pattern do not write to the same
    // match data. The second argument of onig_region_free also frees the region itself, not only
    // its arrays.
    std::unique_ptr<OnigRegion, void (*)(OnigRegion*)> region(onig_region_new(),
                                                              [](OnigRegion* r) { onig_region_free(r, 1); });
    auto const* begin = reinterpret_cast<OnigUChar const*>(text.data());
    auto const* end = begin + text.size();
    size_t position = 0;
    // The end of the text is a valid place for an empty match, hence the <=. Such a match moves
    // the position one past the end, which ends the loop.
    while (position <= text.size()) {
        // The search gets the whole text with a starting point inside it, not a shortened text, so
        // anchors and look-behind still see what comes before.
        int found = onig_search(regex_.get(), begin, end, begin + position, end, region.get(), ONIG_OPTION_NONE);
        if (found < 0) break;
        size_t first = static_cast<size_t>(region->beg[0]);
        size_t last = static_cast<size_t>(region->end[0]);
        if (last > first) {
            matches.emplace_back(first, last);
            position = last;
        } else {
            // an empty match: step over one whole character
            position = first + 1;
            while (position < text.size() && support::utf8::is_continuation(static_cast<unsigned char>(text[position])))
                ++position;
        }
        onig_region_clear(region.get());
    }
    return matches;
}

// The regular expression is used when there is one, else the literal. Matches of a literal do not
// overlap: "aa" in "aaa" gives only [0, 2).
std::vector<std::pair<size_t, size_t>> Pattern::find_all(std::string_view text) const {
    if (regex) return regex->find_all(text);
    std::vector<std::pair<size_t, size_t>> matches;
    // find succeeds for an empty literal without moving forward, so the loop below would not end.
    if (literal.empty()) return matches;
    for (size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + literal.size()))
        matches.emplace_back(at, at + literal.size());
    return matches;
}

Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
    // Every read above checks the kind of its value first; this only keeps a
    // mistake there from taking the whole program down with a malformed file.
    try {
        return read_definition(text);
    } catch (nlohmann::json::exception const& error) {
        return fail(fmt::format("tokenizer definition is malformed: {}", error.what()));
    }
}

// Builds a complete definition or fails; a partly filled one is dropped with its unique_ptr.
// Truncation and padding stay unset until their setters are called.
Result<Tokenizer> Tokenizer::read_definition(std::string_view text) {
    auto scanned = TRY(scan_definition(text));
    // A reference into the scan result, which therefore has to live until the last section is
    // read.
    json const& root = scanned.root;
    auto definition = std::make_unique<Definition>();
    TRY(read_normalizer(member(root, "normalizer"), definition->normalizer));
    TRY(read_pre_tokenizer(member(root, "pre_tokenizer"), definition->pre_tokenizer));
    if (!scanned.model) return fail("tokenizer definition has no model");
    // The scan result is passed along with the model node because it holds the vocabulary and
    // merges, and read_model moves the vocabulary out of it.
    TRY(read_model(*scanned.model, scanned, definition->model));
    TRY(read_added_tokens(member(root, "added_tokens"), *definition));
    TRY(read_post_processor(member(root, "post_processor"), definition->single_template));
    return Tokenizer(std::move(definition));
}

// Adds the path to a read error; errors in the content come from from_json and do not name the
// file.
Result<Tokenizer> Tokenizer::from_file(std::filesystem::path const& path) {
    auto text = support::read_whole_text_file(path);
    if (!text) return fail(fmt::format("cannot read {}: {}", path.string(), text.error()));
    return from_json(*text);
}

}  // namespace tokenizer
