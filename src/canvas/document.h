// The open board in memory: placements with their textures and preview tiers,
// annotations, the stored draw order, the two selections, the queues of
// unsaved changes, the caches, the camera and the gesture state the canvas
// editing keeps between frames. Exactly one exists; it lives on the interface
// thread and writes its changes back through `Storage`.
#pragma once

#include "canvas/geometry.h"
#include "canvas/id_positions.h"
#include "canvas/interaction_state.h"
#include "canvas/layout.h"
#include "canvas/stack_cache.h"
#include "canvas/text_layout.h"
#include "canvas/texture.h"
#include "image_formats/image_formats.h"
#include "storage/storage.h"
#include "support/pixel_bytes.h"
#include "support/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// A card or rectangle standing for an item not yet on the board.
struct ImportPlaceholder {
    std::string label;
    int64_t key { 0 };     // import key of the pending import; 0 in the preview lists
    float x { 0 };         // centre, board units
    float y { 0 };
    float width { 0 };
    float height { 0 };
    bool operator==(ImportPlaceholder const&) const = default;
};

// RGBA8 pixels, four bytes per pixel, rows top to bottom, with their size.
struct RgbaImage {
    support::PixelBytes rgba;
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(RgbaImage const&) const = default;
};

struct PlacementAnimation {
    std::vector<AnimationFrame> frames;
    std::size_t current_frame { 0 };   // the frame now in the texture
    uint32_t frame_width { 0 };
    uint32_t frame_height { 0 };
};

struct ImagePlacement {
    BoardItemWithAsset record;
    std::optional<PlacementAnimation> animation;
    CanvasTexture texture;
    PreviewTier tier { PreviewTier::Working };

    // Owns its own record and frames; shares the texture.
    ImagePlacement clone() const { return *this; }
    int64_t id() const { return record.item.id; }
};

// A rectangle in the pixels of the source image.
struct CropRect {
    uint32_t x { 0 };
    uint32_t y { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(CropRect const&) const = default;
};

// A finished crop drag.
struct CropRequest {
    AssetRecord asset;       // as the placement shows it
    int64_t item_id { 0 };
    CropRect rect;
    float offset_x { 0 };    // crop centre minus source image centre, source pixels
    float offset_y { 0 };
};

// The state of a placement before its first pending crop.
struct CropOriginal {
    ImagePlacement placement;
    support::PixelBytes pixels;   // what `preview_pixels` held for its asset
};

// What the application keeps to undo a crop later.
struct CropSource {
    BoardItemWithAsset record;
    support::PixelBytes pixels;
    uint32_t preview_width { 0 };
    uint32_t preview_height { 0 };
};

// A preview a worker loaded for a placement (or the application rebuilt when
// it undid a crop), as `apply_placement_preview` takes it.
struct LoadedPreview {
    struct Animation {
        std::vector<AnimationFrame> frames;
        uint32_t width { 0 };
        uint32_t height { 0 };
    };
    BoardItemWithAsset record;
    support::PixelBytes rgba;
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::optional<Animation> animation;
    TextureSource source;
    PreviewTier tier { PreviewTier::Working };
};

// The parts of a worker's crop answer that the document reads.
struct CroppedPreview {
    int64_t item_id { 0 };
    float offset_x { 0 };    // the request's offset, returned unchanged
    float offset_y { 0 };
    support::PixelBytes rgba;
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::optional<CanvasTexture::Shared> texture;   // uploaded by the worker, when it could
    PreviewTier tier { PreviewTier::Overview };
};

// Copies of placements shown as a group at a target point.
struct GroupPreview {
    std::vector<ImagePlacement> group_preview_copies;
    Point group_preview_target;
    bool group_preview_snapped { false };
    BoardRect group_preview_snap_rect;
};

// One requested move: placement id and new centre before the offset.
// What a compact arrange packs: the selected footprints in packing order,
// and the centre the packed block is put on.
struct CompactArrangePlan {
    std::vector<BoardLayoutItem> items;
    Point centre;
    float gap { 0 };
};

struct PlacementMove {
    int64_t id { 0 };
    float x { 0 };
    float y { 0 };
};

class CanvasDocument {
public:
    CanvasDocument() = default;

    // Empties the document for another board. Keeps `crop_originals` with
    // the cached pixels of their assets, the camera, the copied settings,
    // the background and `background_level`; every other cached preview goes,
    // so what is held stays bounded by the open board, not by the library.
    void clear();

