// The strict reader of the board clipboard payload. The text comes from
// outside the program (any other application may have put it on the
// clipboard), so every rule is checked and anything doubtful refuses the
// whole text: exactly one JSON value, valid UTF-8, no duplicate fields, no
// missing fields, values of the right kind, at most 127 levels of nesting,
// and numbers that stay finite as 32-bit floats.

#include "canvas/clipboard_payload.h"
#include "support/nesting_depth.h"
#include "support/utf8.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <fmt/format.h>

namespace {

// A JSON number as it stands in the text.
struct NumberToken {
    // A view into the reader's text, usable only as long as that text lives.
    std::string_view text;
    bool integral { true };   // no fraction and no exponent
};

// A cursor over the text, which is not copied and must outlive the reader. A failed read does not
// move the cursor back, so after an error the reader is given up rather than used for a second
// try.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void skip_space() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            // These four are the only white space JSON allows. std::isspace would also accept
            // vertical tabs and form feeds.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Does not skip white space itself, so call skip_space() or peek() first to learn whether
    // anything significant is left.
    bool at_end() const { return pos_ >= text_.size(); }

    // The next significant character, or 0 at the end.
    char peek() {
        skip_space();
        // A zero byte in the text also gives 0 here; only at_end() tells the two apart.
        return at_end() ? '\0' : text_[pos_];
    }

    // Skips white space, then steps over `c` only if it is there.
    Result<void> expect(char c) {
        if (peek() != c) return fail(error_here(fmt::format("expected `{}`", c)));
        ++pos_;
        return {};
    }

    // Each successful enter() needs a leave() once the closing bracket has been read. Error paths
    // omit it, because the failure ends the whole read.
    Result<void> enter() { return depth_.enter(); }
    void leave() { depth_.leave(); }

