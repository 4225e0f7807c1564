// What comes in through the clipboard and drag and drop: copy of board
// items, paste of board items, web addresses and clipboard images, the
// cards that show where hovering files would land, and dropped files and
// addresses turned into import requests.
#include "app/app.h"
#include "app/sidebar.h"

#include "canvas/canvas.h"
#include "jobs/jobs.h"
#include "support/regular_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <set>
#include <unordered_set>
#include <unistd.h>

namespace app {

namespace {

// How long a close waits for the clipboard to answer the pastes pressed
// before it: an owner that answers slowly or never is given up after this,
// well within the bound of the whole close.
constexpr auto CLOSE_CLIPBOARD_WAIT = std::chrono::seconds(3);

// Items in arrival order, each address and each path once.
class DropList {
public:
    void add_text(std::string const& text) { add(drop_item_of_text(text)); }
    bool add(DropItem item) {
        if (!seen_.first_sight(item)) return false;
        items_.push_back(std::move(item));
        return true;
    }
    std::vector<DropItem> const& items() const { return items_; }

    // A path or address the toolkit gave as text.
    static DropItem drop_item_of_text(std::string const& text) {
        if (auto url = parse_image_url(text)) return std::move(*url);
        return std::filesystem::path(text);
    }

private:
    std::vector<DropItem> items_;
    SeenDropItems seen_;
};

}  // namespace

bool SeenDropItems::first_sight(DropItem const& item) {
    if (auto const* url = std::get_if<std::string>(&item)) return urls_.insert(*url).second;
    return paths_.insert(std::get<std::filesystem::path>(item).native()).second;
}

void SeenDropItems::clear() {
    urls_.clear();
    paths_.clear();
}

HoverItems hover_items(std::span<std::string const> toolkit_paths, jobs::HoveredDrop const* native,
                       std::size_t max_shown) {
    DropList list;
    for (auto const& path : toolkit_paths) list.add_text(path);
    std::size_t count = list.items().size();
    if (native) {
        // The drop target's files come each once already: those the toolkit
        // gave too are found in its set, the rest counted without a look.
        std::size_t const also_from_toolkit = std::count_if(list.items().begin(), list.items().end(), [&](auto const& item) {
            auto const* path = std::get_if<std::filesystem::path>(&item);
            return path && native->contains(*path);
        });
        count += native->paths.size() - also_from_toolkit;
        for (auto const& path : native->paths) {
            if (list.items().size() >= max_shown) break;
            list.add(path);
        }
        for (auto const& url : native->urls) count += list.add(url);
    }
    std::size_t const shown = std::min(list.items().size(), max_shown);
    return { std::vector<DropItem>(list.items().begin(), list.items().begin() + long(shown)), count - shown };
}

// ---------------------------------------------------------------------------
// Shared helpers of the import paths

BoardPoint App::screen_to_board(ContentRect const& content, ImVec2 point) const {
    float const centre_x = (content.min.x + content.max.x) * 0.5f;
    float const centre_y = (content.min.y + content.max.y) * 0.5f;
    return { (point.x - centre_x - canvas_document.pan.x) / canvas_document.zoom,
             (point.y - centre_y - canvas_document.pan.y) / canvas_document.zoom };
}

BoardPoint App::intake_target(ContentRect const& content) const {
    ContentRect const visible = visible_rect(content);
    ImVec2 const pointer = ImGui::GetIO().MousePos;
    bool const inside = ImGui::IsMousePosValid(&pointer) && pointer.x >= visible.min.x && pointer.x <= visible.max.x
        && pointer.y >= visible.min.y && pointer.y <= visible.max.y;
    ImVec2 const target = inside ? pointer
                                 : ImVec2((visible.min.x + visible.max.x) * 0.5f, (visible.min.y + visible.max.y) * 0.5f);
    return screen_to_board(content, target);
}

BoardRect App::visible_board_rect(ContentRect const& content) const {
    ContentRect const visible = visible_rect(content);
    BoardPoint const a = screen_to_board(content, visible.min);
    BoardPoint const b = screen_to_board(content, visible.max);
    return { std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y) };
}

