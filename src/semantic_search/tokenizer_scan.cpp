// Reads the two large parts of a definition, the model's vocabulary and
// merges, straight from the text without building a JSON tree: a 256k-entry
// vocabulary with half a million merges would otherwise spend most of the
// load in tree nodes. Every other value goes to the JSON library as it is.
#include "semantic_search/tokenizer_scan.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <cstring>

namespace tokenizer {
namespace {

// A single cursor moves forward through the text, and each scan function takes over where the
// previous one stopped. scan_definition walks the top-level object and hands an object under
// "model" to scan_model, which sends "vocab" and "merges" to their own readers. Other values are
// measured by Scanner::skip_value and then parsed by the JSON library from exactly that slice. The
// order of keys matters: merges become ids while they are read only if the vocabulary and the
// subword prefix came before them. Errors travel up through TRY, so the first one ends the scan
// and no partial definition is returned.
constexpr char const* NOT_JSON = "tokenizer definition is not valid JSON";

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool at_end() const { return pos_ >= text_.size(); }
    // Gives '\0' at the end of the text, which equals none of the characters the callers test for,
    // so they need no separate bounds check.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    size_t position() const { return pos_; }
    std::string_view slice(size_t from) const { return text_.substr(from, pos_ - from); }

    // Blanks are skipped even when the character does not match, so a failed call may move the
    // cursor, but never past anything but whitespace.
    bool consume(char c) {
        skip_space();
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    Result<void> expect(char c) {
        if (!consume(c)) return fail(NOT_JSON);
        return {};
    }

    // A string value into `out`, escapes decoded.
    Result<void> string(std::string& out) {
        out.clear();
        TRY(expect('"'));
        while (true) {
            // Plain characters are copied as one run up to the next quote or backslash, so only
            // escapes are handled one character at a time.
            size_t run = pos_;
            while (run < text_.size() && text_[run] != '"' && text_[run] != '\\') ++run;
            if (run >= text_.size()) return fail(NOT_JSON);
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run + 1;
            if (text_[run] == '"') return {};
            if (pos_ >= text_.size()) return fail(NOT_JSON);
            char escape = text_[pos_++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': TRY(unicode_escape(out)); break;
            default: return fail(NOT_JSON);
            }
        }
    }

    Result<uint64_t> unsigned_number() {
        skip_space();
        size_t start = pos_;
        uint64_t value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // Leaves room for any further digit: at the limit, value * 10 + 9 still fits in 64
            // bits, so the next line cannot wrap around.
            if (value > (UINT64_MAX - 9) / 10) return fail("number too large");
            value = value * 10 + static_cast<uint64_t>(text_[pos_] - '0');
            ++pos_;
        }
        // Without the second test, "12.5" or "1e3" would be read as 12 or 1 and the rest left for
        // the caller to trip over. A minus sign fails as well, because no digit has been read by
        // then.
        if (pos_ == start || (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')))
            return fail("not an unsigned integer");
        return value;
    }

    // Steps over one value of any kind.
    Result<void> skip_value(int depth = 0) {
        // Each nested container costs one recursive call, so the limit keeps deeply nested input
        // from using up the stack.
        if (depth > 256) return fail(NOT_JSON);
        skip_space();
        char c = peek();
        if (c == '"') {
            // The string is decoded into a throwaway buffer, so brackets, commas and escaped
            // quotes inside it cannot be taken for structure.
            std::string ignored;
            return string(ignored);
        }
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++pos_;
            // An empty container must be caught here, since the loop demands a value first. For
            // the same reason "[1,]" fails: after the comma, skip_value meets ']' and finds no
            // value.
            if (consume(close)) return {};
            while (true) {
                if (c == '{') {
                    std::string ignored;
                    skip_space();
                    TRY(string(ignored));
                    TRY(expect(':'));
                }
                TRY(skip_value(depth + 1));
                if (consume(',')) continue;
                return expect(close);
            }
        }
        // Numbers and the words true, false and null are only measured, not checked. Something
        // like "tru" passes here and is turned down by the JSON library in parse_value.
        size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-' ||
                                       text_[pos_] == '+' || text_[pos_] == '.'))
            ++pos_;
        if (pos_ == start) return fail(NOT_JSON);
        return {};
    }

private:
    // Expects the cursor just after the 'u' and reads exactly four digits, the most significant
    // first: "00e9" gives 0xE9.
    Result<uint32_t> hex4() {
        if (pos_ + 4 > text_.size()) return fail(NOT_JSON);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            value <<= 4;
            if (h >= '0' && h <= '9') value |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') value |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') value |= static_cast<uint32_t>(h - 'A' + 10);
            else return fail(NOT_JSON);
        }
        return value;
    }

    Result<void> unicode_escape(std::string& out) {
        uint32_t cp = TRY(hex4());
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Code points above 0xFFFF are written as two escapes, a high surrogate and then a low
            // one, so the second must follow at once.
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return fail(NOT_JSON);
            pos_ += 2;
            uint32_t low = TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail(NOT_JSON);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate without a high one before it is no character and has no valid UTF-8
            // form.
            return fail(NOT_JSON);
        }
        support::utf8::append(out, cp);
        return {};
    }

    // Only a view: the text must outlive the scanner.
    std::string_view text_;
    size_t pos_ { 0 };
};

