#include "jobs/drop_payload.h"

#include "jobs/web_address.h"
#include "support/ascii.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace jobs {

namespace {

// --- text decoding -----------------------------------------------------------

namespace utf8 = support::utf8;

// 8-bit text up to its first zero byte, invalid sequences replaced.
std::string text_from_utf8_bytes(std::span<uint8_t const> bytes) {
    auto const end = std::find(bytes.begin(), bytes.end(), uint8_t { 0 });
    return utf8::lossy(std::string_view(reinterpret_cast<char const*>(bytes.data()), size_t(end - bytes.begin())));
}

// Little-endian UTF-16 up to its first zero unit (an odd last byte is
// dropped, a byte-order mark skipped), unpaired surrogates replaced.
std::string text_from_utf16le_bytes(std::span<uint8_t const> bytes) {
    std::string out;
    size_t const units = bytes.size() / 2;
    auto const unit = [&](size_t i) { return char32_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    for (size_t i = 0; i < units; ++i) {
        char32_t const u = unit(i);
        if (u == 0) break;
        if (i == 0 && u == 0xFEFF) continue;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            utf8::append(out, utf8::REPLACEMENT_CHARACTER);
        } else {
            utf8::append(out, u);
        }
    }
    return out;
}

// Firefox hands HTML over as UTF-16, other programs as UTF-8.
bool looks_like_utf16le(std::span<uint8_t const> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return true;
    return bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[1] == 0 && bytes[0] != 0;
}

// --- addresses -----------------------------------------------------------------

bool is_wrapping_key(std::string_view raw_key) {
    std::string const key = support::ascii_lower(raw_key);
    return key == "src" || key == "mediaurl" || key == "imageurl" || key == "imgurl";
}

void add_candidate(std::string address, std::vector<std::string>& candidates) {
    if (std::find(candidates.begin(), candidates.end(), address) == candidates.end())
        candidates.push_back(std::move(address));
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
        out.append(text.substr(0, at)).append(to);
        text = text.substr(at + from.size());
    }
    return out.append(text);
}

bool ends_address(char32_t cp) {
    switch (cp) {
    case '"': case '\'': case '(': case ')': case '<': case '>': case '[': case ']': return true;
    default: return utf8::is_white_space(cp);
    }
}


bool is_local_host(std::string_view host, std::string_view local_host) {
    return host.empty() || support::ascii_lower(host) == "localhost"
        || support::ascii_lower(host) == support::ascii_lower(local_host);
}

// --- the process-wide drop state ---------------------------------------------------

using SharedHover = std::shared_ptr<HoveredDrop const>;

struct NativeDropState {
    std::mutex mutex;
    SharedHover hover;
    // Hovers that ended while a frame still held them, kept until the
    // frames have let go.
    std::vector<SharedHover> ended_hovers;
    std::vector<std::string> dropped_urls;
    std::vector<std::filesystem::path> dropped_paths;   // each once
    // The texts of `dropped_paths`; once those are taken, of the last ones
    // taken, until the next drop.
    std::unordered_set<std::string> dropped_path_texts;
};

NativeDropState& drop_state() {
    static NativeDropState state;
    return state;
}

// Ends the current hover, if any, and gives back the ended hovers no frame
// holds any more, to be freed by the caller once the lock is let go. Freeing
// thousands of paths is the drop thread's work: a frame that lets go of a
// hover never holds its last reference. Called under the lock.
std::vector<SharedHover> end_hover(NativeDropState& state) {
    if (state.hover) state.ended_hovers.push_back(std::exchange(state.hover, nullptr));
    std::vector<SharedHover> unused;
    for (auto it = state.ended_hovers.begin(); it != state.ended_hovers.end();) {
        // Only this list hands the hover out no more: a count of one stays one.
        if (it->use_count() == 1) {
            unused.push_back(std::move(*it));
            it = state.ended_hovers.erase(it);
        } else {
            ++it;
        }
    }
    return unused;
}

}  // namespace

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list, std::string_view local_host) {
    std::vector<std::filesystem::path> paths;
    while (!list.empty()) {
        size_t const newline = list.find('\n');
        std::string_view line = list.substr(0, newline);
        list = newline == std::string_view::npos ? std::string_view {} : list.substr(newline + 1);
        line = utf8::trim_white_space(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.size() < 7 || support::ascii_lower(line.substr(0, 7)) != "file://") continue;
        std::string_view const rest = line.substr(7);
        size_t const slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        if (!is_local_host(rest.substr(0, slash), local_host)) continue;
        std::string_view path = rest.substr(slash);
        path = path.substr(0, path.find_first_of("?#"));
        std::string decoded = percent_decode(path);
        if (decoded.find('\0') != std::string::npos) continue;
        paths.emplace_back(std::move(decoded));
    }
    return paths;
}