ImportTarget App::import_target(ContentRect const& content, PendingImportTicket const& ticket, BoardPoint target) const {
    ImportTarget out;
    if (perf_started_at) out.trace = ImportTrace::starting_now();
    out.board_id = ticket.board_id;
    out.placeholder_id = ticket.key;
    out.origin = target;
    out.visible_rect = visible_board_rect(content);
    out.max_texture_side = max_texture_side;
    out.preferred_centre = ticket.placeholder_center;
    out.canvas_image_max_side = workspace_settings.canvas_image_max_side;
    out.import_target_canvas_area = workspace_settings.import_target_canvas_area;
    out.import_gap = workspace_settings.import_gap;
    out.auto_scale = true;
    return out;
}

Result<std::vector<BoardLayoutItem>> App::occupied_rects() const {
    std::vector<BoardLayoutItem> rects;
    if (storage) rects = TRY(storage->load_board_layout(active_board_id));
    for (auto const& card : canvas_document.import_placeholders)
        rects.push_back({ -card.key, card.x, card.y, card.width, card.height });
    return rects;
}

Result<std::vector<BoardLayoutItem>> App::occupied_rects(int64_t board_id) const {
    if (board_id == active_board_id) return occupied_rects();
    std::vector<BoardLayoutItem> rects;
    if (storage) rects = TRY(storage->load_board_layout(board_id));
    if (auto const pending = pending_imports.by_board.find(board_id); pending != pending_imports.by_board.end())
        for (auto const& card : pending->second)
            rects.push_back({ -int64_t(card.key), card.center_x, card.center_y, card.width, card.height });
    return rects;
}

void App::remember_drop_board_items(std::span<BoardLayoutItem const> occupied) {
    std::vector<BoardLayoutItem> stored;
    // Import cards have negative ids; they are taken from the document.
    std::copy_if(occupied.begin(), occupied.end(), std::back_inserter(stored),
                 [](BoardLayoutItem const& item) { return item.item_id >= 0; });
    drop_board_items = { active_board_id, std::move(stored) };
}

std::vector<BoardLayoutItem> App::drop_card_obstacles() const {
    std::vector<BoardLayoutItem> rects;
    if (drop_board_items && drop_board_items->first == active_board_id) rects = drop_board_items->second;
    // Placed since the drop was read, by imports among others; an item in
    // both lists is in the way once as much as twice.
    for (auto const& placement : canvas_document.placements) {
        auto const& item = placement.record.item;
        rects.push_back({ item.id, item.x, item.y, float(placement.record.asset.width) * item.scale,
                          float(placement.record.asset.height) * item.scale });
    }
    for (auto const& card : canvas_document.import_placeholders)
        rects.push_back({ -card.key, card.x, card.y, card.width, card.height });
    return rects;
}

void App::forget_pending_import(int64_t board_id, uint64_t key) {
    pending_imports.remove(board_id, key);
    if (board_id == active_board_id) forget_card(int64_t(key));
}

PendingImportTicket App::start_pending_import(std::vector<BoardLayoutItem>& occupied, std::string label,
                                                             std::optional<ImageSize> size, BoardPoint target) {
    return start_pending_import(active_board_id, occupied, std::move(label), size, target);
}

PendingImportTicket App::start_pending_import(int64_t board_id, std::vector<BoardLayoutItem>& occupied,
                                              std::string label, std::optional<ImageSize> size, BoardPoint target) {
    PendingImportTicket ticket = pending_imports.add(occupied, board_id, std::move(label), size, target,
                                                     workspace_settings.import_target_canvas_area,
                                                     workspace_settings.import_gap, drop_snap_radius(canvas_document.zoom));
    // Another board shows its card when it is opened again.
    if (ticket.placeholder && board_id == active_board_id) {
        auto const& card = *ticket.placeholder;
        canvas_document.upsert_import_placeholder(card.key, card.x, card.y, card.width, card.height, card.label);
    }
    return ticket;
}

bool App::submit_import(ImportRequest request, PendingImportTicket const& ticket, std::string queued_text) {
    if (auto submitted = import_workers->submit(std::move(request)); !submitted) {
        forget_pending_import(ticket.board_id, ticket.key);
        report_failure(submitted.error());
        return false;
    }
    status = std::move(queued_text);
    return true;
}

// ---------------------------------------------------------------------------
// Paste

