// Search hits put on the board: copies of hits already on it, new
// placements of Library assets with cards until their previews arrive; and
// the frame's input as the search result steps read it.
#include "app/app.h"

#include "jobs/jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace app {

// Reads a frame's ImGui input into a plain struct, and turns a place request into stored board
// items with something to show for them. Hits already on the board are copied in storage and then
// added to the document. A Library asset gets a card first, then a stored row at the card's
// centre, then a preview from the import workers or, without them, loaded on the spot. The ids of
// both kinds gather in one list that becomes the selection, which is then arranged and saved. A
// reported failure returns early, so the closing steps that clear the previews and reset the
// search run only after a complete placing.
search::ResultFrameInput read_result_frame_input() {
    ImGuiIO const& io = ImGui::GetIO();
    search::ResultFrameInput input;
    ImVec2 const p = io.MousePos;
    // ImGui reports an absent mouse as a huge negative position; the pointer then keeps its
    // initial value instead of taking that number.
    if (ImGui::IsMousePosValid(&p)) input.pointer = Point { p.x, p.y };
    input.primary_clicked = io.MouseClicked[ImGuiMouseButton_Left];
    input.secondary_clicked = io.MouseClicked[ImGuiMouseButton_Right];
    // Covers all of ImGui's mouse buttons, so letting go of the middle one counts too.
    for (bool released : io.MouseReleased) input.any_released = input.any_released || released;
    // Arrows accept key repeat, so holding one keeps stepping; Enter below is read without repeat
    // and fires once per press.
    auto pressed = [](hobrel::Key key) { return ImGui::IsKeyPressed(hobrel::key_index(key), true); };
    input.right = pressed(hobrel::Key::ArrowRight);
    input.left = pressed(hobrel::Key::ArrowLeft);
    input.down = pressed(hobrel::Key::ArrowDown);
    input.up = pressed(hobrel::Key::ArrowUp);
    input.enter = ImGui::IsKeyPressed(hobrel::key_index(hobrel::Key::Enter), false);
    input.shift = io.KeyShift;
    // Super counts as Ctrl, so the same modifier tests work with the Command key on a Mac.
    input.ctrl = io.KeyCtrl || io.KeySuper;
    return input;
}

namespace {

// Centre of the union of the placements' unrotated extents, if any exists.
std::optional<Point> source_centre(CanvasDocument const& document, std::span<int64_t const> ids) {
    std::optional<BoardRect> bounds;
    for (int64_t id : ids) {
        auto const record = document.placement_record(id);
        if (!record) continue;
        // A zero or negative scale is raised to 0.01 so that the extent never collapses or turns
        // inside out. At scale 0.2 a 1000 by 500 asset has half extents of 100 and 50.
        float const scale = std::max(record->item.scale, 0.01f);
        float const half_w = float(record->asset.width) * scale * 0.5f;
        float const half_h = float(record->asset.height) * scale * 0.5f;
        BoardRect const r { record->item.x - half_w, record->item.y - half_h, record->item.x + half_w,
                            record->item.y + half_h };
        // The first record found starts the bounds, so the origin never leaks into them. Extents
        // of 0..100 and 300..600 in x give 0..600 and a centre at 300, not the 250 that averaging
        // the two centres would give.
        if (!bounds) bounds = r;
        else bounds = BoardRect { std::min(bounds->min_x, r.min_x), std::min(bounds->min_y, r.min_y),
                                  std::max(bounds->max_x, r.max_x), std::max(bounds->max_y, r.max_y) };
    }
    if (!bounds) return std::nullopt;
    return bounds->centre();
}

}  // namespace