void extract_urls_from_text(std::string_view text, std::vector<std::string>& candidates) {
    while (true) {
        size_t const http = text.find("http://");
        size_t const https = text.find("https://");
        size_t const start = std::min(http, https);
        if (start == std::string_view::npos) return;
        size_t end = start;
        while (end < text.size()) {
            utf8::Decoded const character = utf8::decode(text, end);
            if (ends_address(character.code_point)) break;
            end += character.length;
        }
        collect_urls_from_link(text.substr(start, end - start), candidates);
        text = text.substr(end);
    }
}

void collect_urls_from_link(std::string_view link, std::vector<std::string>& candidates) {
    // Addresses wrapped in parameters are unwrapped without recursion and
    // no deeper than MAX_UNWRAP_DEPTH: a crafted address may nest itself
    // thousands of times. Each address is added after those it wraps.
    struct Pending {
        WebAddress address;
        std::vector<std::string> wrapped;   // decoded values still to visit
        size_t next { 0 };
    };
    auto const open = [](std::string_view text, int depth) -> std::optional<Pending> {
        auto address = parse_web_address(replace_all(text, "&amp;", "&"));
        if (!address || !address->is_http()) return std::nullopt;
        Pending pending { std::move(*address), {}, 0 };
        if (depth < MAX_UNWRAP_DEPTH)
            for (auto& [key, value] : query_pairs(pending.address.query))
                if (is_wrapping_key(key)) pending.wrapped.push_back(std::move(value));
        return pending;
    };
    std::vector<Pending> stack;
    if (auto first = open(link, 0)) stack.push_back(std::move(*first));
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next < top.wrapped.size()) {
            std::string const value = std::move(top.wrapped[top.next++]);
            if (auto inner = open(value, int(stack.size()))) stack.push_back(std::move(*inner));
            continue;
        }
        add_candidate(std::move(top.address.serialised), candidates);
        stack.pop_back();
    }
}

int32_t score_image_url(std::string_view address_text) {
    auto const address = parse_web_address(address_text);
    if (!address) return 0;
    std::string const path = support::ascii_lower(address->path);
    size_t const dot = path.rfind('.');
    std::string_view const extension = dot == std::string::npos ? std::string_view(path)
                                                                : std::string_view(path).substr(dot + 1);
    static constexpr std::array<std::string_view, 9> image_extensions { "jpg",  "png",  "gif",  "bmp", "tif",
                                                                        "jpeg", "webp", "avif", "tiff" };
    int32_t score = std::find(image_extensions.begin(), image_extensions.end(), extension) != image_extensions.end()
        ? 100
        : 0;
    auto const pairs = query_pairs(address->query);
    if (std::any_of(pairs.begin(), pairs.end(), [](auto const& pair) { return is_wrapping_key(pair.first); }))
        score -= 25;
    // Result pages of the two big web search engines wrap the image they show.
    if (address->host.find("google.") != std::string::npos || address->host.find("bing.") != std::string::npos)
        score -= 10;
    return score;
}

std::vector<std::string> pick_best_image_url(std::vector<std::string> candidates) {
    if (candidates.empty()) return {};
    size_t best = 0;
    int32_t best_score = score_image_url(candidates[0]);
    for (size_t i = 1; i < candidates.size(); ++i) {
        int32_t const score = score_image_url(candidates[i]);
        if (score >= best_score) {
            best = i;
            best_score = score;
        }
    }
    return { std::move(candidates[best]) };
}