    // --- placements, textures and preview tiers ---
    void apply_placement_preview(TextureMaker& maker, LoadedPreview preview);
    // Between these two calls a placement new to the document joins the end
    // of `placements`, and takes its place in z order and its draw-order
    // entry at the next `settle_placement_order` (at the latest, the end of
    // the batch): a board load's thousands of previews then cost one merge
    // per batch instead of one move of the whole list each. Nothing that
    // reads the order of `placements` may run in between unsettled; the
    // document's own edits settle first.
    void begin_preview_batch();
    void end_preview_batch();
    // Puts the placements added since the last call into z order (a stable
    // merge: each lands after every placement of the same or a lower z) and
    // gives each its draw-order entry when it has none.
    void settle_placement_order();
    Result<void> add_placement_reusing_texture(BoardItemWithAsset record);
    // Removes the placements and everything that names them. Gestures on
    // other items go on: a group move keeps its remaining images, so their
    // moves are still saved when the button is released.
    std::vector<int64_t> remove_placements(std::span<int64_t const> ids);
    std::vector<int64_t> remove_placements_of_assets(std::span<int64_t const> asset_ids);
    std::vector<int64_t> remove_selected_placements();
    void set_placement_scale(int64_t id, float scale);
    std::size_t move_placements(std::vector<PlacementMove> moves, float dx, float dy);
    std::optional<BoardItemWithAsset> placement_record(int64_t id) const;
    void upsert_import_placeholder(int64_t key, float x, float y, float width, float height, std::string label);
    std::optional<RgbaImage> advance_animation(int64_t id, float time_seconds);
    void request_preview_tier(int64_t id, PreviewTier tier);
    // The same for a placement already at hand, without looking it up.
    void request_preview_tier(ImagePlacement const& placement, PreviewTier tier);

    // --- selection and focus ---
    bool is_placement_selected(int64_t id) const;
    bool is_annotation_selected(int64_t id) const;
    std::vector<int64_t> selected_placement_ids() const { return selected_placements; }
    void select_single_placement(int64_t id);
    void add_placement_to_selection(int64_t id);
    void add_annotation_to_selection(int64_t id);
    void select_placements(std::span<int64_t const> ids);
    void set_selection(std::span<int64_t const> placement_ids, std::span<int64_t const> annotation_ids);
    void select_all();
    void clear_selection();
    std::optional<BoardRect> selection_bounds() const;
    std::optional<ScreenRect> selection_screen_bounds(ScreenRect canvas_rect) const;
    bool focus_selection(ScreenRect canvas_rect, ScreenRect visible_rect);

    // --- annotations and textbox editing ---
    void replace_annotations(std::vector<Annotation> loaded);
    void upsert_annotation(Annotation annotation);
    void remove_annotation(int64_t id);
    std::vector<int64_t> remove_selected_annotations();
    void begin_textbox_edit(int64_t id);
    void end_textbox_edit();
    void mark_annotation_dirty(int64_t id);
    void set_textbox_rect(int64_t id, Point a, Point b);
    bool set_editing_textbox_color(AnnotationColor color);
    bool set_editing_textbox_text_size(TextSize text_size);
    bool toggle_editing_textbox_background();
    bool set_selected_annotation_color(AnnotationColor color);
    bool set_selected_stroke_width(StrokeWidth stroke_width);
    TextLayoutEntry text_layout(TextLayouter& layouter, int64_t id, std::string_view text, TextSize text_size,
                                AnnotationColor color, float wrap_width, float zoom);
    TextLayoutEntry store_text_layout(int64_t id, std::string_view text, TextSize text_size, AnnotationColor color,
                                      float wrap_width, float zoom, std::shared_ptr<LaidOutText const> laid_out);

    // --- draw order and saving ---
    std::vector<StackEntry> stack_snapshot() const;
    bool reorder_selection(bool to_back);
    // Writes the archived annotations, the queued placement and annotation
    // edits, the draw order when marked, then the session when it differs from
    // `last_saved_session`. A write that fails stays queued and is tried again
    // by the next call; every call in which a write fails returns its error.
    Result<void> save_changes(std::optional<SessionSnapshot>& last_saved_session,
                              std::optional<Storage> const& storage, SessionSnapshot snapshot);
    // True when something queued is not what an earlier save failed to
    // write: an edit made since, whose failure the user has not been told of.
    // The session is not counted.
    bool has_edits_since_failed_save() const;
    // The queued edits as one change set, leaving the queues empty; ids of
    // items no longer in the document are dropped.
    BoardChanges take_changes();
    // Queues again, in front of what was queued since, what a save of
    // `changes` could not store, and remembers it as tried.
    void requeue_unsaved(BoardChanges const& changes, UnsavedChanges const& unsaved);
    // How many rows the queued edits would write; the draw order counts one
    // row per entry.
    std::size_t pending_rows() const;