bool App::paste_board_items(std::string_view text, PastePlace place) {
    auto const payload = board_payload(text);
    if (!payload) return false;
    // Pasted items are written to the open board and its document; one
    // pressed on a board that was left before its text came has no board to
    // land on, and the open one is not where it was pasted.
    if (place.board_id != active_board_id) {
        report_failure("Paste not placed: another board was opened before the clipboard was read");
        return true;
    }
    BoardEditContext context = board_edit_context();
    auto pasted = context.paste_clipboard_selection(*payload, place.point.x, place.point.y);
    if (!pasted) {
        report_unstored_edit(place.board_id, payload->items.size() + payload->annotations.size(), pasted.error());
        return true;
    }
    status = pasted->text;
    if (pasted->reload_board) load_active_board();
    return true;
}

BoardEditContext App::board_edit_context() {
    // Without a texture to share (a paste onto another board), a pasted
    // placement is stored and shown by the reload the answer asks for; the
    // workers load its preview then.
    return BoardEditContext { session_snapshot(),  canvas_document, last_saved_session, storage,
                              paste_visible_box(), workspace_settings.import_gap, import_workers.has_value() };
}

BoardRect App::paste_visible_box() const {
    // A fixed 960 × 640 box around the canvas centre; the open sidebar
    // covers its left 268 points.
    float const x0 = sidebar_open ? -480.0f + sidebar::PANEL_WIDTH : -480.0f;
    auto const map = [&](float x, float y) {
        return BoardPoint { (x - canvas_document.pan.x) / canvas_document.zoom,
                            (y - canvas_document.pan.y) / canvas_document.zoom };
    };
    BoardPoint const a = map(x0, -320.0f);
    BoardPoint const b = map(480.0f, 320.0f);
    return { std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y) };
}

bool App::paste_text_as_import(ContentRect const& canvas, std::string_view text, PastePlace place) {
    if (!import_workers) return false;
    auto const url = parse_image_url(text);
    if (!url) return false;
    auto occupied = occupied_rects(place.board_id);
    if (!occupied) {
        report_failure(occupied.error());
        return true;
    }
    auto const ticket = start_pending_import(place.board_id, *occupied, url_display_name(*url),
                                              ImageSize { DEFAULT_IMPORT_WIDTH, DEFAULT_IMPORT_HEIGHT }, place.point);
    submit_import({ ImportRequest::Url { import_target(canvas, ticket, place.point), *url } }, ticket,
                  fmt::format("Queued URL import: {}", *url));
    return true;
}

void App::paste_clipboard_image(PastePlace place, hobrel::Frame& frame) {
    if (!import_workers) return;
    clipboard_image_targets.push_back(place);
    frame.clipboard.request_image([repaint = frame.repaint] { repaint.request_repaint(); });
}

void App::place_clipboard_image(ContentRect const& canvas, Result<hobrel::ColorImage> image) {
    std::deque<PastePlace> places = std::exchange(clipboard_image_targets, {});
    if (places.empty()) places.push_back({ active_board_id, intake_target(canvas) });
    if (!import_workers) return;
    if (!image) {
        report_failure(fmt::format("Clipboard does not contain an image: {}", image.error()));
        return;
    }
    // The cards of quick pastes avoid each other.
    std::map<int64_t, std::vector<BoardLayoutItem>> occupied_by_board;
    for (size_t i = 0; i < places.size(); ++i) {
        PastePlace const& place = places[i];
        auto occupied = occupied_by_board.find(place.board_id);
        if (occupied == occupied_by_board.end()) {
            auto rects = occupied_rects(place.board_id);
            if (!rects) {
                report_failure(rects.error());
                return;
            }
            occupied = occupied_by_board.emplace(place.board_id, std::move(*rects)).first;
        }
        auto const ticket = start_pending_import(place.board_id, occupied->second, "Clipboard",
                                                  ImageSize { image->width, image->height }, place.point);
        bool const last = i + 1 == places.size();
        ImportRequest::ClipboardImage request { import_target(canvas, ticket, place.point),
                                                last ? std::move(image->rgba) : image->rgba, image->width,
                                                image->height };
        if (!submit_import({ std::move(request) }, ticket, "Queued clipboard image")) return;
    }
}

