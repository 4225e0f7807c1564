// Text helpers shared by detection and the XBM and XPM readers.
#include "image_formats/text_reading.h"

#include <fmt/format.h>

namespace image_formats {

// The returned view points into the caller's text, so it lives no longer than that text.
// "a/b.tar.gz/" gives "gz", and "name." gives an empty extension rather than none.
std::optional<std::string_view> extension_of(std::string_view path_or_name) {
    while (!path_or_name.empty() && path_or_name.back() == '/') path_or_name.remove_suffix(1);
    auto slash = path_or_name.rfind('/');
    std::string_view file_name = slash == std::string_view::npos ? path_or_name : path_or_name.substr(slash + 1);
    // A path of slashes alone is empty by now. Without the ".." test, its second dot would count
    // as the start of an empty extension.
    if (file_name.empty() || file_name == "..") return std::nullopt;
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

namespace {

// Length of the white-space character at `at`, or 0 when there is none.
size_t white_space_at(std::string_view text, size_t at) {
    auto const character = support::utf8::decode(text, at);
    return support::utf8::is_white_space(character.code_point) ? character.length : 0;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
    if (auto at = support::utf8::first_invalid(text)) return fmt::format("invalid UTF-8 sequence at byte {}", *at);
    return std::nullopt;
}

std::vector<std::string_view> split_white_space(std::string_view text, std::string_view extra_separators) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t separator = white_space_at(text, at);
        // Extra separators are compared byte by byte and are one byte long, while white space may
        // take several bytes.
        if (separator == 0 && extra_separators.find(text[at]) != std::string_view::npos) separator = 1;
        if (separator == 0) {
            ++at;
            continue;
        }
        if (at > start) pieces.push_back(text.substr(start, at - start));
        at += separator;
        start = at;
    }
    // The last piece has no separator after it to trigger the push in the loop.
    if (at > start) pieces.push_back(text.substr(start, at - start));
    return pieces;
}

// Characters are judged from the left, so with a `max` of 255 "999x" is reported as too large
// before the "x" is seen.
Result<uint64_t> parse_unsigned(std::string_view text, unsigned radix, uint64_t max) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return fail("invalid digit found in string");
    }
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') digit = static_cast<unsigned>(c - 'A' + 10);
        else return fail("invalid digit found in string");
        // Letters count from 10 in either case, so "g" is 16 and is refused in radix 16.
        if (digit >= radix) return fail("invalid digit found in string");
        // Tested before multiplying, so the product cannot wrap. With `max` 255 and radix 10, a
        // value of 25 accepts the digit 5 (25 > 25 is false) but refuses 6 (25 > 24).
        if (value > (max - digit) / radix) return fail("number too large to fit in target type");
        value = value * radix + digit;
    }
    return value;
}

}  // namespace image_formats