// One value handed to the JSON library.
Result<nlohmann::json> parse_value(Scanner& scanner, std::string_view text) {
    // Blanks are skipped before the start is noted, so the slice begins at the value itself.
    // `text` must be the same text the scanner was built on, because its positions are used as
    // offsets into it.
    scanner.skip_space();
    size_t start = scanner.position();
    TRY(scanner.skip_value());
    // The last argument turns exceptions off; a failed parse then yields a discarded value, which
    // the next line turns into an error.
    nlohmann::json value = nlohmann::json::parse(text.substr(start, scanner.position() - start), nullptr, false);
    if (value.is_discarded()) return fail(NOT_JSON);
    return value;
}

Result<void> scan_vocab(Scanner& scanner, ScannedDefinition& scanned) {
    TRY(scanner.expect('{'));
    // Created before the check for an empty object, so "{}" gives a vocabulary without entries
    // rather than none. A repeated "vocab" key starts over with a fresh table.
    auto& vocab = scanned.vocab.emplace();
    vocab.reserve(1 << 16);
    if (scanner.consume('}')) return {};
    std::string token;
    while (true) {
        scanner.skip_space();
        TRY(scanner.string(token));
        TRY(scanner.expect(':'));
        auto id = scanner.unsigned_number();
        // Covers both a value that is no unsigned integer and one too wide for the 32-bit ids of
        // the tables, and names the token in either case.
        if (!id || *id > UINT32_MAX) return fail(fmt::format("vocabulary entry {} has no valid id", token));
        // A token listed twice keeps its last id.
        vocab.assign(token, static_cast<uint32_t>(*id));
        if (scanner.consume(',')) continue;
        return scanner.expect('}');
    }
}

