// What a drag from another program carries, read from the formats it
// offers: every local file of the drag, and at most one web address, the
// one most likely to point at an image. Also the process-wide record of
// what is being dragged over the window and what was dropped and not yet
// taken by the shell.
#pragma once

#include "support/drop_format.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jobs {

struct DroppedPayload {
    std::vector<std::string> urls;              // zero or one address
    std::vector<std::filesystem::path> paths;   // in the drag's order
};

// The formats read, in this order: the plain texts ("UTF8_STRING",
// "text/plain;charset=utf-8", "text/plain", "STRING"), "text/x-moz-url"
// (UTF-16), "text/uri-list" (its files become paths, its other entries
// texts) and "text/html". `local_host` is this machine's host name: file
// addresses naming it (or no host, or "localhost") are local files.
DroppedPayload read_drop_payload(std::span<DropFormat const> formats, std::string_view local_host);

// The local file paths of a text/uri-list, in order; comments, CRLF line
// ends, other schemes and other hosts' files are skipped.
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list, std::string_view local_host);

// Appends every http(s) address cut out of `text` to `candidates`.
void extract_urls_from_text(std::string_view text, std::vector<std::string>& candidates);
// Appends the addresses wrapped in `link`'s src/mediaurl/imageurl/imgurl
// parameters (innermost first, at most `MAX_UNWRAP_DEPTH` levels deep),
// then `link` itself, each once, in serialised form.
void collect_urls_from_link(std::string_view link, std::vector<std::string>& candidates);
inline constexpr int MAX_UNWRAP_DEPTH = 8;

int32_t score_image_url(std::string_view address);
// The last of the candidates with the highest score; empty when none.
std::vector<std::string> pick_best_image_url(std::vector<std::string> candidates);

// Accessors of the process-wide drop state; safe from any thread.
void set_drop_hover(DroppedPayload const& payload);
void clear_drop_hover();
// Empties the hover lists and appends the payload after what is waiting.
void append_dropped(DroppedPayload const& payload);
std::vector<std::string> hovered_drop_urls();
std::vector<std::filesystem::path> hovered_drop_paths();
std::vector<std::string> take_dropped_urls();
std::vector<std::filesystem::path> take_dropped_paths();

}  // namespace jobs