void App::take_pastes_pressed_before_close() {
    if (!system_clipboard || !import_workers || !last_canvas_rects) return;
    if (paste_presses.empty() && clipboard_image_targets.empty()) return;
    ScreenRect const& rect = last_canvas_rects->first;
    ContentRect const canvas { ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y) };
    auto const deadline = std::chrono::steady_clock::now() + CLOSE_CLIPBOARD_WAIT;
    // A read stopped at the deadline gives no text: its pastes look for an
    // image, which the same silent owner is not asked for.
    bool const answered = system_clipboard->finish_reads(deadline);
    if (!paste_presses.empty()) {
        // A text taken for a frame that never came is read as none.
        auto const text = system_clipboard->take_text();
        std::string const pasted = text && *text ? **text : std::string();
        for (auto const& place : std::exchange(paste_presses, {})) {
            if (!place || paste_board_items(pasted, *place)) continue;
            // An address would be a download, which a closing program does not start.
            if (auto address = parse_image_url(pasted)) {
                close_unfetched_addresses.push_back(std::move(*address));
                continue;
            }
            clipboard_image_targets.push_back(*place);
        }
    }
    if (clipboard_image_targets.empty()) return;
    auto image = system_clipboard->take_image();
    if (!image && answered) {
        system_clipboard->request_image({});
        system_clipboard->finish_reads(deadline);
        image = system_clipboard->take_image();
    }
    if (image) {
        place_clipboard_image(canvas, std::move(*image));
        return;
    }
    size_t const lost = std::exchange(clipboard_image_targets, {}).size();
    close_left_work_unstored = true;
    std::fprintf(stderr, "failed to store %zu paste%s pressed before the close: the clipboard read did not end within %lld s\n",
                 lost, lost == 1 ? "" : "s", static_cast<long long>(CLOSE_CLIPBOARD_WAIT.count()));
}

// ---------------------------------------------------------------------------
// The frame's intake steps

void App::copy_selection(hobrel::PlatformOutput& output) {
    if (canvas_document.selected_placements.empty() && canvas_document.selected_annotations.empty()) return;
    auto copied = canvas_document.serialize_clipboard_selection();
    if (!copied) return;
    if (!*copied) {
        report_failure(copied->error());
        return;
    }
    status = fmt::format("Copied {} {}", (*copied)->count, (*copied)->count == 1 ? "item" : "items");
    output.commands.push_back(hobrel::CopyTextCommand { std::move((*copied)->text) });
}

void App::paste_at(ContentRect const& canvas, std::optional<std::string_view> text, PastePlace place,
                   hobrel::Frame& frame) {
    if (text && (paste_board_items(*text, place) || paste_text_as_import(canvas, *text, place))) return;
    paste_clipboard_image(place, frame);
}

PastePlace App::paste_place(ContentRect const& content) {
    auto const menu = std::exchange(menu_paste_target, std::nullopt);
    return { active_board_id, menu ? *menu : intake_target(content) };
}

void App::take_intake(hobrel::Frame& frame, ContentRect const& content) {
    // Copy and paste belong to a text field while one has keyboard focus.
    bool const text_focus = ImGui::GetIO().WantTextInput;
    bool const copy = std::any_of(frame.input.events.begin(), frame.input.events.end(), [](auto const& event) {
        return std::holds_alternative<hobrel::CopyEvent>(event);
    });
    if (copy && !text_focus) copy_selection(frame.output);

    // Where a paste lands is taken when it is pressed; its text comes later.
    for (auto const& event : frame.input.events) {
        if (std::holds_alternative<hobrel::PastePressedEvent>(event)) {
            paste_presses.push_back(text_focus ? std::nullopt : std::optional(paste_place(content)));
            continue;
        }
        auto const* paste = std::get_if<hobrel::PasteEvent>(&event);
        if (!paste) continue;
        std::optional<PastePlace> place;
        if (!paste_presses.empty()) {
            place = paste_presses.front();
            paste_presses.pop_front();
        } else if (!text_focus) {
            place = paste_place(content);
        }
        if (place) paste_at(content, paste->text, *place, frame);
    }
    if (auto image = frame.clipboard.take_image()) place_clipboard_image(content, std::move(*image));

    show_drop_preview(frame, content);
    // Placing dropped cards and reshaping them as their sizes come in share
    // one part of the frame.
    auto const until = std::chrono::steady_clock::now() + drop_frame_share;
    if (import_workers) take_drops(frame, content, until);
    drop_keys.forget_ended_hover();
    if (resize_drop_cards(until)) frame.repaint.request_repaint();
}

