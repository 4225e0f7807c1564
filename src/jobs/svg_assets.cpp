// SVG documents stay vector sources: stored as they are, measured once, and
// drawn by the toolkit's image loaders from their bytes under a stable URI.
#include "jobs/jobs.h"
#include "support/siphash.h"
#include "support/whole_file.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

// Only the part before ';' counts, trimmed and compared without case, so " Image/SVG+XML ;
// charset=utf-8" matches. Without a ';' the search gives npos and the whole text is used.
bool is_svg_mime(std::string_view mime_type) {
    std::string_view essence = mime_type.substr(0, mime_type.find(';'));
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!essence.empty() && is_space(essence.front())) essence.remove_prefix(1);
    while (!essence.empty() && is_space(essence.back())) essence.remove_suffix(1);
    constexpr std::string_view SVG = "image/svg+xml";
    // The sizes are compared first because std::equal reads as many characters from SVG as the
    // essence has; a longer type would run past the 13 of the constant.
    return essence.size() == SVG.size() && std::equal(essence.begin(), essence.end(), SVG.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

namespace {

Result<std::vector<uint8_t>> read_svg_bytes(support::FileToRead const& file) {
    auto const opened = TRY(support::open_to_read(file));
    return support::read_whole_file(*opened, MAX_IMAGE_FILE_BYTES);
}

}  // namespace

// Opening and reading share one error prefix here, while a parse failure keeps the prefix
// parse_svg_size gives it.
Result<SvgDocument> read_svg_file(support::FileToRead const& file) {
    auto bytes = read_svg_bytes(file);
    if (!bytes) return fail(fmt::format("failed to open SVG: {}", bytes.error()));
    return parse_svg_size(std::move(*bytes));
}

namespace {

// NaN, zero and negative sides become 1, so an image never has an empty side: 0.4 rounds to 0 and
// is raised to 1, and 2.5 gives 3. The upper bound is tested before the cast, since casting a
// double outside the uint32_t range is undefined; infinity ends there too.
uint32_t whole_pixels(double side) {
    if (std::isnan(side)) return 1;
    double const rounded = std::round(side);   // halves away from zero
    if (rounded >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(std::max(rounded, 1.0));
}

struct HandleRelease {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};

// The size as librsvg resolves it: width and height in absolute units when
// the root gives them, else the view box, else the rendered extents.
std::pair<double, double> document_size(RsvgHandle* handle) {
    double width = 0, height = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return { width, height };
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength length_w {}, length_h {};
    RsvgRectangle viewbox {};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &length_w, &has_height, &length_h, &has_viewbox,
                                         &viewbox);
    if (has_viewbox) {
        // Percentages of an unknown viewport scale the view box.
        double w = viewbox.width, h = viewbox.height;
        // librsvg gives percentages as fractions, so width="50%" arrives as 0.5 and a view box 200
        // wide measures 100. A side in another unit, or absent, keeps the view box's length.
        if (has_width && length_w.unit == RSVG_UNIT_PERCENT) w *= length_w.length;
        if (has_height && length_h.unit == RSVG_UNIT_PERCENT) h *= length_h.length;
        return { w, h };
    }
    RsvgRectangle ink {}, logical {};
    // The null id measures the whole document. The offset is added so that the size reaches from
    // the origin to the far edge: x 10 with width 90 gives 100.
    if (rsvg_handle_get_geometry_for_element(handle, nullptr, &ink, &logical, nullptr))
        return { logical.x + logical.width, logical.y + logical.height };
    return { 100.0, 100.0 };
}

}  // namespace

Result<SvgDocument> parse_svg_size(std::vector<uint8_t> bytes) {
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, HandleRelease> handle(
        rsvg_handle_new_from_data(bytes.data(), static_cast<gsize>(bytes.size()), &error));
    if (!handle) {
        // The message is copied before the GError that owns it is freed.
        std::string text = error && error->message ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail(fmt::format("failed to parse SVG: {}", text));
    }
    auto const [width, height] = document_size(handle.get());
    // The bytes are given up only after measuring, and become shared and immutable.
    return SvgDocument { std::make_shared<std::vector<uint8_t> const>(std::move(bytes)), whole_pixels(width),
                         whole_pixels(height) };
}

// The 0xFF after each component keeps "ab/c" and "a/bc" apart; "a//b/./c" hashes like "a/b/c". A
// ".." is hashed as it stands, not resolved.
uint64_t path_hash(std::filesystem::path const& path) {
    // Component by component, so separators and "." components do not change it.
    support::SipHasher13 hasher;
    for (auto const& component : path) {
        std::string const text = component.string();
        if (text.empty() || text == ".") continue;
        hasher.write(text);
        hasher.write_u8(0xFF);
    }
    return hasher.finish();
}

// The URI depends on the path alone, so different bytes under the same path would get the same
// URI.
std::string svg_image_uri(std::filesystem::path const& stored_path) {
    return fmt::format("bytes://asset-svg-{}.svg", path_hash(stored_path));
}
