// An image behind a web address: downloaded with bounded size and time,
// stored unchanged as the original, placed and previewed like a file.
#include "jobs/import_steps.h"
#include "jobs/web_address.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

using namespace import_steps;

namespace {

constexpr uint64_t DOWNLOAD_LIMIT = 67'108'864;   // 64 MiB
constexpr long CONNECT_TIMEOUT_MS = 10'000;
constexpr long TOTAL_TIMEOUT_MS = 45'000;
constexpr long MAX_REDIRECTS = 10;

struct ParsedUrl {
    std::string text;   // as given
    std::string scheme;
    std::string host;
    std::string path;   // percent-escapes kept
};

Result<ParsedUrl> parse_image_url(std::string const& text) {
    auto address = jobs::parse_web_address(text);
    if (!address) return fail(fmt::format("invalid image URL: {}", address.error()));
    return ParsedUrl { text, std::move(address->scheme), std::move(address->host), std::move(address->path) };
}

std::string_view last_segment(std::string_view path) {
    auto const slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool has_svg_extension(std::string_view segment) {
    auto const dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view const extension = segment.substr(dot + 1);
    return extension.size() == 3 && std::tolower(static_cast<unsigned char>(extension[0])) == 's'
        && std::tolower(static_cast<unsigned char>(extension[1])) == 'v'
        && std::tolower(static_cast<unsigned char>(extension[2])) == 'g';
}

std::string stem_for(ParsedUrl const& url) {
    std::string_view const segment = last_segment(url.path);
    std::string_view const stem = segment.substr(0, segment.find('.'));
    if (!stem.empty()) return std::string(stem);
    std::string host = url.host;
    std::replace(host.begin(), host.end(), '.', '-');
    return fmt::format("{}-image", host);
}

// --- download ---

struct Download {
    std::vector<uint8_t> body;
    std::optional<std::string> content_type;
};

struct Transfer {
    std::vector<uint8_t> body;
    bool declared_too_large { false };
    curl_off_t declared_length { -1 };
    bool exceeded { false };
    CURL* curl { nullptr };
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t const length = size * count;
    std::string_view const line(data, length);
    // The blank line ends a response's headers: a final response that
    // announces too much is refused before its body is read.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        bool const redirect = status >= 300 && status < 400;
        curl_off_t declared = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (!redirect && status < 400 && declared > curl_off_t(DOWNLOAD_LIMIT)) {
            transfer->declared_too_large = true;
            transfer->declared_length = declared;
            return 0;
        }
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t const length = size * count;
    if (transfer->body.size() + length > DOWNLOAD_LIMIT) {
        transfer->exceeded = true;
        return 0;
    }
    transfer->body.insert(transfer->body.end(), data, data + length);
    return length;
}

bool visible_header_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

Result<Download> download(std::string const& url) {
    static std::once_flag curl_started;
    std::call_once(curl_started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("failed to build HTTP client: curl_easy_init failed");
    Transfer transfer;
    transfer.curl = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    bool const configured = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, TOTAL_TIMEOUT_MS) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_USERAGENT, "quorvel") == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!configured) return fail("failed to build HTTP client: unsupported client option");

    CURLcode const code = curl_easy_perform(c);
    if (transfer.declared_too_large)
        return fail(fmt::format("remote image is too large ({} bytes > {} byte limit)", transfer.declared_length,
                                DOWNLOAD_LIMIT));
    if (transfer.exceeded) return fail(fmt::format("remote image exceeded the {} byte download limit", DOWNLOAD_LIMIT));
    if (code != CURLE_OK) {
        std::string const reason = error_text[0] ? error_text : curl_easy_strerror(code);
        // A failure after the first body byte is a read error; before it, a download error.
        if (!transfer.body.empty() && code != CURLE_HTTP_RETURNED_ERROR)
            return fail(fmt::format("failed to read downloaded image: {}", reason));
        return fail(fmt::format("failed to download image: {}", reason));
    }
    Download result { std::move(transfer.body), std::nullopt };
    char* content_type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type
        && visible_header_text(content_type))
        result.content_type = std::string(content_type);
    return result;
}