void App::show_drop_preview(hobrel::Frame& frame, ContentRect const& content) {
    std::vector<std::string> toolkit_paths;
    for (auto const& file : frame.input.hovered_files)
        if (!file.path.empty()) toolkit_paths.push_back(file.path);
    // The drop target's hover is shared, not copied: looking at it costs a
    // frame the same for a drag of thousands of files as for one.
    std::shared_ptr<jobs::HoveredDrop const> native = jobs::hovered_drop();
    if (toolkit_paths.empty() && !native) {
        canvas_document.set_drop_preview({});
        canvas_document.drop_preview_more = 0;
        drop_keys.end_hover();
        drop_hover.reset();
        return;
    }
    bool const same_hover = drop_hover && drop_hover->toolkit_paths == toolkit_paths && drop_hover->native == native;
    if (!same_hover) {
        HoverItems items = hover_items(toolkit_paths, native.get(), MAX_DROP_PREVIEW_CARDS);
        // Only the files with a card are probed.
        std::set<std::filesystem::path> shown_paths;
        for (auto const& item : items.shown)
            if (auto const* path = std::get_if<std::filesystem::path>(&item)) shown_paths.insert(*path);
        drop_keys.keep_only(shown_paths);
        drop_hover = DropHover { std::move(toolkit_paths), std::move(native), std::move(items), std::nullopt };
    }
    drop_keys.take_results();
    frame.repaint.request_repaint();

    DropPreviewKey key { {}, intake_target(content), canvas_document.zoom, workspace_settings.import_gap,
                         workspace_settings.import_target_canvas_area, canvas_document.import_placeholders.size() };
    for (auto const& item : drop_hover->items.shown) {
        // A file whose probe has not come back yet shows the default card
        // until a later frame knows its size.
        std::optional<ImageSize> size;
        if (auto const* path = std::get_if<std::filesystem::path>(&item))
            size = drop_keys.size_of(*path).value_or(std::nullopt);
        key.sizes.push_back(size);
    }
    if (drop_hover->laid_out == key) return;
    auto occupied = occupied_rects();
    if (!occupied) return;
    std::vector<CentredRect> cards;
    for (auto const& size : key.sizes) {
        ImageSize const shown = size.value_or(ImageSize { DEFAULT_IMPORT_WIDTH, DEFAULT_IMPORT_HEIGHT });
        auto const [width, height] = auto_scaled_size(float(shown.width), float(shown.height), key.target_area);
        BoardPoint const centre = canvas::place_without_overlap(*occupied, key.target.x, key.target.y, width, height,
                                                                key.gap, drop_snap_radius(key.zoom));
        cards.push_back({ centre.x, centre.y, width, height });
    }
    canvas_document.set_drop_preview(std::move(cards));
    canvas_document.drop_preview_more = drop_hover->items.more;
    drop_hover->laid_out = std::move(key);
    ++drop_preview_layouts;
}

std::optional<DropItem> DropBacklog::Drop::take_next() {
    while (!all_taken()) {
        std::size_t const index = taken++;
        if (index < toolkit_items.size()) {
            if (seen.first_sight(toolkit_items[index])) return std::move(toolkit_items[index]);
        } else if (std::size_t const path = index - toolkit_items.size(); path < paths.size()) {
            if (!seen.has_seen(paths[path])) return std::move(paths[path]);
        } else {
            std::string& url = urls[index - toolkit_items.size() - paths.size()];
            if (seen.first_sight(url)) return std::move(url);
        }
    }
    return std::nullopt;
}

void App::take_drops(hobrel::Frame& frame, ContentRect const& content, std::chrono::steady_clock::time_point until) {
    DropBacklog::Drop drop;
    for (auto const& file : frame.input.dropped_files) {
        if (!file.path.empty()) drop.toolkit_items.push_back(DropList::drop_item_of_text(file.path));
        else if (auto url = parse_image_url(file.name)) drop.toolkit_items.push_back(std::move(*url));
    }
    drop.paths = jobs::take_dropped_paths();
    drop.urls = jobs::take_dropped_urls();
    if (!drop.toolkit_items.empty() || !drop.paths.empty() || !drop.urls.empty())
        add_to_drop_backlog(std::move(drop), content);
    place_dropped_items(content, until);
    frame.repaint.request_repaint();
}