// Placing needs at least one id and an open storage; an empty request returns without touching the
// status or the search.
void App::place_search_results(ContentRect const& content, PlaceRequest const& request) {
    if (request.placement_ids.empty() && request.asset_ids.empty()) return;
    if (!storage) {
        report_failure("Storage unavailable");
        return;
    }
    // A group preview already on the canvas decides the target; only without one is the pointer
    // converted to board units. The point is copied, so clearing the preview at the end does not
    // affect it.
    BoardPoint const target = canvas_document.group_preview
        ? canvas_document.group_preview->group_preview_target
        : screen_to_board(content, ImVec2(request.pointer.x, request.pointer.y));
    std::vector<int64_t> added;
    // On a board another window deleted, the whole placing is lost.
    std::size_t const placed_rows = request.placement_ids.size() + request.asset_ids.size();

    // Hits already on the board: copies, moved as one group to the target.
    if (!request.placement_ids.empty()) {
        // When none of the ids has a record in the document, the source falls back to the target
        // and the two points coincide.
        Point const source = source_centre(canvas_document, request.placement_ids).value_or(target);
        auto copies = storage->duplicate_board_items(active_board_id, request.placement_ids, target.x, target.y,
                                                     source.x, source.y);
        if (!copies) {
            report_unstored_edit(active_board_id, placed_rows, copies.error());
            return;
        }
        for (auto& copy : *copies) {
            // The id is read before the copy is moved into the document, since the moved-from item
            // can't be relied on afterwards.
            int64_t const id = copy.item.id;
            if (auto shown = canvas_document.add_placement_reusing_texture(std::move(copy)); !shown) {
                report_failure(shown.error());
                return;
            }
            added.push_back(id);
        }
    }

    // Hits only in the Library: new placements, each with a card until its
    // preview arrives; the cards of one drop avoid each other.
    if (!request.asset_ids.empty()) {
        // Taken once, after the copies have joined the document, and handed to each card's start
        // below.
        auto occupied = occupied_rects();
        if (!occupied) {
            report_failure(occupied.error());
            return;
        }
        for (int64_t asset_id : request.asset_ids) {
            auto asset = storage->load_asset(asset_id);
            if (!asset) {
                report_failure(asset.error());
                return;
            }
            // The card comes before the row because its centre becomes the row's position. From
            // here on a failure has to forget this ticket, or the card would stay behind waiting
            // for a preview.
            PendingImportTicket const ticket = start_pending_import(
                *occupied, asset->filename, ImageSize { asset->width, asset->height }, target);
            BoardPoint const centre = ticket.placeholder_center.value_or(target);
            // Shrunk to the target area whatever the automatic-scaling setting.
            float const scale =
                import_scale(asset->width, asset->height, true, workspace_settings.import_target_canvas_area);
            auto row = storage->create_pasted_board_item(active_board_id, asset_id, centre.x, centre.y, scale, 0.0f, 0);
            if (!row) {
                forget_pending_import(ticket.board_id, ticket.key);
                report_unstored_edit(active_board_id, placed_rows, row.error());
                return;
            }
            added.push_back(row->item.id);
            if (import_workers) {
                ImportRequest::LoadPreview load;
                // The ticket's key ties the loaded preview back to the card it replaces.
                load.placeholder_id = ticket.key;
                load.item = std::move(*row);
                load.board_id = active_board_id;
                load.max_texture_side = max_texture_side;
                load.max_side = workspace_settings.canvas_image_max_side;
                load.background = true;
                load.tier = PreviewTier::Working;
                if (auto submitted = import_workers->submit({ std::move(load) }); !submitted) {
                    forget_pending_import(ticket.board_id, ticket.key);
                    report_failure(submitted.error());
                    return;
                }
            } else {
                // Without workers the same load runs on this thread, and its result is handled
                // right here instead of arriving later.
                ImportResult loaded = load_asset_preview(*storage, active_board_id, ticket.key, std::move(*row),
                                                         max_texture_side, workspace_settings.canvas_image_max_side,
                                                         PreviewTier::Working, std::nullopt, nullptr);
                if (auto* failed = std::get_if<ImportResult::Failed>(&loaded.kind)) {
                    forget_pending_import(ticket.board_id, ticket.key);
                    report_failure(fmt::format("{}: {}", failed->label, failed->error));
                    return;
                }
                if (auto* done = std::get_if<ImportResult::Loaded>(&loaded.kind); done && texture_maker)
                    finish_import(apply_loaded_item(std::move(*done), *texture_maker));
            }
        }
    }

    // arrange_compact is given no ids, so the new items must be selected before it runs. Saving
    // follows the arrange so that it sees the final positions.
    canvas_document.select_placements(added);
    if (added.size() >= 2) canvas_document.arrange_compact(workspace_settings.import_gap);
    persist_changes();
    status = fmt::format("Added {} search {}", added.size(), added.size() == 1 ? "image" : "images");
    canvas_document.clear_group_preview();
    canvas_document.clear_new_item_preview();
    search_state.reset(canvas_document);
}

}  // namespace app
