// An image behind a web address: downloaded with bounded size and time,
// stored unchanged as the original, placed and previewed like a file.
#include "jobs/import_steps.h"
#include "jobs/web_address.h"
#include "jobs/web_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

using namespace import_steps;

namespace {

struct ParsedUrl {
    std::string text;   // as given
    std::string scheme;
    std::string host;
    std::string path;   // percent-escapes kept
};

// Any scheme is accepted here; import_from_address does the check for http and https, so
// remote_image_name can also name an address that could not be downloaded.
Result<ParsedUrl> parse_image_url(std::string const& text) {
    auto address = jobs::parse_web_address(text);
    if (!address) return fail(fmt::format("invalid image URL: {}", address.error()));
    return ParsedUrl { text, std::move(address->scheme), std::move(address->host), std::move(address->path) };
}

// A path that ends in '/' gives an empty segment, which sends stem_for to its host fallback.
std::string_view last_segment(std::string_view path) {
    auto const slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The last dot decides, so "logo.min.SVG" counts, while ".svg" alone is a name without an
// extension. The size test comes first and guards the three index reads.
bool has_svg_extension(std::string_view segment) {
    auto const dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view const extension = segment.substr(dot + 1);
    return extension.size() == 3 && std::tolower(static_cast<unsigned char>(extension[0])) == 's'
        && std::tolower(static_cast<unsigned char>(extension[1])) == 'v'
        && std::tolower(static_cast<unsigned char>(extension[2])) == 'g';
}

// The stem ends at the first dot, not the last: "photo.small.png" gives "photo". A segment that is
// empty or starts with a dot has no stem, so the host is used instead, and "a.b" gives
// "a-b-image". Percent-escapes stay in the name, as in "my%20cat".
std::string stem_for(ParsedUrl const& url) {
    std::string_view const segment = last_segment(url.path);
    std::string_view const stem = segment.substr(0, segment.find('.'));
    if (!stem.empty()) return std::string(stem);
    std::string host = url.host;
    std::replace(host.begin(), host.end(), '.', '-');
    return fmt::format("{}-image", host);
}

Result<ImportResult::Loaded> import_svg_body(Storage const& storage, ImportTarget& target, ParsedUrl const& url,
                                             std::vector<uint8_t> body, ImportClock::time_point start) {
    auto const decode_start = ImportClock::now();
    auto svg = parse_svg_size(std::move(body));
    if (!svg) return fail(std::move(svg).error());
    // Added rather than assigned, because import_from_address has already put the download time
    // here: a 300 ms fetch and a 20 ms parse read as 320 ms.
    if (target.trace) target.trace->decode += since(decode_start);

    // The scale comes before the position, since the footprint to be placed is the image size at
    // that scale.
    float const scale = import_scale(svg->width, svg->height, target.auto_scale, target.import_target_canvas_area);
    auto const centre = TRY(choose_import_position(storage, target.board_id, target.origin, target.preferred_centre,
                                                   target.visible_rect, import_footprint(svg->width, svg->height, scale),
                                                   target.import_gap));
    auto const store_start = ImportClock::now();
    // The body was moved into the parser, so the original is written from the document's own
    // bytes, which are the downloaded ones unchanged.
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
    // The URI is built from the stored original's path, so this has to follow the write. No raster
    // preview is made; the preview size is the document's own.
    loaded.visual.kind = PreviewVisual::Svg { svg_image_uri(original.path()), svg->bytes, svg->width, svg->height };
    return loaded;
}

// The stored extension and MIME type come from the decoder's result, not from the address or the
// server's header; the header is only passed to the decoder. What is stored is the downloaded
// body, not the decoded pixels.
Result<ImportResult::Loaded> import_raster_body(Storage const& storage, ImportTarget& target, ParsedUrl const& url,
                                                jobs::Download const& download, ImportClock::time_point start,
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
    // Created as soon as both the file and the board item exist, and told to keep them only after
    // the preview is made. When make_raster_preview fails, TRY returns before keep() is reached.
    StoredImport stored(storage, original.path(), item.asset.id);
    if (target.trace) target.trace->store = since(store_start);

    auto const preview_start = ImportClock::now();
    // The decoded image is moved away here, so its size, extension and MIME type have to be read
    // above.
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

// The stop token reaches only the download. Once the body has arrived, decoding and storing run to
// their end even if a stop is requested.
Result<ImportResult::Loaded> import_from_address(Storage const& storage, ImportTarget& target, std::string const& text,
                                                 ImportClock::time_point start, WorkerGpuContext* render_state,
                                                 std::stop_token stop) {
    auto const fetch_start = ImportClock::now();
    ParsedUrl const url = TRY(parse_image_url(text));
    // Checked before any network use, so the user gets this text and not a libcurl reason. The
    // scheme is already lower case, so "HTTPS" passes.
    if (url.scheme != "http" && url.scheme != "https") return fail("only http and https image URLs are supported");
    jobs::Download body = TRY(jobs::fetch_image_bytes(text, jobs::FetchLimits {}, stop));
    if (target.trace) target.trace->decode = since(fetch_start);
    // Either sign is enough: an SVG served as text/plain is known by its ".svg" path, and one
    // without an extension by its content type. Only the path is looked at, so a ".svg" inside the
    // query does not count.
    bool const svg = (body.content_type && is_svg_mime(*body.content_type)) || has_svg_extension(last_segment(url.path));
    if (svg) return import_svg_body(storage, target, url, std::move(body.body), start);
    return import_raster_body(storage, target, url, body, start, render_state);
}

}  // namespace

// Downloads nothing, and uses the same stem the import passes on when it writes the original, so
// the two agree.
Result<std::string> remote_image_name(std::string_view url) {
    auto parsed = TRY(parse_image_url(std::string(url)));
    return stem_for(parsed);
}

// A failure does not leave as an error but as a Failed result, which carries the board, the
// placeholder and the address so that the receiver can match it to the request. The start time is
// also the base of the trace's worker time.
ImportResult import_web_address(Storage const& storage, ImportTarget& target, std::string const& url,
                                WorkerGpuContext* render_state, std::stop_token stop) {
    auto const start = ImportClock::now();
    note_queue(target.trace, start);
    auto loaded = import_from_address(storage, target, url, start, render_state, stop);
    if (!loaded)
        return { ImportResult::Failed { target.board_id, target.placeholder_id, std::nullopt, url,
                                        std::move(loaded).error() } };
    return { std::move(*loaded) };
}
