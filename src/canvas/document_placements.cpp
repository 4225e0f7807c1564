// Placements: applying loaded previews, sharing textures between placements
// of one asset, removing, moving and scaling, stepping animations and
// recording which placements want a better preview.
#include "canvas/board_range.h"
#include "canvas/document.h"


#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

namespace {

bool contains(std::span<int64_t const> ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void erase_value(std::vector<int64_t>& ids, int64_t id) {
    std::erase(ids, id);
}

// Stored rows may hold any number; the board takes positions within its
// range (a position that is not a number goes to the origin, where it can be
// seen and moved).
void keep_on_board(BoardItemRecord& item) {
    item.x = canvas::clamp_board_value(item.x);
    item.y = canvas::clamp_board_value(item.y);
}

void append_stack_entry_if_missing(std::vector<StackEntry>& stack, StackEntry entry) {
    if (std::find(stack.begin(), stack.end(), entry) == stack.end()) stack.push_back(entry);
}

}  // namespace

void CanvasDocument::apply_placement_preview(TextureMaker& maker, LoadedPreview preview) {
    int64_t const item_id = preview.record.item.id;
    int64_t const asset_id = preview.record.asset.id;
    bool const owned = std::holds_alternative<CanvasTexture::Owned>(preview.source);

    auto pixels = std::make_shared<support::PixelBytes const>(std::move(preview.rgba));
    // A sharper preview for a placement on screen: the one it has now shows
    // until the new one is uploaded.
    std::shared_ptr<ManagedTexture> shown_now;
    if (ImagePlacement const* current = find_placement(item_id))
        if (auto const* managed = std::get_if<CanvasTexture::Managed>(&current->texture.kind)) shown_now = managed->handle;
    CanvasTexture texture = render::make_canvas_texture(maker, fmt::format("asset-{}-item-{}", asset_id, item_id),
                                                        pixels, preview.width, preview.height,
                                                        std::move(preview.source), std::move(shown_now));
    // An encoded SVG has no raster pixels worth keeping for crops.
    if (!owned) preview_pixels[asset_id] = std::move(pixels);

    requested_tiers.erase(item_id);

    keep_on_board(preview.record.item);
    ImagePlacement placement { .record = std::move(preview.record),
                               .animation = std::nullopt,
                               .texture = std::move(texture),
                               .tier = preview.tier };
    if (preview.animation) {
        placement.animation = PlacementAnimation { .frames = std::move(preview.animation->frames),
                                                   .current_frame = 0,
                                                   .frame_width = preview.animation->width,
                                                   .frame_height = preview.animation->height };
    }
    if (!batching_previews_) {
        put_placement_in_z_order(std::move(placement));
        append_stack_entry_if_missing(stack_order, { StackItemKind::Placement, item_id });
        return;
    }
    // In a batch draw-order entries are added when it settles, in the order
    // the previews came.
    unstacked_placements_.push_back(item_id);
    append_placement_to_settle(std::move(placement));
}

void CanvasDocument::begin_preview_batch() { batching_previews_ = true; }

void CanvasDocument::end_preview_batch() {
    batching_previews_ = false;
    settle_placement_order();
}

void CanvasDocument::settle_placement_order() {
    // An edit from outside may have shortened the list.
    settled_placements_ = std::min(settled_placements_, placements.size());
    if (!unstacked_placements_.empty()) {
        // The few ids of the pass are looked up while the draw order is
        // scanned once: a board load settles after every few previews.
        std::unordered_set<int64_t> missing(unstacked_placements_.begin(), unstacked_placements_.end());
        for (auto const& entry : stack_order) {
            if (missing.empty()) break;
            if (entry.kind == StackItemKind::Placement) missing.erase(entry.item_id);
        }
        for (int64_t id : std::exchange(unstacked_placements_, {}))
            if (missing.erase(id)) stack_order.push_back({ StackItemKind::Placement, id });
    }
    if (settled_placements_ == placements.size()) return;
    auto const by_z = [](ImagePlacement const& a, ImagePlacement const& b) {
        return a.record.item.z_index < b.record.item.z_index;
    };
    auto const middle = placements.begin() + std::ptrdiff_t(settled_placements_);
    std::stable_sort(middle, placements.end(), by_z);
    // A list whose stacking indexes changed in place is sorted whole.
    if (std::is_sorted(placements.begin(), middle, by_z))
        std::inplace_merge(placements.begin(), middle, placements.end(), by_z);
    else
        std::stable_sort(placements.begin(), placements.end(), by_z);
    settled_placements_ = placements.size();
    forget_placement_index();
}

void CanvasDocument::put_placement_in_z_order(ImagePlacement placement) {
    settle_placement_order();
    auto const by_z = [](ImagePlacement const& a, ImagePlacement const& b) {
        return a.record.item.z_index < b.record.item.z_index;
    };
    ImagePlacement* const found = find_placement(placement.id());
    // Where a stable sort by z puts a placement appended last: after every
    // placement of the same or a lower z.
    if (!std::is_sorted(placements.begin(), placements.end(), by_z)) {
        if (found) placements.erase(placements.begin() + (found - placements.data()));
        placements.push_back(std::move(placement));
        sort_placements();
        return;
    }
    if (found) {
        auto const existing = placements.begin() + (found - placements.data());
        auto const next = std::next(existing);
        bool const last_of_its_z = next == placements.end() || by_z(placement, *next);
        bool const above_previous = existing == placements.begin() || !by_z(placement, *std::prev(existing));
        if (last_of_its_z && above_previous) {
            *existing = std::move(placement);
            return;
        }
        placements.erase(existing);
    }
    forget_placement_index();
    placements.insert(std::upper_bound(placements.begin(), placements.end(), placement, by_z), std::move(placement));
    settled_placements_ = placements.size();
}

void CanvasDocument::append_placement_to_settle(ImagePlacement placement) {
    auto const by_z = [](ImagePlacement const& a, ImagePlacement const& b) {
        return a.record.item.z_index < b.record.item.z_index;
    };
    if (ImagePlacement* found = find_placement(placement.id())) {
        auto const existing = placements.begin() + (found - placements.data());
        // Unsettled, or still between its neighbours: replaced where it is.
        bool in_place = std::size_t(found - placements.data()) >= settled_placements_;
        if (!in_place) {
            auto const next = std::next(existing);
            bool const last_of_its_z = next == placements.end() || by_z(placement, *next);
            bool const above_previous = existing == placements.begin() || !by_z(placement, *std::prev(existing));
            in_place = last_of_its_z && above_previous;
        }
        if (in_place) {
            *existing = std::move(placement);
            return;
        }
        // It moves: out of the list, and back in with the placements to settle.
        placements.erase(existing);
        --settled_placements_;
        forget_placement_index();
    }
    // Where a stable sort by z puts a placement appended last: after every
    // placement of the same or a lower z; settling puts it there.
    bool const indexed = indexed_data_ == placements.data() && placement_index_.size() == placements.size();
    placements.push_back(std::move(placement));
    if (indexed) {
        if (placement_index_.insert(placements.back().id(), placements.size() - 1)) indexed_data_ = placements.data();
        else forget_placement_index();
    }
}

Result<void> CanvasDocument::add_placement_reusing_texture(BoardItemWithAsset record) {
    ImagePlacement const* source = nullptr;
    for (auto const& placement : placements) {
        if (placement.record.asset.id == record.asset.id) {
            source = &placement;
            break;
        }
    }
    if (!source) return fail(fmt::format("missing source texture for asset {}", record.asset.id));

    int64_t const item_id = record.item.id;
    keep_on_board(record.item);
    ImagePlacement placement { .record = std::move(record),
                               .animation = source->animation,
                               .texture = source->texture,
                               .tier = PreviewTier::Working };
    settle_placement_order();
    placements.push_back(std::move(placement));
    append_stack_entry_if_missing(stack_order, { StackItemKind::Placement, item_id });
    sort_placements();
    return {};
}

std::vector<int64_t> CanvasDocument::remove_placements(std::span<int64_t const> ids_in) {
    if (ids_in.empty()) return {};
    // The list may be one of our own fields.
    std::vector<int64_t> const ids(ids_in.begin(), ids_in.end());

    settle_placement_order();
    std::vector<int64_t> removed;
    forget_placement_index();
    std::erase_if(placements, [&](ImagePlacement const& p) {
        if (!contains(ids, p.id())) return false;
        removed.push_back(p.id());
        return true;
    });
    settled_placements_ = placements.size();

    for (int64_t id : removed) {
        erase_value(selected_placements, id);
        std::erase(stack_order, StackEntry { StackItemKind::Placement, id });
        erase_value(dirty_placement_ids, id);
    }

    end_gestures_on(removed);

    for (int64_t id : removed) {
        erase_value(pending_crop_ids, id);
        requested_tiers.erase(id);
    }
    return removed;
}

void CanvasDocument::end_gestures_on(std::span<int64_t const> removed) {
    if (removed.empty()) return;
    // A group move goes on with the images that are left: their positions
    // are already written, and the release still marks them for saving.
    // Snapping starts afresh for the smaller group.
    if (image_move) {
        auto& rects = image_move->start_rects;
        auto const before = rects.size();
        std::erase_if(rects, [&](PlacementRect const& r) { return contains(removed, r.item_id); });
        if (rects.size() != before) image_move->snap_target.reset();
        if (rects.empty()) image_move.reset();
    }
    auto const* rotate = std::get_if<TransformDrag::RotateImage>(&transform_drag.state);
    auto const* resize = std::get_if<TransformDrag::ResizeImage>(&transform_drag.state);
    if ((rotate && contains(removed, rotate->placement_id)) || (resize && contains(removed, resize->placement_id)))
        transform_drag = {};
    if (crop_drag && contains(removed, crop_drag->placement_id)) crop_drag.reset();
    if (crop_request && contains(removed, crop_request->item_id)) crop_request.reset();
}

std::vector<int64_t> CanvasDocument::remove_placements_of_assets(std::span<int64_t const> asset_ids) {
    if (asset_ids.empty()) return {};
    std::vector<int64_t> ids;
    for (auto const& placement : placements) {
        if (contains(asset_ids, placement.record.asset.id)) ids.push_back(placement.id());
    }
    return remove_placements(ids);
}

std::vector<int64_t> CanvasDocument::remove_selected_placements() {
    std::vector<int64_t> const selected = selected_placements;
    return remove_placements(selected);
}

void CanvasDocument::set_placement_scale(int64_t id, float scale) {
    ImagePlacement* placement = find_placement(id);
    if (!placement) return;
    auto side = [](uint32_t pixels) { return pixels == 0 ? 1.0f : static_cast<float>(pixels); };
    float const least = std::max(24.0f / side(placement->record.asset.width), 24.0f / side(placement->record.asset.height));
    float const wanted = std::isnan(scale) ? least : std::max(scale, least);
    float& current = placement->record.item.scale;
    // A stored scale that is not a number always counts as different.
    if (!(std::fabs(wanted - current) <= std::numeric_limits<float>::epsilon())) current = wanted;
}

std::size_t CanvasDocument::move_placements(std::vector<PlacementMove> moves, float dx, float dy) {
    std::vector<int64_t> moved;
    for (auto const& move : moves) {
        ImagePlacement* placement = find_placement(move.id);
        if (!placement) continue;
        placement->record.item.x = move.x + dx;
        placement->record.item.y = move.y + dy;
        moved.push_back(move.id);
    }
    for (int64_t id : moved) {
        if (id > 0 && !contains(dirty_placement_ids, id)) dirty_placement_ids.push_back(id);
    }
    return moved.size();
}

std::optional<BoardItemWithAsset> CanvasDocument::placement_record(int64_t id) const {
    ImagePlacement const* placement = find_placement(id);
    if (!placement) return std::nullopt;
    return placement->record;
}

void CanvasDocument::upsert_import_placeholder(int64_t key, float x, float y, float width, float height,
                                               std::string label) {
    std::erase_if(import_placeholders, [key](ImportPlaceholder const& p) { return p.key == key; });
    import_placeholders.push_back(
        ImportPlaceholder { .label = std::move(label), .key = key, .x = x, .y = y, .width = width, .height = height });
}

std::optional<RgbaImage> CanvasDocument::advance_animation(int64_t id, float time_seconds) {
    ImagePlacement* placement = find_placement(id);
    if (!placement || !placement->animation || placement->animation->frames.empty()) return std::nullopt;
    PlacementAnimation& animation = *placement->animation;
    std::size_t const chosen = canvas::animation_frame_at(animation.frames, time_seconds).index;
    if (chosen == animation.current_frame) return std::nullopt;
    animation.current_frame = chosen;
    return RgbaImage { animation.frames[chosen].rgba, animation.frame_width, animation.frame_height };
}

void CanvasDocument::request_preview_tier(int64_t id, PreviewTier tier) {
    if (ImagePlacement const* placement = find_placement(id)) request_preview_tier(*placement, tier);
}

void CanvasDocument::request_preview_tier(ImagePlacement const& placement, PreviewTier tier) {
    if (tier <= placement.tier) return;
    auto [it, inserted] = requested_tiers.try_emplace(placement.id(), tier);
    if (!inserted && it->second < tier) it->second = tier;
}

namespace canvas {

AnimationPosition animation_frame_at(std::span<AnimationFrame const> frames, float time_seconds) {
    if (frames.empty()) return {};
    // Every frame shows for at least 10 ms, so a run of zero delays cannot spin.
    auto duration = [](AnimationFrame const& frame) { return std::fmax(frame.delay_seconds, 0.01f); };
    float total = 0;
    for (auto const& frame : frames) total += duration(frame);
    total = std::fmax(total, 0.01f);

    float remaining = std::fmod(time_seconds, total);
    if (remaining < 0) remaining += total;
    if (!std::isfinite(remaining)) return { 0, duration(frames[0]) };

    for (std::size_t index = 0; index < frames.size(); ++index) {
        float const d = duration(frames[index]);
        if (d >= remaining) return { index, d - remaining };
        remaining -= d;
    }
    return { frames.size() - 1, 0.0f };
}

}  // namespace canvas