DroppedPayload read_drop_payload(std::span<DropFormat const> formats, std::string_view local_host) {
    auto const find = [&](std::string_view type) -> DropFormat const* {
        for (auto const& format : formats)
            if (format.type == type) return &format;
        return nullptr;
    };
    DroppedPayload payload;
    std::vector<std::string> texts;
    auto const keep = [&](std::string text) {
        std::string_view const trimmed = utf8::trim_white_space(text);
        if (!trimmed.empty()) texts.emplace_back(trimmed);
    };

    // The first plain text a program offers; they all hold the same words.
    for (std::string_view type : { "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING" }) {
        if (auto const* format = find(type)) {
            keep(text_from_utf8_bytes(format->bytes));
            break;
        }
    }
    if (auto const* format = find("text/x-moz-url")) keep(text_from_utf16le_bytes(format->bytes));
    if (auto const* format = find("text/uri-list")) {
        std::string const list = text_from_utf8_bytes(format->bytes);
        payload.paths = paths_from_uri_list(list, local_host);
        keep(list);
    }
    if (auto const* format = find("text/html")) {
        keep(looks_like_utf16le(format->bytes) ? text_from_utf16le_bytes(format->bytes)
                                               : text_from_utf8_bytes(format->bytes));
    }

    std::vector<std::string> candidates;
    for (auto const& text : texts) extract_urls_from_text(text, candidates);
    payload.urls = pick_best_image_url(std::move(candidates));
    return payload;
}

void set_drop_hover(DroppedPayload const& payload) {
    // Built before the lock is taken: a drag of thousands of files must not
    // hold up a frame that looks at the hover meanwhile.
    auto hover = std::make_shared<HoveredDrop>();
    hover->urls = payload.urls;
    hover->paths.reserve(payload.paths.size());
    hover->path_texts.reserve(payload.paths.size());
    for (auto const& path : payload.paths)
        if (hover->path_texts.insert(path.native()).second) hover->paths.push_back(path);
    std::vector<SharedHover> unused;   // freed after the lock is let go
    auto& state = drop_state();
    std::lock_guard lock(state.mutex);
    unused = end_hover(state);
    state.hover = std::move(hover);
}

void clear_drop_hover() {
    std::vector<SharedHover> unused;
    auto& state = drop_state();
    std::lock_guard lock(state.mutex);
    unused = end_hover(state);
}

void append_dropped(DroppedPayload payload) {
    // Each path once, sorted out here rather than by a frame, and before the
    // lock is taken: a frame may be waiting on it.
    std::unordered_set<std::string> texts;
    texts.reserve(payload.paths.size());
    std::vector<std::filesystem::path> paths;
    paths.reserve(payload.paths.size());
    for (auto& path : payload.paths)
        if (texts.insert(path.native()).second) paths.push_back(std::move(path));
    // Freed after the lock is let go.
    std::vector<SharedHover> unused;
    std::unordered_set<std::string> taken_texts;
    auto& state = drop_state();
    std::lock_guard lock(state.mutex);
    unused = end_hover(state);
    state.dropped_urls.insert(state.dropped_urls.end(), std::make_move_iterator(payload.urls.begin()),
                              std::make_move_iterator(payload.urls.end()));
    if (state.dropped_paths.empty()) {
        taken_texts = std::exchange(state.dropped_path_texts, std::move(texts));
        state.dropped_paths = std::move(paths);
        return;
    }
    // A second drop before a frame took the first: rare, and small as a rule.
    for (auto& path : paths)
        if (state.dropped_path_texts.insert(path.native()).second) state.dropped_paths.push_back(std::move(path));
}

std::shared_ptr<HoveredDrop const> hovered_drop() {
    auto& state = drop_state();
    std::lock_guard lock(state.mutex);
    return state.hover;
}

std::vector<std::string> hovered_drop_urls() {
    auto const hover = hovered_drop();
    return hover ? hover->urls : std::vector<std::string> {};
}

std::vector<std::filesystem::path> hovered_drop_paths() {
    auto const hover = hovered_drop();
    return hover ? hover->paths : std::vector<std::filesystem::path> {};
}

std::vector<std::string> take_dropped_urls() {
    auto& state = drop_state();
    std::lock_guard lock(state.mutex);
    return std::exchange(state.dropped_urls, {});
}

std::vector<std::filesystem::path> take_dropped_paths() {
    auto& state = drop_state();
    std::lock_guard lock(state.mutex);
    return std::exchange(state.dropped_paths, {});
}

}  // namespace jobs