void App::add_to_drop_backlog(DropBacklog::Drop drop, ContentRect const& content) {
    drop.target = intake_target(content);
    if (!drop_backlog) {
        auto occupied = occupied_rects();
        if (!occupied) {
            report_failure(occupied.error());
            return;
        }
        drop_backlog.emplace();
        drop_backlog->occupied = std::move(*occupied);
        drop_backlog->board_id = active_board_id;
        remember_drop_board_items(drop_backlog->occupied);
    }
    drop_backlog->drops.push_back(std::move(drop));
}

void App::place_dropped_items(ContentRect const& content, std::chrono::steady_clock::time_point until) {
    if (!drop_backlog) return;
    // The rest of a drop goes to the board that is open now, among its items.
    if (drop_backlog->board_id != active_board_id) {
        auto occupied = occupied_rects();
        if (!occupied) {
            report_failure(occupied.error());
            drop_backlog.reset();
            return;
        }
        drop_backlog->occupied = std::move(*occupied);
        drop_backlog->board_id = active_board_id;
        remember_drop_board_items(drop_backlog->occupied);
    }
    // Queued together after the loop: one lock and one wake of the workers
    // for the frame's share of the drop.
    std::vector<ImportRequest> requests;
    std::vector<PendingImportTicket> tickets;
    std::string last_status;   // the status of the last file, queued or refused
    auto& drops = drop_backlog->drops;
    // At least one item a frame, however slow: the drop always moves on.
    bool first = true;
    while (!drops.empty() && (first || std::chrono::steady_clock::now() < until)) {
        BoardPoint const target = drops.front().target;
        std::optional<DropItem> next = drops.front().take_next();
        if (drops.front().all_taken()) drops.pop_front();
        if (!next) continue;
        first = false;
        DropItem const item = std::move(*next);
        std::optional<ImageSize> size = ImageSize { DEFAULT_IMPORT_WIDTH, DEFAULT_IMPORT_HEIGHT };
        bool size_awaited = false;
        if (auto const* path = std::get_if<std::filesystem::path>(&item)) {
            // What cannot be imported is refused here with its reason: a
            // folder, a device or a pipe would block a worker or import junk.
            if (auto refused = refuse_unreadable_file(*path)) {
                report_failure(*refused);
                last_status = *refused;
                continue;
            }
            // The size the hover probed; a file dropped before its probe
            // came back gets the default card, resized when the probe
            // answers, rather than a header read on this thread.
            if (auto known = drop_keys.known_size(*path)) size = *known;
            else size_awaited = true;
        }
        auto const ticket = start_pending_import(drop_backlog->occupied, url_display_name(item), size, target);
        if (size_awaited && ticket.placeholder) {
            auto const& path = std::get<std::filesystem::path>(item);
            drop_card_sizes.size_of(path);
            drop_cards_awaiting_size.push_back({ path, ticket.board_id, ticket.key });
        }
        ImportTarget request_target = import_target(content, ticket, target);
        if (auto const* path = std::get_if<std::filesystem::path>(&item)) {
            requests.push_back({ ImportRequest::File { std::move(request_target), *path } });
            last_status = fmt::format("Queued import: {}", path->string());
        } else {
            auto const& url = std::get<std::string>(item);
            requests.push_back({ ImportRequest::Url { std::move(request_target), url } });
            last_status = fmt::format("Queued URL import: {}", url);
        }
        tickets.push_back(ticket);
    }
    if (drops.empty()) drop_backlog.reset();
    if (!requests.empty()) {
        if (auto submitted = import_workers->submit_all(std::move(requests)); !submitted) {
            for (auto const& ticket : tickets) forget_pending_import(ticket.board_id, ticket.key);
            report_failure(submitted.error());
        } else {
            status = std::move(last_status);
        }
    }
}

std::optional<std::string> refuse_unreadable_file(std::filesystem::path const& path) {
    std::error_code error;
    auto const state = std::filesystem::status(path, error);
    std::string const name = path.string();
    if (error || !std::filesystem::exists(state)) return fmt::format("Cannot import {}: no such file", name);
    if (std::filesystem::is_directory(state)) return fmt::format("Cannot import {}: it is a folder", name);
    if (!std::filesystem::is_regular_file(state)) return fmt::format("Cannot import {}: {}", name, support::NOT_A_REGULAR_FILE);
    if (access(path.c_str(), R_OK) != 0) return fmt::format("Cannot import {}: permission denied", name);
    return std::nullopt;
}

}  // namespace app