    // --- crop state ---
    Result<void> begin_crop(TextureMaker& maker, CropRequest const& request);
    Result<CropSource> crop_source(int64_t id) const;
    Result<BoardItemRecord> cropped_placement_geometry(CroppedPreview const& cropped) const;
    Result<void> finish_crop(TextureMaker& maker, CroppedPreview const& cropped, AssetRecord asset,
                             BoardItemRecord const& row);
    void cancel_pending_crop(int64_t id);

    // --- layout and previews ---
    // Rectangles a moving group may snap to: the other placements, the
    // textboxes (at least 240 x 56) and the import placeholders.
    std::vector<BoardRect> snap_rects(std::span<int64_t const> moving_ids) const;
    // The same rectangles written into `out` (its storage reused), leaving out
    // the placements at the places of `placements` where `moving_at` is set.
    void snap_rects_into(std::span<uint8_t const> moving_at, std::vector<BoardRect>& out) const;
    // Arrange the selected placements around the centre of their centres;
    // each returns how many placements moved (0 with fewer than two).
    std::size_t arrange_compact(float gap);
    // The compact arrange in its three steps, for packing off the interface
    // thread: what to pack (none with fewer than two selected), the packing
    // itself (`canvas::pack_items`), and moving the placements.
    std::optional<CompactArrangePlan> plan_compact_arrange(float gap) const;
    std::size_t apply_compact_arrange(CompactArrangePlan const& plan,
                                      std::optional<canvas::PackedLayout> const& layout);
    std::size_t arrange_row(float gap);       // bottom edges on one line
    std::size_t arrange_column(float gap);    // left edges on one line
    // Scales every selected placement to the target area (neither side below
    // 24 units); returns how many scales changed.
    std::size_t set_selection_average_area(float area);
    // Shows copies of the placements as one packed group centred on
    // `target`, snapped to an aligned spot within 32 screen points; the
    // canvas rectangle is where the view is shown.
    void build_group_preview(std::span<int64_t const> ids, Point target, ScreenRect canvas_rect);
    void clear_group_preview();
    void set_new_item_preview(std::vector<CentredRect> rects);
    void clear_new_item_preview();
    void set_drop_preview(std::vector<CentredRect> rects);

    // --- board clipboard ---
    // The payload of the current selection (canvas/clipboard_payload.h);
    // none when nothing is selected or a selected id is gone.
    std::optional<struct ClipboardBoardSelection> build_clipboard_selection() const;
    // The payload as clipboard text with the number of copied items; none
    // when there is nothing to copy.
    std::optional<Result<struct ClipboardCopy>> serialize_clipboard_selection() const;

    // Fields, public: other parts of the program read them directly.
    std::optional<int64_t> search_focus_id;
    std::optional<int64_t> editing_textbox_id;
    std::optional<CropDrag> crop_drag;
    std::vector<int64_t> search_highlight_ids;
    std::vector<int64_t> pending_crop_ids;
    std::vector<ImportPlaceholder> import_placeholders;
    std::vector<ImportPlaceholder> drop_preview;
    // Hovering items beyond those with a card in `drop_preview`.
    std::size_t drop_preview_more { 0 };
    std::vector<ImportPlaceholder> new_item_preview;
    std::optional<ImageMove> image_move;
    std::optional<LineMove> annotation_move;
    std::optional<CropRequest> crop_request;
    std::optional<NewAnnotation> new_annotation;
    std::optional<GroupPreview> group_preview;
    DragState drag;
    TransformDrag transform_drag;
    std::optional<Marquee> marquee;
    std::optional<Point> context_menu_request;
    Draft draft;
    bool focus_editor { false };
    std::vector<ImagePlacement> placements;
    std::vector<Annotation> annotations;
    std::vector<StackEntry> stack_order;
    std::vector<int64_t> selected_placements;
    std::vector<int64_t> selected_annotations;
    std::vector<int64_t> dirty_placement_ids;
    std::vector<int64_t> dirty_annotation_ids;
    std::vector<int64_t> archived_annotation_ids;
    bool stack_dirty { false };
    std::unordered_map<int64_t, SharedPixels> preview_pixels;
    std::unordered_map<int64_t, TextLayoutEntry> text_layouts;
    std::unordered_map<int64_t, PreviewTier> requested_tiers;
    std::unordered_map<int64_t, CropOriginal> crop_originals;
    int32_t background_level { 0 };
    // The board this window shows: every change set and every new row names
    // it. Another window may switch boards at any time, so nothing here
    // follows the library's remembered board. `clear` keeps it.
    int64_t board_id { 1 };
    Point pan;
    float zoom { 1.0f };
    float image_gap { 24.0f };
    float rotation_snap_degrees { 15.0f };
    CanvasBackground canvas_background { CanvasBackground::None };

private:
    void reset_selection_gestures();
    // Drops the cached pixels of every asset that no placement shows and no
    // pending crop started from: a crop needs them only while one does.
    void release_unused_preview_pixels();
    // Ends or trims the gestures and requests that name removed placements.
    void end_gestures_on(std::span<int64_t const> removed);
    void sort_placements();
    // Replaces the placement of the same id, or adds it, keeping `placements`
    // in the order a stable sort by z gives.
    void put_placement_in_z_order(ImagePlacement placement);
    // The same within a preview batch: a placement that moves in the draw
    // order joins the ones to settle at the end of the list.
    void append_placement_to_settle(ImagePlacement placement);
    ImagePlacement* find_placement(int64_t id);
    ImagePlacement const* find_placement(int64_t id) const;
    Annotation* find_annotation(int64_t id);
    Annotation const* find_annotation(int64_t id) const;