Result<void> scan_merges(Scanner& scanner, ScannedDefinition& scanned) {
    TRY(scanner.expect('['));
    // The merged token of a pair is left + right without the subword prefix.
    std::optional<std::string> prefix;
    // Tests what has been read so far, not what the whole model holds. If either part is still to
    // come, `prefix` stays unset and the merges are kept as text pairs.
    if (scanned.vocab && scanned.model->contains("continuing_subword_prefix")) {
        auto const& value = (*scanned.model)["continuing_subword_prefix"];
        // A null prefix counts as an empty one, so the merges can still be resolved.
        prefix = value.is_string() ? value.get<std::string>() : std::string();
    }
    // Both lists are created whichever form is used, and only one of them is filled. Their
    // presence says that merges were read; it does not say in which form.
    auto& merges = scanned.merges.emplace();
    auto& resolved = scanned.resolved_merges.emplace();
    (prefix ? resolved.reserve(1 << 16) : merges.reserve(1 << 16));
    if (scanner.consume(']')) return {};
    std::string left, right, merged;
    while (true) {
        scanner.skip_space();
        // A merge comes either as one text, "a b", or as a pair, ["a", "b"]. The pair form can
        // hold tokens that contain spaces; the text form must have exactly one space, or the split
        // would be ambiguous.
        if (scanner.peek() == '"') {
            TRY(scanner.string(left));
            auto space = left.find(' ');
            if (space == std::string::npos || left.find(' ', space + 1) != std::string::npos)
                return fail(fmt::format("merge \"{}\" is not two tokens", left));
            // The right half has to be copied out before `left` is cut down to its own half.
            right = left.substr(space + 1);
            left.resize(space);
        } else if (scanner.peek() == '[') {
            TRY(scanner.expect('['));
            scanner.skip_space();
            if (scanner.peek() != '"') return fail("merge is neither a text nor a pair of texts");
            TRY(scanner.string(left));
            TRY(scanner.expect(','));
            scanner.skip_space();
            if (scanner.peek() != '"') return fail("merge is neither a text nor a pair of texts");
            TRY(scanner.string(right));
            if (!scanner.consume(']')) return fail("merge is neither a text nor a pair of texts");
        } else {
            return fail("merge is neither a text nor a pair of texts");
        }
        if (prefix) {
            auto l = scanned.vocab->find(left);
            auto r = scanned.vocab->find(right);
            if (!l || !r) return fail(fmt::format("merge \"{} {}\" uses a token missing from the vocabulary", left, right));
            merged.assign(left);
            // With the prefix "##", "un" and "##able" merge to "unable". The cut goes by length,
            // and a right token shorter than the prefix is appended whole, which keeps substr
            // within range.
            merged.append(std::string_view(right).substr(right.size() >= prefix->size() ? prefix->size() : 0));
            auto m = scanned.vocab->find(merged);
            if (!m) return fail(fmt::format("merged token {} is missing from the vocabulary", merged));
            resolved.push_back({ *l, *r, *m });
        } else {
            merges.emplace_back(left, right);
        }
        if (scanner.consume(',')) continue;
        return scanner.expect(']');
    }
}

Result<void> scan_model(Scanner& scanner, std::string_view text, ScannedDefinition& scanned) {
    TRY(scanner.expect('{'));
    // Set before any entry is read, because scan_merges looks up the prefix in it.
    scanned.model = nlohmann::json::object();
    if (scanner.consume('}')) return {};
    std::string key;
    while (true) {
        scanner.skip_space();
        TRY(scanner.string(key));
        TRY(scanner.expect(':'));
        scanner.skip_space();
        // Only an object is read as a vocabulary here, and only an array as merges. Any other kind
        // of value under these keys stays in `model` as plain JSON.
        if (key == "vocab" && scanner.peek() == '{') TRY(scan_vocab(scanner, scanned));
        else if (key == "merges" && scanner.peek() == '[') TRY(scan_merges(scanner, scanned));
        else (*scanned.model)[key] = TRY(parse_value(scanner, text));
        if (scanner.consume(',')) continue;
        return scanner.expect('}');
    }
}

}  // namespace

Result<ScannedDefinition> scan_definition(std::string_view text) {
    Scanner scanner(text);
    ScannedDefinition scanned;
    scanner.skip_space();
    if (scanner.peek() != '{') {
        // Parsed only to choose the message: "[1]" is valid JSON but no object, while "[1" is not
        // JSON at all.
        auto whole = nlohmann::json::parse(text, nullptr, false);
        return fail(whole.is_discarded() ? NOT_JSON : "tokenizer definition is not a JSON object");
    }
    TRY(scanner.expect('{'));
    if (!scanner.consume('}')) {
        std::string key;
        while (true) {
            scanner.skip_space();
            TRY(scanner.string(key));
            TRY(scanner.expect(':'));
            scanner.skip_space();
            // A "model" that is not an object, such as null, ends up in `root` and leaves
            // `scanned.model` unset.
            if (key == "model" && scanner.peek() == '{') TRY(scan_model(scanner, text, scanned));
            else scanned.root[key] = TRY(parse_value(scanner, text));
            if (scanner.consume(',')) continue;
            TRY(scanner.expect('}'));
            break;
        }
    }
    scanner.skip_space();
    // Nothing but whitespace may follow the closing brace, so "{} x" is refused.
    if (!scanner.at_end()) return fail(NOT_JSON);
    return scanned;
}

}  // namespace tokenizer
