/*
 * Paints the board's images, their overlays, the group preview and the annotations, leaving out
 * what lies beyond a margin around the canvas. paint_board picks one of two routes. When the
 * stacking is the default, with images below annotations, paint_plain works in passes and can
 * batch images for the GPU. Otherwise paint_stack walks the order item by item, so that images and
 * annotations can interleave. Both routes step animations, request preview tiers for visible
 * images and return render statistics. Since the draw list paints in call order, moving a call
 * changes what covers what.
 */
#include "canvas_view/render/board_paint.h"

#include "canvas/screen_mapping.h"
#include "canvas_view/render/annotations.h"
#include "canvas_view/render/colors.h"
#include "canvas_view/render/outlines.h"
#include "canvas_view/render/gpu_image_pass.h"
#include "canvas_view/render/image_drawing.h"
#include "canvas_view/render/image_instance.h"
#include "canvas_view/render/overlays.h"
#include "canvas_view/render/preview_tiers.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace render {

namespace {

// An animation whose frame changes sooner than this still waits this long,
// so a run of tiny delays cannot keep the loop spinning.
constexpr double MIN_ANIMATION_WAIT = 0.005;

// Points by which the outline's rectangle is larger than the previewed image on every side.
constexpr float GROUP_PREVIEW_GROW = 2.0f;

// Batched drawing is for still images with a shared texture and almost no rotation, because
// make_image_instance receives only the screen bounds and no angle. An animated or visibly rotated
// shared image goes to the mesh path instead.
bool on_gpu_list(ImagePlacement const& placement) {
    return std::holds_alternative<CanvasTexture::Shared>(placement.texture.kind) && !placement.animation &&
           std::fabs(placement.record.item.rotation) <= GPU_ROTATION_LIMIT;
}

// Steps the placement's animation to `time` and writes a changed frame into
// its managed texture; asks for the frame after it.
void step_animation(CanvasDocument& document, ImagePlacement& placement, float time, canvas::CanvasUi& ui) {
    if (!placement.animation) return;
    // The document is advanced whatever the texture kind, but pixels are replaced only for a
    // managed texture that has a handle. No frame returned means there is nothing to upload.
    if (auto frame = document.advance_animation(placement.id(), time)) {
        if (auto* managed = std::get_if<CanvasTexture::Managed>(&placement.texture.kind); managed && managed->handle)
            managed->handle->replace_pixels(frame->rgba, frame->width, frame->height);
    }
    // A single frame never changes, so it must not keep asking for repaints.
    if (placement.animation->frames.size() < 2) return;
    auto const position = canvas::animation_frame_at(placement.animation->frames, time);
    // With 0.1 seconds left the repaint is asked for in 0.1 seconds; with 0.001 left it waits
    // 0.005.
    ui.request_repaint_after(std::max(double(position.seconds_left), MIN_ANIMATION_WAIT));
}

// Draws the copies held by the document's group preview, each as a mesh with a thin outline around
// its upright screen bounds. They are not entries of the stacking order, so the place of this call
// alone decides what they cover.
void paint_group_preview(ImDrawList& painter, ScreenRect canvas_rect, ScreenRect cull, CanvasDocument const& document,
                         float pixels_per_point) {
    if (!document.group_preview) return;
    for (ImagePlacement const& copy : document.group_preview->group_preview_copies) {
        if (is_degenerate(copy.record)) continue;
        ScreenRect const bounds = placement_screen_bounds(copy, canvas_rect, document.pan, document.zoom);
        if (!rects_meet(bounds, cull)) continue;
        paint_image_mesh(painter, document, canvas_rect, copy, pixels_per_point);
        float const g = GROUP_PREVIEW_GROW;
        outline_outside(painter, { bounds.min_x - g, bounds.min_y - g, bounds.max_x + g, bounds.max_y + g }, 1.0f,
                        CANVAS_OUTLINE);
    }
}

void paint_annotation_if_visible(ImDrawList& painter, canvas::CanvasUi& ui, ScreenRect canvas_rect, ScreenRect cull,
                                 CanvasDocument& document, Annotation const& annotation) {
    // Without fonts no annotation is drawn, lines and arrows included, because paint_annotation
    // takes the fonts by reference.
    if (!ui.fonts) return;
    if (!rects_meet(interaction::annotation_screen_bounds(document, canvas_rect, annotation), cull)) return;
    paint_annotation(painter, *ui.fonts, canvas_rect, document, annotation);
}

// The route for the default order. It first collects the visible placements, then sorts them by
// texture kind, and then draws in passes: GPU batch, loader images, meshes, overlays, group
// preview, annotations. The index lists hold positions, so nothing called from here may add,
// remove or reorder placements before the last pass has used them.
canvas::CanvasRenderStats paint_plain(ImDrawList& painter, canvas::CanvasUi& ui, ScreenRect canvas_rect,
                                      CanvasDocument& document, GpuRenderState* gpu, ScreenRect cull) {
    canvas::CanvasRenderStats stats;
    Point const pan = document.pan;
    float const zoom = document.zoom;
    float const time = float(ui.time);

    // Visible placements with their places in the list, so that nothing
    // below looks a placement up by id.
    std::vector<std::size_t> visible_index;
    // Runs parallel to `visible_index`: entry v of both describes the same placement, so the two
    // are always pushed together.
    std::vector<VisiblePlacement> visible;
    for (std::size_t i = 0; i < document.placements.size(); ++i) {
        ImagePlacement const& p = document.placements[i];
        if (is_degenerate(p.record)) continue;
        ScreenRect const bounds = placement_screen_bounds(p, canvas_rect, pan, zoom);
        if (!rects_meet(bounds, cull)) continue;
        visible.push_back({ p.id(), bounds });
        visible_index.push_back(i);
    }
    stats.visible = visible.size();

    std::vector<ImageInstance> instances;
    std::vector<std::shared_ptr<PreviewTexture const>> textures;
    std::vector<std::size_t> loader_list;   // positions in `visible`
    std::vector<std::size_t> mesh_list;
    for (std::size_t v = 0; v < visible.size(); ++v) {
        ImagePlacement& placement = document.placements[visible_index[v]];
        // Comes before the drawing passes, so that a changed frame is already in its texture when
        // the mesh is painted.
        step_animation(document, placement, time, ui);
        if (std::holds_alternative<CanvasTexture::Owned>(placement.texture.kind)) {
            loader_list.push_back(v);
        } else if (on_gpu_list(placement)) {
            auto const& preview = std::get<CanvasTexture::Shared>(placement.texture.kind).preview;
            // Without a GPU state or a preview texture there is no instance to add. The placement
            // still counts as visible, and its tier request and overlay still follow below.
            if (!gpu || !preview) continue;
            // Instances and textures grow together, so a position in the batches made from
            // `textures` also fits `instances`.
            instances.push_back(make_image_instance(canvas_rect, visible[v].bounds));
            textures.push_back(preview);
        } else {
            mesh_list.push_back(v);
        }
    }

    if (gpu && !instances.empty()) {
        auto batches = group_image_batches(textures);
        // Read before the batches are moved into the pass. Each batch counts as one group and one
        // draw call.
        stats.groups = stats.draw_calls = batches.size();
        add_gpu_image_pass(*gpu, painter, canvas_rect, std::move(instances), std::move(batches));
    }
    // Counts the mesh images only; loader images are left out here, whereas paint_stack counts
    // every visible image as fallback.
    stats.fallback = mesh_list.size();

    for (std::size_t v : loader_list)
        paint_image_via_loader(painter, ui, document.placements[visible_index[v]], visible[v].bounds);
    for (std::size_t v : mesh_list)
        paint_image_mesh(painter, document, canvas_rect, document.placements[visible_index[v]], ui.pixels_per_point);

    // Only placements that passed the culling ask for a tier, and only when wanted_preview_tier
    // names one. The loop covers all texture kinds, so that choice is left to the function.
    for (std::size_t v = 0; v < visible.size(); ++v) {
        ImagePlacement const& placement = document.placements[visible_index[v]];
        if (auto tier = wanted_preview_tier(placement, canvas_rect, pan, zoom))
            document.request_preview_tier(placement, *tier);
    }

    // A pass of its own after all the images, so that no image covers another one's overlay.
    for (std::size_t v = 0; v < visible.size(); ++v)
        paint_image_overlay(painter, document, document.placements[visible_index[v]], visible[v].bounds);

    paint_group_preview(painter, canvas_rect, cull, document, ui.pixels_per_point);

    // Annotations come last and lie above the group preview. Painting one may grow its textbox in
    // the document while this loop runs, so the painting must not add or remove annotations.
    for (Annotation const& annotation : document.annotations)
        paint_annotation_if_visible(painter, ui, canvas_rect, cull, document, annotation);
    return stats;
}

// The route for a custom order. Each image is drawn at once, followed by its overlay, so a later
// entry can cover both. No GPU pass is used: a batch gathers many images into one step and could
// not let an annotation lie between two of them.
canvas::CanvasRenderStats paint_stack(ImDrawList& painter, canvas::CanvasUi& ui, ScreenRect canvas_rect,
                                      CanvasDocument& document, std::vector<StackEntry> const& order, ScreenRect cull) {
    canvas::CanvasRenderStats stats;
    float const time = float(ui.time);
    std::unordered_map<int64_t, std::size_t> placement_at;
    placement_at.reserve(document.placements.size());
    // Maps ids to positions once, so that the walk does not search the list for each entry. If an
    // id occurs twice, try_emplace keeps the first position.
    for (std::size_t i = 0; i < document.placements.size(); ++i) placement_at.try_emplace(document.placements[i].id(), i);
    std::unordered_map<int64_t, std::size_t> annotation_at;
    for (std::size_t i = 0; i < document.annotations.size(); ++i) annotation_at.try_emplace(document.annotations[i].id, i);

    std::vector<int64_t> visible_ids;
    for (StackEntry const& entry : order) {
        if (entry.kind == StackItemKind::Placement) {
            auto it = placement_at.find(entry.item_id);
            // An entry whose item is not in the document is passed over, here and for annotations
            // below.
            if (it == placement_at.end()) continue;
            ImagePlacement& placement = document.placements[it->second];
            if (is_degenerate(placement.record)) continue;
            ScreenRect const bounds = placement_screen_bounds(placement, canvas_rect, document.pan, document.zoom);
            if (!rects_meet(bounds, cull)) continue;
            ++stats.visible;
            // Every image on this route is drawn singly, so fallback equals visible and the batch
            // counts keep their initial values.
            ++stats.fallback;
            visible_ids.push_back(placement.id());
            step_animation(document, placement, time, ui);
            if (std::holds_alternative<CanvasTexture::Owned>(placement.texture.kind))
                paint_image_via_loader(painter, ui, placement, bounds);
            else
                paint_image_mesh(painter, document, canvas_rect, placement, ui.pixels_per_point);
            paint_image_overlay(painter, document, placement, bounds);
        } else {
            auto it = annotation_at.find(entry.item_id);
            if (it == annotation_at.end()) continue;
            paint_annotation_if_visible(painter, ui, canvas_rect, cull, document, document.annotations[it->second]);
        }
    }

    for (int64_t id : visible_ids) {
        // The ids were collected from placements found through this map, so `at` finds them again.
        ImagePlacement const& placement = document.placements[placement_at.at(id)];
        if (auto tier = wanted_preview_tier(placement, canvas_rect, document.pan, document.zoom))
            document.request_preview_tier(placement, *tier);
    }
    // Drawn after the whole stack, so here the preview lies above the annotations too, unlike in
    // paint_plain.
    paint_group_preview(painter, canvas_rect, cull, document, ui.pixels_per_point);
    return stats;
}

}  // namespace