    // Within a preview batch: where each placement sits in `placements`,
    // built when first needed and dropped by every edit that moves
    // placements; each answer is checked.
    mutable canvas::IdPositions placement_index_;
    mutable ImagePlacement const* indexed_data_ { nullptr };
    void forget_placement_index() const;
    ImagePlacement const* indexed_placement(int64_t id) const;
    // `placements` is in z order up to here; what follows was added since
    // the last `settle_placement_order`.
    std::size_t settled_placements_ { 0 };
    bool batching_previews_ { false };
    // Placements a preview added that get their draw-order entry (when they
    // have none) at the next settling.
    std::vector<int64_t> unstacked_placements_;

    // What the saves so far could not write, as they tried to write it.
    struct FailedWrites {
        std::unordered_map<int64_t, BoardItemRecord> placements;
        std::unordered_map<int64_t, Annotation> annotations;
        std::vector<int64_t> archived_annotations;
        std::optional<std::vector<StackEntry>> stack;
    };
    FailedWrites failed_writes_;
    // The cleaned draw order of the last call to `stack_snapshot`.
    mutable document::StackCache stack_cache_;
};

namespace document {

// Footprints of the selected placements, in `placements` order.
std::vector<PlacementRect> selected_placement_rects(CanvasDocument const& document);
// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);
// A copy of `a` followed by every id of `b` it does not yet hold.
std::vector<int64_t> merge_id_lists(std::span<int64_t const> a, std::span<int64_t const> b);

std::vector<int64_t> textbox_ids_of(CanvasDocument const& document, std::span<int64_t const> ids);
std::vector<AnnotationEndpoints> textbox_rects_of(CanvasDocument const& document, std::span<int64_t const> ids);
std::vector<int64_t> line_ids_of(CanvasDocument const& document, std::span<int64_t const> ids);
std::vector<AnnotationEndpoints> annotation_endpoints_of(CanvasDocument const& document,
                                                         std::span<int64_t const> ids);

// Writes the fields of the snapshot that differ from the last saved one,
// with `always` besides (every field while none was saved yet), and
// remembers the snapshot as the last saved one on success. With nothing to
// write, storage is not called: another window's values stay as stored.
Result<void> save_session_snapshot(std::optional<SessionSnapshot>& last_saved_session,
                                   std::optional<Storage> const& storage, SessionSnapshot snapshot,
                                   SessionFields always = {});

// The part of a preview that shows `rect` of a source image of the given size.
Result<RgbaImage> crop_preview(std::span<uint8_t const> rgba, uint32_t preview_width, uint32_t preview_height,
                               uint32_t source_width, uint32_t source_height, CropRect rect);

}  // namespace document

namespace canvas {

// Where an animation stands at a time: the frame shown and how long it stays.
struct AnimationPosition {
    std::size_t index { 0 };
    float seconds_left { 0 };
};

// The frame shown `time_seconds` into an endless loop of the frames, each
// shown for its delay (at least 10 ms).
AnimationPosition animation_frame_at(std::span<AnimationFrame const> frames, float time_seconds);

// Stable sort for preview loading: distance to the visible rectangle, then
// `z_index`, then item id, ascending.
void sort_items_by_load_priority(std::vector<BoardItemWithAsset>& items, BoardRect visible_rect);

}  // namespace canvas

namespace interaction {

// The annotation's rectangle in screen points; a textbox at least 240 × 56
// board units, a line or arrow grown by 10 points on every side.
ScreenRect annotation_screen_bounds(CanvasDocument const& document, ScreenRect canvas_rect,
                                    Annotation const& annotation);

}  // namespace interaction