    // Returns the decoded text, without quotes and with escapes resolved.
    Result<std::string> read_string() {
        if (peek() != '"') return fail(error_here("invalid type: expected a string"));
        // From here on white space belongs to the string, so the loop looks at the raw characters
        // and not through peek().
        ++pos_;
        std::string out;
        while (true) {
            if (at_end()) return fail("EOF while parsing a string");
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) return fail(error_here("control character in string"));
            if (c == '\\') {
                ++pos_;
                // read_escape() expects the cursor just behind the backslash. TRY hands a failure
                // straight back to the caller.
                TRY(read_escape(out));
                continue;
            }
            // Plain ASCII characters come through here as well, as sequences of one byte.
            TRY(copy_utf8_sequence(out));
        }
    }

    // Checks the JSON grammar only and converts nothing; the field readers turn the token into a
    // value. The check is needed because std::from_chars takes forms JSON forbids, such as 01 or
    // inf.
    Result<NumberToken> read_number() {
        skip_space();
        size_t const start = pos_;
        NumberToken token;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail(error_here("invalid number"));
        // A leading zero stands alone. In 01 the token ends after the 0, and the 1 left behind
        // fails the caller's search for a comma or closing bracket.
        if (text_[pos_] == '0') {
            ++pos_;
        } else {
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            // The form decides, not the value: 3.0 and 1e2 are not integral, and integer fields
            // refuse them.
            token.integral = false;
            ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail(error_here("invalid number"));
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            token.integral = false;
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail(error_here("invalid number"));
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        token.text = text_.substr(start, pos_ - start);
        return token;
    }

    Result<bool> read_bool() {
        if (take_literal("true")) return true;
        if (take_literal("false")) return false;
        return fail(error_here("invalid type: expected a boolean"));
    }

    // Reads and drops one value of any kind, nesting counted.
    Result<void> skip_value() {
        char c = peek();
        if (c == '"') {
            // The string is decoded although it is dropped, so a bad escape or malformed UTF-8
            // refuses the text even under an unknown key.
            TRY(read_string());
            return {};
        }
        if (c == '-' || is_digit(c)) {
            TRY(read_number());
            return {};
        }
        if (take_literal("true") || take_literal("false") || take_literal("null")) return {};
        if (c == '[') {
            // This function calls itself for each nested value. Counting the level before going
            // deeper keeps a long run of opening brackets from exhausting the call stack.
            TRY(enter());
            ++pos_;
            // The empty array is settled before the loop, because the loop demands a value on each
            // round. That is also why [1,] fails: after the comma, skip_value() meets the closing
            // bracket.
            if (peek() == ']') {
                ++pos_;
                leave();
                return {};
            }
            while (true) {
                TRY(skip_value());
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                TRY(expect(']'));
                leave();
                return {};
            }
        }
        if (c == '{') {
            TRY(enter());
            ++pos_;
            if (peek() == '}') {
                ++pos_;
                leave();
                return {};
            }
            while (true) {
                // Each round needs a key, so a comma directly before the closing brace is refused
                // here.
                TRY(read_string());
                TRY(expect(':'));
                TRY(skip_value());
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                TRY(expect('}'));
                leave();
                return {};
            }
        }
        return fail(error_here("expected value"));
    }

    // Moves the cursor past the word only on a match, so several words can be tried in turn. What
    // follows is not looked at: in truex the word is taken, and the x then fails where a comma or
    // closing bracket is due.
    bool take_literal(std::string_view word) {
        skip_space();
        // substr() shortens itself at the end of the text, so a cut-off word compares unequal and
        // nothing is read past the end.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // The offset counts bytes from zero and is the cursor's place at the time of the call, which
    // may lie just behind the offending character.
    std::string error_here(std::string_view what) const { return fmt::format("{} at offset {}", what, pos_); }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    Result<uint32_t> read_hex4() {
        // Checking all four digits up front lets the loop index the text without further tests.
        if (pos_ + 4 > text_.size()) return fail("EOF while parsing a string");
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            // Digits arrive highest first, so each one shifts the earlier ones up by four bits:
            // 00e9 gives 0xE9.
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
            else return fail(error_here("invalid escape"));
        }
        return value;
    }

    Result<void> read_escape(std::string& out) {
        if (at_end()) return fail("EOF while parsing a string");
        // The letter is consumed before it is judged, so the offset of an invalid escape points
        // just behind it.
        char c = text_[pos_++];
        switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return fail(error_here("invalid escape"));
        }
        uint32_t code = TRY(read_hex4());
        // Code points above 0xFFFF are written as a leading and a trailing surrogate. A trailing
        // one met first has no partner and stands for no character.
        if (code >= 0xDC00 && code <= 0xDFFF) return fail(error_here("lone trailing surrogate in hex escape"));
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail(error_here("lone leading surrogate in hex escape"));
            pos_ += 2;
            uint32_t low = TRY(read_hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        support::utf8::append(out, code);
        return {};
    }

    // Copies one UTF-8 encoded character, refusing malformed, overlong and
    // surrogate encodings.
    Result<void> copy_utf8_sequence(std::string& out) {
        auto const character = support::utf8::decode(text_, pos_);
        if (!character.valid) return fail(error_here("invalid UTF-8"));
        // The checked bytes are copied as they stand, and the cursor moves by the same length, so
        // it stays on a character boundary.
        out.append(text_.substr(pos_, character.length));
        pos_ += character.length;
        return {};
    }

    std::string_view text_;
    size_t pos_ { 0 };
    support::NestingDepth depth_;
};

// --- values of the records' fields ---

Result<void> refuse_null(Reader& r) {
    // No other JSON value starts with n, so one character is enough to tell. The serializer writes
    // null for a float that is not finite, and this is where such a payload is refused.
    if (r.peek() == 'n') return fail(r.error_here("invalid type: null"));
    return {};
}

Result<void> read_text_field(Reader& r, std::string& out) {
    TRY(refuse_null(r));
    // Any well-formed string passes; whether the text names a known kind, size or color is not
    // decided here.
    out = TRY(r.read_string());
    return {};
}