Result<ImportResult::Loaded> import_svg_body(Storage const& storage, ImportTarget& target, ParsedUrl const& url,
                                             std::vector<uint8_t> body, ImportClock::time_point start) {
    auto const decode_start = ImportClock::now();
    auto svg = parse_svg_size(std::move(body));
    if (!svg) return fail(std::move(svg).error());
    if (target.trace) target.trace->decode += since(decode_start);

    float const scale = import_scale(svg->width, svg->height, target.auto_scale, target.import_target_canvas_area);
    auto const centre = TRY(choose_import_position(storage, target.board_id, target.origin, target.preferred_centre,
                                                   target.visible_rect, import_footprint(svg->width, svg->height, scale),
                                                   target.import_gap));
    auto const store_start = ImportClock::now();
    auto original = TRY(storage.write_original_bytes(stem_for(url), "svg", *svg->bytes));
    auto item = TRY(storage.import_to_board(target.board_id, original, "image/svg+xml", svg->width, svg->height,
                                            centre.x, centre.y, scale));
    if (target.trace) {
        target.trace->store = since(store_start);
        target.trace->worker = since(start);
    }
    auto loaded = new_import_result(target, std::move(item), ImportSourceKind::Url);
    loaded.preview_width = svg->width;
    loaded.preview_height = svg->height;
    loaded.visual.kind = PreviewVisual::Svg { svg_image_uri(original.path()), svg->bytes, svg->width, svg->height };
    return loaded;
}

Result<ImportResult::Loaded> import_raster_body(Storage const& storage, ImportTarget& target, ParsedUrl const& url,
                                                Download const& download, ImportClock::time_point start,
                                                WorkerGpuContext* render_state) {
    auto const decode_start = ImportClock::now();
    auto decoded = TRY(decode_image_bytes(download.body, url.text,
                                          download.content_type ? std::optional<std::string_view>(*download.content_type)
                                                                : std::nullopt,
                                          std::nullopt));
    if (target.trace) target.trace->decode += since(decode_start);

    float const scale = import_scale(decoded.width, decoded.height, target.auto_scale, target.import_target_canvas_area);
    auto const centre = TRY(choose_import_position(storage, target.board_id, target.origin, target.preferred_centre,
                                                   target.visible_rect,
                                                   import_footprint(decoded.width, decoded.height, scale),
                                                   target.import_gap));
    auto const store_start = ImportClock::now();
    auto original = TRY(storage.write_original_bytes(stem_for(url), decoded.extension, download.body));
    auto item = TRY(storage.import_to_board(target.board_id, original, decoded.mime_type, decoded.width,
                                            decoded.height, centre.x, centre.y, scale));
    StoredImport stored(storage, original.path(), item.asset.id);
    if (target.trace) target.trace->store = since(store_start);

    auto const preview_start = ImportClock::now();
    auto preview = TRY(make_raster_preview(storage, item.asset.id, std::move(decoded), target, render_state));
    stored.keep();
    if (target.trace) {
        target.trace->preview = since(preview_start);
        target.trace->worker = since(start);
    }
    auto loaded = new_import_result(target, std::move(item), ImportSourceKind::Url);
    attach_raster_preview(loaded, std::move(preview));
    return loaded;
}

Result<ImportResult::Loaded> import_from_address(Storage const& storage, ImportTarget& target, std::string const& text,
                                                 ImportClock::time_point start, WorkerGpuContext* render_state) {
    auto const fetch_start = ImportClock::now();
    ParsedUrl const url = TRY(parse_image_url(text));
    if (url.scheme != "http" && url.scheme != "https") return fail("only http and https image URLs are supported");
    Download body = TRY(download(text));
    if (target.trace) target.trace->decode = since(fetch_start);
    bool const svg = (body.content_type && is_svg_mime(*body.content_type)) || has_svg_extension(last_segment(url.path));
    if (svg) return import_svg_body(storage, target, url, std::move(body.body), start);
    return import_raster_body(storage, target, url, body, start, render_state);
}

}  // namespace

Result<std::string> remote_image_name(std::string_view url) {
    auto parsed = TRY(parse_image_url(std::string(url)));
    return stem_for(parsed);
}

ImportResult import_web_address(Storage const& storage, ImportTarget& target, std::string const& url,
                                WorkerGpuContext* render_state) {
    auto const start = ImportClock::now();
    note_queue(target.trace, start);
    auto loaded = import_from_address(storage, target, url, start, render_state);
    if (!loaded)
        return { ImportResult::Failed { target.board_id, target.placeholder_id, std::nullopt, url,
                                        std::move(loaded).error() } };
    return { std::move(*loaded) };
}
