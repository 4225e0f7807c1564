// What a drag from another program carries, read from the formats it
// offers: every local file of the drag, and at most one web address, the
// one most likely to point at an image. Also the process-wide record of
// what is being dragged over the window and what was dropped and not yet
// taken by the shell.
#pragma once

#include "support/drop_format.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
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

// A hover as the frames see it, built once per drag on the thread that read
// the drag: its files each once, in the drag's order, with a set to look
// them up in. Frames share it and never copy or walk thousands of paths.
struct HoveredDrop {
    std::vector<std::string> urls;
    std::vector<std::filesystem::path> paths;   // each once
    std::unordered_set<std::string> path_texts;   // the same paths
    bool contains(std::filesystem::path const& path) const { return path_texts.contains(path.native()); }
};

// Accessors of the process-wide drop state; safe from any thread.
void set_drop_hover(DroppedPayload const& payload);
// What hovers now, none while nothing does; the same object for as long as
// the hover does not change. A frame may hold it as long as it likes: the
// last reference to an ended hover is let go by the calls above, on the
// thread that reads drags, never by a frame.
std::shared_ptr<HoveredDrop const> hovered_drop();
void clear_drop_hover();
// Ends the hover and appends the payload after what is waiting, each path
// once: a path already waiting is not added again.
void append_dropped(DroppedPayload payload);
std::vector<std::string> hovered_drop_urls();
std::vector<std::filesystem::path> hovered_drop_paths();
std::vector<std::string> take_dropped_urls();
std::vector<std::filesystem::path> take_dropped_paths();

}  // namespace jobs