// True when a valid JSON number (not zero) has a magnitude below 1: its
// first significant digit lies after the decimal point once the exponent is
// applied.
bool below_one(std::string_view number) {
    // Relies on a token from read_number(): it is not empty, and its integer part is either a lone
    // 0 or starts with another digit.
    size_t i = number.front() == '-' ? 1 : 0;
    size_t const e = number.find_first_of("eE");
    std::string_view mantissa = number.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
    size_t const point = mantissa.find('.');
    std::string_view const integer_part = mantissa.substr(0, point);
    // Position of the first significant digit: 0 for the ones, -1 for tenths.
    int64_t position = 0;
    if (integer_part != "0") {
        // The leading digit of 123.4 stands at position 2, the hundreds.
        position = static_cast<int64_t>(integer_part.size()) - 1;
    } else {
        std::string_view fraction = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
        size_t first = fraction.find_first_not_of('0');
        if (first == std::string_view::npos) return true;   // zero
        // In 0.00125 two zeros precede the 1, so its position is -3, the thousandths.
        position = -static_cast<int64_t>(first) - 1;
    }
    if (e != std::string_view::npos) {
        std::string_view exponent = number.substr(e + 1);
        bool negative = exponent.front() == '-';
        // The sign is taken off because std::from_chars would stop at a plus; `negative` remembers
        // it.
        if (exponent.front() == '+' || exponent.front() == '-') exponent.remove_prefix(1);
        int64_t value = 0;
        auto [end, ec] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
        if (ec != std::errc()) return negative;   // an exponent of twenty digits decides alone
        // The exponent shifts the first digit: 0.001e5 moves from -3 to 2 and is not below one,
        // while 100e-3 moves from 2 to -1 and is.
        position += negative ? -value : value;
    }
    return position < 0;
}