// Widens the canvas on all sides, so that an item just outside is still drawn. Outlines are
// painted outside an item's bounds and may reach into view when the item does not.
ScreenRect cull_rect(ScreenRect canvas_rect) {
    return { canvas_rect.min_x - CULL_MARGIN, canvas_rect.min_y - CULL_MARGIN, canvas_rect.max_x + CULL_MARGIN,
             canvas_rect.max_y + CULL_MARGIN };
}

// Edges count as meeting: 0..10 and 10..20 meet, 0..10 and 11..20 do not. A zero-width box, such
// as that of a vertical line, can therefore still be visible. A coordinate that is not a number
// makes the result false.
bool rects_meet(ScreenRect a, ScreenRect b) {
    return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

bool is_degenerate(BoardItemWithAsset const& record) { return !canvas::placement_shown(record); }

// The upright box around the corners on screen. For a rotated image it is larger than the image
// itself, so culling may keep an image whose corners of empty space alone touch the canvas, but
// does not drop a visible one.
ScreenRect placement_screen_bounds(BoardItemWithAsset const& record, ScreenRect canvas_rect, Point pan, float zoom) {
    auto const corners = canvas::placement_screen_corners(canvas_rect, pan, zoom, record);
    return canvas::bounds_of(corners);
}

ScreenRect placement_screen_bounds(ImagePlacement const& placement, ScreenRect canvas_rect, Point pan, float zoom) {
    return placement_screen_bounds(placement.record, canvas_rect, pan, zoom);
}

// Applies the same tests in the same order as the first loop of paint_plain, which also needs list
// positions. A change to the visibility rule belongs in both places.
std::vector<VisiblePlacement> visible_placements(std::span<ImagePlacement const> placements, ScreenRect canvas_rect,
                                                 Point pan, float zoom, ScreenRect cull) {
    std::vector<VisiblePlacement> visible;
    for (ImagePlacement const& p : placements) {
        if (is_degenerate(p.record)) continue;
        ScreenRect const bounds = placement_screen_bounds(p, canvas_rect, pan, zoom);
        if (rects_meet(bounds, cull)) visible.push_back({ p.id(), bounds });
    }
    return visible;
}

// Bottom first: the placements in list order, then the annotations in list order. This is exactly
// the layering paint_plain assumes, so the two must agree.
std::vector<StackEntry> default_stack_order(std::span<ImagePlacement const> placements,
                                            std::span<Annotation const> annotations) {
    std::vector<StackEntry> order;
    order.reserve(placements.size() + annotations.size());
    for (ImagePlacement const& p : placements) order.push_back({ StackItemKind::Placement, p.id() });
    for (Annotation const& a : annotations) order.push_back({ StackItemKind::Annotation, a.id });
    return order;
}

canvas::CanvasRenderStats paint_board(ImDrawList& painter, canvas::CanvasUi& ui, ScreenRect canvas_rect,
                                      CanvasDocument& document, GpuRenderState* gpu) {
    ScreenRect const cull = cull_rect(canvas_rect);
    std::vector<StackEntry> const default_order = default_stack_order(document.placements, document.annotations);
    // A stored order equal to the default one is its own snapshot (every
    // entry live, none twice), which spares the snapshot's hashing on the
    // common path.
    if (document.stack_order == default_order) return paint_plain(painter, ui, canvas_rect, document, gpu, cull);
    // The snapshot may equal the default order even when the stored one does not, for example when
    // the stored order still names an item that is gone. Comparing again lets such a board keep
    // the batched route.
    std::vector<StackEntry> const order = document.stack_snapshot();
    if (order == default_order) return paint_plain(painter, ui, canvas_rect, document, gpu, cull);
    return paint_stack(painter, ui, canvas_rect, document, order, cull);
}

}  // namespace render
