/*
 * Splits an address into its parts with libcurl's URL parser and takes query strings apart. The
 * path and query leave parse_web_address with their escapes intact, and query_pairs cuts at '&'
 * and '=' before it calls percent_decode on each side. Decoding first would turn %26 and %3D into
 * separators and move the cuts.
 */
#include "jobs/web_address.h"

#include "support/ascii.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace jobs {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    // libcurl allocates the text, so it is copied and then released with curl_free. An absent part
    // gives nullopt, which lets the caller choose the default.
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<WebAddress> parse_web_address(std::string_view text) {
    UrlHandle url { curl_url() };
    if (!url) return fail("out of memory");
    std::string const owned(text);
    // Any scheme parses, so that callers can name the problem.
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return fail(curl_url_strerror(code));

    WebAddress address;
    address.scheme = support::ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
    address.host = support::ascii_lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
    // The lowered host goes back into the handle before the whole URL is read below, so that the
    // serialised text carries it too.
    if (!address.host.empty()) {
        curl_url_set(url.get(), CURLUPART_HOST, address.host.c_str(), 0);
    }
    address.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
    address.query = url_part(url.get(), CURLUPART_QUERY).value_or("");
    address.serialised = url_part(url.get(), CURLUPART_URL).value_or(owned);
    return address;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        // Both digits must lie inside the text, so a trailing "%4" is copied as it is. Decoded
        // output is not scanned again: "%2541" becomes "%41", not "A".
        if (c == '%' && i + 2 < text.size()) {
            int const high = hex_value(text[i + 1]);
            int const low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_space && c == '+' ? ' ' : c);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        size_t const amp = query.find('&');
        std::string_view const pair = query.substr(0, amp);
        // The query advances before the empty pair is skipped; otherwise "a=1&&b" would loop for
        // ever at the second '&'. It yields (a, 1) and (b, empty).
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first '=' splits, so "a=b=c" has the value "b=c".
        size_t const eq = pair.find('=');
        std::string_view const key = pair.substr(0, eq);
        std::string_view const value = eq == std::string_view::npos ? std::string_view {} : pair.substr(eq + 1);
        pairs.emplace_back(percent_decode(key, true), percent_decode(value, true));
    }
    return pairs;
}

}  // namespace jobs