// Any JSON number, rounded once to the nearest 32-bit float. Numbers beyond
// the float range are refused rather than turned into infinities: a pasted
// text is outside data, and nothing that is not finite may reach the board.
Result<void> read_float_field(Reader& r, float& out) {
    TRY(refuse_null(r));
    char c = r.peek();
    // Testing the first character gives a string or a bracket a message about its type;
    // read_number() would only call it an invalid number.
    if (c != '-' && !(c >= '0' && c <= '9')) return fail(r.error_here("invalid type: expected a number"));
    NumberToken token = TRY(r.read_number());
    float value = 0;
    // Converts straight to float. Going through double would round twice and could end on a
    // neighbouring float.
    auto [end, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
    // std::from_chars reports too large and too small with the same code and leaves `value`
    // untouched, so the magnitude has to come from the text: 1e-60 becomes zero, 1e60 is refused.
    if (ec == std::errc::result_out_of_range && below_one(token.text)) {
        // Too small rounds to zero; too large is not a float at all.
        value = token.text.front() == '-' ? -0.0f : 0.0f;
        ec = {};
    }
    if (ec != std::errc() || end != token.text.data() + token.text.size() || !std::isfinite(value))
        return fail(fmt::format("number out of range for a 32-bit float: {}", token.text));
    // The field is written only after all checks have passed, so a refused number leaves it
    // unchanged.
    out = value;
    return {};
}

// Reads into a 64-bit integer first and then compares with the limits of the field's own type, so
// one body serves signed and unsigned fields of different widths.
template <class Integer>
Result<void> read_integer_field(Reader& r, Integer& out) {
    TRY(refuse_null(r));
    char c = r.peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return fail(r.error_here("invalid type: expected an integer"));
    NumberToken token = TRY(r.read_number());
    if (!token.integral) return fail(fmt::format("invalid type: floating point `{}`, expected an integer", token.text));
    // Built before the checks because both the signed and the unsigned path return it.
    auto const out_of_range = fmt::format("invalid value: integer `{}` out of range", token.text);
    char const* first = token.text.data();
    char const* last = first + token.text.size();
    // Negative numbers need the signed path. For an unsigned field the lower limit is 0, so -1 is
    // refused for a width while -0 passes as 0.
    if (*first == '-') {
        int64_t wide = 0;
        auto [end, ec] = std::from_chars(first, last, wide);
        if (ec != std::errc() || end != last) return fail(out_of_range);
        if (wide < static_cast<int64_t>(std::numeric_limits<Integer>::min())
            || (wide > 0 && static_cast<uint64_t>(wide) > static_cast<uint64_t>(std::numeric_limits<Integer>::max())))
            return fail(out_of_range);
        out = static_cast<Integer>(wide);
        return {};
    }
    // Without a minus the number is read unsigned, since a 64-bit unsigned index can exceed the
    // largest int64_t. A width of 4294967296 fits here but is one more than uint32_t holds and is
    // refused.
    uint64_t wide = 0;
    auto [end, ec] = std::from_chars(first, last, wide);
    if (ec != std::errc() || end != last || wide > static_cast<uint64_t>(std::numeric_limits<Integer>::max()))
        return fail(out_of_range);
    out = static_cast<Integer>(wide);
    return {};
}

Result<void> read_bool_field(Reader& r, bool& out) {
    TRY(refuse_null(r));
    out = TRY(r.read_bool());
    return {};
}

// Ties a key to the function that reads its value. The functions in the tables below capture the
// target record by reference, so a table must not outlive the call that builds it.
struct Field {
    std::string_view name;
    std::function<Result<void>(Reader&)> read;
};

// One record in either form: an object with every field once (other keys
// skipped with their values), or an array of exactly the field values in
// declaration order.
Result<void> read_record(Reader& r, std::string_view record_name, std::span<Field const> fields) {
    TRY(refuse_null(r));
    char const open = r.peek();
    if (open == '[') {
        // The level is counted before the bracket is consumed; peek() has already shown that the
        // bracket is there.
        TRY(r.enter());
        TRY(r.expect('['));
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) {
                // A missing comma means the array ended early or is malformed; `i` is the number
                // of values read so far.
                if (r.peek() != ',')
                    return fail(fmt::format("invalid length {}, expected struct {} with {} elements", i, record_name,
                                            fields.size()));
                TRY(r.expect(','));
            } else if (r.peek() == ']') {
                return fail(fmt::format("invalid length 0, expected struct {} with {} elements", record_name,
                                        fields.size()));
            }
            TRY(fields[i].read(r));
        }
        // Anything but the closing bracket after the last field, such as a comma before a surplus
        // value, refuses the record.
        if (r.peek() != ']') return fail(fmt::format("invalid length, expected struct {} with {} elements",
                                                     record_name, fields.size()));
        TRY(r.expect(']'));
        r.leave();
        return {};
    }
    if (open != '{') return fail(r.error_here(fmt::format("invalid type: expected struct {}", record_name)));
    TRY(r.enter());
    TRY(r.expect('{'));
    // Runs parallel to `fields` and serves both the duplicate check and the search for missing
    // fields at the end.
    std::vector<bool> seen(fields.size(), false);
    if (r.peek() != '}') {
        while (true) {
            std::string key = TRY(r.read_string());
            TRY(r.expect(':'));
            size_t i = 0;
            while (i < fields.size() && fields[i].name != key) ++i;
            if (i == fields.size()) {
                // The value of an unknown key still has to be well formed, and stepping over it
                // brings the cursor to the next comma or brace.
                TRY(r.skip_value());
            } else {
                // Tested before the value is read, so a second occurrence cannot overwrite the
                // first.
                if (seen[i]) return fail(fmt::format("duplicate field `{}`", key));
                seen[i] = true;
                TRY(fields[i].read(r));
            }
            if (r.peek() == ',') {
                TRY(r.expect(','));
                // Goes back to read_string(), so a comma must be followed by another key.
                continue;
            }
            break;
        }
    }
    TRY(r.expect('}'));
    r.leave();
    // The records carry default values, so without this pass an absent field would be taken for a
    // real zero or empty text. The first one missing in declaration order is named.
    for (size_t i = 0; i < fields.size(); ++i)
        if (!seen[i]) return fail(fmt::format("missing field `{}`", fields[i].name));
    return {};
}

// `read_one` fills one element and reports failure; the brackets, the commas and the nesting level
// are handled here.
template <class T, class ReadOne>
Result<void> read_list_field(Reader& r, std::vector<T>& out, ReadOne read_one) {
    TRY(refuse_null(r));
    if (r.peek() != '[') return fail(r.error_here("invalid type: expected a sequence"));
    TRY(r.enter());
    TRY(r.expect('['));
    out.clear();
    if (r.peek() != ']') {
        while (true) {
            // A fresh value for each element keeps anything from the one before out of it, and
            // only a fully read element joins the list.
            T value;
            TRY(read_one(r, value));
            out.push_back(std::move(value));
            if (r.peek() == ',') {
                TRY(r.expect(','));
                // After a comma another element is required, so a closing bracket there fails in
                // `read_one`.
                continue;
            }
            break;
        }
    }
    TRY(r.expect(']'));
    r.leave();
    return {};
}

// The order of this table is the order of values in the array form, and the names are the keys
// write_item puts out. Changing either changes which payloads can be read.
Result<void> read_item(Reader& r, ClipboardBoardItem& item) {
    Field const fields[] = {
        { "asset_id", [&](Reader& r) { return read_integer_field(r, item.asset_id); } },
        { "x", [&](Reader& r) { return read_float_field(r, item.x); } },
        { "y", [&](Reader& r) { return read_float_field(r, item.y); } },
        { "scale", [&](Reader& r) { return read_float_field(r, item.scale); } },
        { "rotation", [&](Reader& r) { return read_float_field(r, item.rotation); } },
        { "z_index", [&](Reader& r) { return read_integer_field(r, item.z_index); } },
        { "width", [&](Reader& r) { return read_integer_field(r, item.width); } },
        { "height", [&](Reader& r) { return read_integer_field(r, item.height); } },
    };
    return read_record(r, "ClipboardBoardItem", fields);
}

// The enumerations are taken as plain text, so an unknown kind or color gets through to the
// caller.
Result<void> read_annotation(Reader& r, ClipboardAnnotation& a) {
    Field const fields[] = {
        { "kind", [&](Reader& r) { return read_text_field(r, a.kind); } },
        { "start_x", [&](Reader& r) { return read_float_field(r, a.start_x); } },
        { "start_y", [&](Reader& r) { return read_float_field(r, a.start_y); } },
        { "end_x", [&](Reader& r) { return read_float_field(r, a.end_x); } },
        { "end_y", [&](Reader& r) { return read_float_field(r, a.end_y); } },
        { "text", [&](Reader& r) { return read_text_field(r, a.text); } },
        { "text_size", [&](Reader& r) { return read_text_field(r, a.text_size); } },
        { "stroke_width", [&](Reader& r) { return read_text_field(r, a.stroke_width); } },
        { "color", [&](Reader& r) { return read_text_field(r, a.color); } },
        { "background_enabled", [&](Reader& r) { return read_bool_field(r, a.background_enabled); } },
    };
    return read_record(r, "ClipboardAnnotation", fields);
}

// The index is checked as a number only; the lists it points into are not at hand here.
Result<void> read_stack_entry(Reader& r, ClipboardStackEntry& e) {
    Field const fields[] = {
        { "kind", [&](Reader& r) { return read_text_field(r, e.kind); } },
        { "index", [&](Reader& r) { return read_integer_field(r, e.index); } },
    };
    return read_record(r, "ClipboardStackEntry", fields);
}

}  // namespace

// Success means the text has the right shape. `kind` may hold any string, so the caller still
// compares it with CLIPBOARD_KIND. On failure the partly filled selection is dropped and only the
// error is returned.
Result<ClipboardBoardSelection> ClipboardBoardSelection::deserialize(std::string_view text) {
    ClipboardBoardSelection s;
    Reader r(text);
    Field const fields[] = {
        { "kind", [&](Reader& r) { return read_text_field(r, s.kind); } },
        { "source_center_x", [&](Reader& r) { return read_float_field(r, s.source_center_x); } },
        { "source_center_y", [&](Reader& r) { return read_float_field(r, s.source_center_y); } },
        { "items", [&](Reader& r) { return read_list_field(r, s.items, read_item); } },
        { "annotations", [&](Reader& r) { return read_list_field(r, s.annotations, read_annotation); } },
        { "stack_order", [&](Reader& r) { return read_list_field(r, s.stack_order, read_stack_entry); } },
    };
    // Gives empty or blank text its own message. at_end() is needed as well, because a zero byte
    // makes peek() return 0 too.
    if (r.peek() == '\0' && r.at_end()) return fail("EOF while parsing a value");
    TRY(read_record(r, "ClipboardBoardSelection", fields));
    r.skip_space();
    // White space may follow the record, but a second value or any other character refuses the
    // whole text.
    if (!r.at_end()) return fail(r.error_here("trailing characters"));
    return s;
}
