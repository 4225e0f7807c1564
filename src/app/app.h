// The application shell: the `App` that owns all interface state for the
// whole run, its creation, its per-frame update and its exit.
#pragma once

#include "app/background_arrange.h"
#include "app/board_watch.h"
#include "app/close_watch.h"
#include "app/failure_line.h"
#include "app/gl_preview_upload.h"
#include "app/hover_size_probes.h"
#include "app/pending_imports.h"
#include "app/screenshot.h"
#include "app/shortcuts.h"
#include "app/startup_options.h"
#include "canvas/canvas.h"
#include "canvas/frame_save.h"
#include "canvas_view/canvas_view.h"
#include "canvas_view/render/annotation_text.h"
#include "canvas_view/render/gpu_image_pass.h"
#include "canvas_view/render/svg_textures.h"
#include "canvas_view/render/textbox_editor.h"
#include "jobs/jobs.h"
#include "perf/timing_lines.h"
#include "semantic_search/semantic_search.h"
#include "platform/platform.h"
#include "storage/storage.h"

#include <imgui.h>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace app {

enum class SidebarTab { Boards, Settings };

// The window's GL handles, copied from the start context.
struct RenderState {
    SDL_Window* window { nullptr };
    SDL_GLContext gl_context { nullptr };
};

// The most recent searches kept from a session, at most this many.
constexpr std::size_t RECENT_SEARCHES_MAX = 8;

// The window's content rectangle in points.
// The card of a dropped file, standing at the default size until the
// file's probed size is known.
struct DropCardAwaitingSize {
    std::filesystem::path path;
    int64_t board_id { 0 };
    uint64_t key { 0 };
};

// Lets the drop target's drops in until the window closes. A drop the
// source was told is accepted is waiting in the drop state by the time the
// close takes what waits there; a later one is refused.
class DropGate {
public:
    // False, and nothing kept, once closed.
    bool let_in(jobs::DroppedPayload payload);
    void close();

private:
    std::mutex mutex_;
    bool closed_ { false };
};

struct ContentRect {
    ImVec2 min;
    ImVec2 max;
};

// A drag of thousands of files shows cards for this many of them and a
// count of the rest: placing a card costs more the more cards there are.
inline constexpr std::size_t MAX_DROP_PREVIEW_CARDS = 48;

// What the hover's cards were laid out for; laid out again only when one of
// these changes, never just because a frame passed.
struct DropPreviewKey {
    std::vector<std::optional<ImageSize>> sizes;   // of the items with a card, none while unknown
    BoardPoint target;
    float zoom { 0 };
    float gap { 0 };
    float target_area { 0 };
    std::size_t import_cards { 0 };   // the board's import cards, which the preview avoids
    bool operator==(DropPreviewKey const&) const = default;
};

// Each web address and each path once, compared as plain strings:
// thousands of paths are looked up in one drop.
class SeenDropItems {
public:
    // True the first time an item is seen.
    bool first_sight(DropItem const& item);
    bool has_seen(std::filesystem::path const& path) const { return paths_.contains(path.native()); }
    void clear();

private:
    std::unordered_set<std::string> urls_;
    std::unordered_set<std::string> paths_;
};

// The items of a hover that get a card, and how many more hover.
struct HoverItems {
    std::vector<DropItem> shown;   // the first items, in order, each once
    std::size_t more { 0 };        // the items after them, each once
};

// The toolkit's hovered files first, then the drop target's files and
// addresses, each item once. Work grows with the toolkit's list and
// `max_shown`, not with the drop target's files: a drag of thousands of
// files costs no more than one of a few.
HoverItems hover_items(std::span<std::string const> toolkit_paths, jobs::HoveredDrop const* native,
                       std::size_t max_shown);

// What hovered over the window in the last frame, as the toolkit and the
// drop target gave it, with the items that get a card.
struct DropHover {
    std::vector<std::string> toolkit_paths;
    std::shared_ptr<jobs::HoveredDrop const> native;
    HoverItems items;
    std::optional<DropPreviewKey> laid_out;
};

// Dropped items not yet given their cards and requests. A drop of
// thousands is worked through a few milliseconds a frame, every card still
// placed among the cards before it.
struct DropBacklog {
    // The items of one frame's drop, in order: the toolkit's, then the drop
    // target's files and addresses. They stay in the lists they came in and
    // are told apart as they are placed, so that taking a drop of thousands
    // costs its frame nothing per item. The drop target's files come each
    // once already: only the few others are remembered.
    struct Drop {
        std::vector<DropItem> toolkit_items;
        std::vector<std::filesystem::path> paths;   // each once
        std::vector<std::string> urls;
        BoardPoint target;
        std::size_t taken { 0 };   // over the three lists in order
        SeenDropItems seen;        // the toolkit's items and the addresses taken so far

        // The next item not seen before in this drop, moved out; none at the end.
        std::optional<DropItem> take_next();
        bool all_taken() const { return taken >= toolkit_items.size() + paths.size() + urls.size(); }
    };
    std::deque<Drop> drops;
    std::vector<BoardLayoutItem> occupied;   // of `board_id`, with the cards placed so far
    int64_t board_id { 0 };
};

// Preview loads and rebuilds already asked for; an entry leaves when its
// answer arrives or its request is refused. Whole-board loads are not kept.
struct PreviewRequests {
    std::unordered_map<int64_t, PreviewTier> loads;   // placement id to the tier in flight
    std::set<std::pair<int64_t, PreviewTier>> rebuilds;   // asset id and tier
};

// A loaded import or preview as the frame finishes it.
struct LoadedOutcome {
    std::optional<uint64_t> placeholder_id;
    int64_t board_id { 0 };
    std::optional<std::string> message;
    std::optional<BoardItemWithAsset> item;   // the placement put into the document
    std::optional<LoadDiagnostics> diagnostics;
    std::optional<ImportTrace> trace;         // with its `ui` duration filled
    ImportSourceKind source_kind { ImportSourceKind::Existing };
    // The asset and its original, to be indexed for semantic search.
    std::optional<std::pair<int64_t, std::filesystem::path>> index_asset;
};

// What one import result became once it was applied to the document.
struct ImportOutcome {
    struct Failed {
        std::optional<uint64_t> placeholder_id;
        int64_t board_id { 0 };
        std::string message;
        std::size_t unstored_rows { 0 };  // 1 for a new image, 0 for a preview
    };
    struct Message {
        std::optional<std::string> text;
    };
    std::variant<LoadedOutcome, ImportResult::Cropped, Failed, Message> kind;
};

// One finished crop, remembered so that Ctrl+Z can go back: the placement
// and its asset as they were, with the cached preview of that original.
struct CropUndoEntry {
    BoardItemWithAsset record;
    support::PixelBytes preview_pixels;
    int64_t cropped_asset_id { 0 };
    std::pair<uint32_t, uint32_t> preview_size;
};

// Crops that Ctrl+Z can undo, the oldest forgotten first.
constexpr std::size_t CROP_HISTORY_MAX = 32;

// The board waiting in the "Delete board?" dialog.
struct PendingBoardDelete {
    std::string name;
    int64_t board_id { 0 };
};

enum class ContextMenuAction : std::uint8_t {
    Copy = 0, Paste, Duplicate, Delete, MoveToFront, MoveToBack, SearchUsingImage, RemoveFromLibrary,
};

struct ContextMenuItem {
    std::optional<std::string_view> shortcut;
    std::string_view label;
    ContextMenuAction action;
    bool enabled { false };
    // Delete and Remove from Library: drawn in the danger colour.
    bool destructive() const { return (std::uint8_t(action) & 3) == 3; }
};

inline constexpr std::size_t CONTEXT_MENU_ROWS = 8;

// What the sidebar asked of the board list in one frame. A rename is kept
// apart from the other actions, so that a name committed in the frame of
// another click is written before that click is carried out.
struct SidebarAction {
    enum class Kind { NewBoard, Open, RequestDelete };
    Kind kind;
    int64_t board_id { 0 };
    bool operator==(SidebarAction const&) const = default;
};
struct BoardRename {
    std::string name;
    int64_t board_id { 0 };
    bool operator==(BoardRename const&) const = default;
};
struct SidebarOutput {
    std::optional<SidebarAction> action;
    std::optional<BoardRename> rename;
    std::optional<ImVec4> panel_rect;   // min x, min y, max x, max y
    bool settings_changed { false };
};

// Every frame applies at least this many waiting import results, then more
// while the frame has spent less than IMPORT_DRAIN_BUDGET on them: a burst
// cannot stall a frame, and a large board still loads at full speed. With
// the uploads below, six milliseconds keep a frame's own work under about
// 16 ms; a result without its texture costs well under a tenth of one.
constexpr std::size_t IMPORT_RESULTS_PER_FRAME = 4;

// What one pass over the waiting import results did.
struct DrainOutcome {
    uint64_t taken { 0 };
    bool ran_dry { false };         // no result was left waiting
    bool screen_changed { false };  // a result may change what is shown
    double ms { 0 };
};
constexpr std::chrono::microseconds IMPORT_DRAIN_BUDGET { 6000 };
// Results that change nothing on screen (previews of placements out of
// view) are applied between frames, in slices this long so that input is
// still read promptly.
constexpr std::chrono::microseconds BETWEEN_FRAMES_DRAIN_BUDGET { 8000 };

// Preview pixels become textures when first drawn, at the size they are
// drawn at, as many a frame as fit in this time (at least one). On a
// software renderer a 256-pixel texture costs about half a millisecond,
// nearly all of it the first touch of its memory.
constexpr std::chrono::microseconds FIRST_DRAW_UPLOAD_BUDGET { 6000 };

class App {
public:
    App() = default;
    // Releases the document, its textures and the glyph cache first (while the window's GL
    // context still exists), then the render state and the storage handle,
    // and joins the import workers after them.
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    CanvasDocument canvas_document;
    screenshot::ScreenshotState screenshot;
    std::optional<RenderState> render_state;
    std::optional<Storage> storage;
    // Present exactly when `storage` is; each worker holds its own copy of it.
    std::optional<ImportWorkers> import_workers;
    // Tells when another window deleted the open board; present with a
    // window and storage.
    std::unique_ptr<BoardWatch> board_watch;
    // The workers' GL contexts that share textures with the window's; the
    // names their textures leave behind are deleted once per frame.
    std::shared_ptr<GlPreviewUploads> preview_uploads;
    // Makes textures from pixels on the main thread (previews that arrive
    // without a worker texture, animation frames); none without a window.
    std::unique_ptr<TextureMaker> texture_maker;
    // The fonts annotation text is laid out and drawn with: DM Sans and the
    // glyph cache, whose textures go before the GL context does.
    std::unique_ptr<render::AnnotationFonts> annotation_fonts;
    // The canvas's GPU image pass and its SVG rasters; none without a window.
    std::unique_ptr<render::GpuRenderState> gpu_state;
    std::unique_ptr<render::SvgTextures> svg_textures;
    // The inline textbox editor's caret, selection and history.
    std::unique_ptr<render::TextboxEditorState> textbox_editor = std::make_unique<render::TextboxEditorState>();
    // What the canvas drew in the last frame.
    canvas::CanvasRenderStats render_stats;
    PreviewRequests preview_requests;
    std::string status;
    // The last failure put into `status`, shown on screen until it expires.
    std::optional<FailureLine> failure_line;
    std::optional<SessionSnapshot> last_saved_session;
    // Whether the frame's saves have been finding the database busy, and
    // when a save that failed is tried again.
    document::FrameSaveState frame_save;
    // The reasons of failed saves already written to standard error.
    std::set<std::string> logged_save_failures;
    // Rows of the open board that its writes could not store because
    // another window deleted it (new annotations, duplicates, pastes,
    // imports, crops, a rename); the line that leaves the board counts them
    // with the edits its saves could not store.
    std::size_t refused_board_edits { 0 };
    // The same for failed imports and loads: each text once, so that a file
    // that cannot be read is named beyond the few seconds its line shows.
    std::set<std::string> logged_import_failures;
    std::optional<std::chrono::steady_clock::time_point> perf_started_at;
    bool startup_visible_logged { false };
    std::optional<std::chrono::steady_clock::time_point> first_frame_at;
    bool view_complete_logged { false };
    // The board this window shows. Set only through `show_board_id`.
    int64_t active_board_id { 1 };
    // Set when another board was opened: the next frame, once the textures
    // of the one left are deleted, returns the freed heap to the system.
    bool heap_return_due { false };
    std::optional<BackgroundArrange> background_arrange;
    uint64_t last_drain_count { 0 };
    double last_drain_ms { 0 };
    // The last frame's canvas and the part of it not under the sidebar;
    // none before the first frame.
    std::optional<std::pair<ScreenRect, ScreenRect>> last_canvas_rects;
    std::size_t max_texture_side { 1 };
    WorkspaceSettings workspace_settings;
    bool sidebar_open { false };
    SidebarTab sidebar_tab { SidebarTab::Settings };
    // Semantic search: the service handle, the query state and the recent
    // searches restored from the session (newest first), written back with
    // every session save. Dropping it joins the search threads.
    SearchState search_state;
    // Crops of the open board, newest last; emptied when the board changes.
    std::vector<CropUndoEntry> crop_history;
    // Imports handed to the workers and not yet finished, with their cards.
    PendingImports pending_imports;
    // One per paste pressed whose clipboard text has not come yet, oldest
    // first; none for a paste a text field took.
    std::deque<std::optional<PastePlace>> paste_presses;
    // The pastes waiting for the clipboard image being read off the main
    // thread, oldest first: the read that ends serves every one of them.
    std::deque<PastePlace> clipboard_image_targets;
    // The window's clipboard, for the pastes a close still has to read.
    hobrel::SystemClipboard* system_clipboard { nullptr };
    // Where the context menu's paste lands once its text has been read off
    // the main thread: the point where the menu was opened.
    std::optional<BoardPoint> menu_paste_target;
    // Image sizes probed off the main thread for the files hovering over
    // the window, once each per hover; none for a file whose header could
    // not be read.
    HoverSizeProbes drop_keys;
    std::optional<DropHover> drop_hover;
    // How many times the hover's cards were laid out: once for each change
    // of what they depend on, not once a frame.
    uint64_t drop_preview_layouts { 0 };
    std::optional<DropBacklog> drop_backlog;
    // Closed at the window's close; none without a drop target.
    std::shared_ptr<DropGate> drop_gate;
    // How much of a frame the cards and requests of a drop, and the cards
    // taking their files' shapes, may take together.
    std::chrono::nanoseconds drop_frame_share { std::chrono::milliseconds(6) };
    // Cards of dropped files whose size was not known at the drop: they
    // stand at the default size until their probe answers.
    HoverSizeProbes drop_card_sizes;
    std::vector<DropCardAwaitingSize> drop_cards_awaiting_size;
    // Answers taken up but not yet given to their cards, for want of time.
    bool drop_cards_unfinished { false };
    // The stored items of the board the last drop went to, as read at the
    // drop. Cards taking their files' shapes avoid these and what the
    // document holds now: reading storage again for them waited on the
    // workers' writes for up to 55 ms a frame.
    std::optional<std::pair<int64_t, std::vector<BoardLayoutItem>>> drop_board_items;
    // The live boards with their placement counts, read when the board set
    // or the active board changes, never per frame.
    std::vector<BoardSummary> board_summaries;
    std::optional<PendingBoardDelete> pending_board_delete;
    // Distinct asset ids waiting in the remove-from-Library dialog.
    std::optional<std::vector<int64_t>> pending_library_removal;
    // Where the canvas context menu is open, in screen points.
    std::optional<ImVec2> context_menu_at;

    // A confirmation dialog is open: only the dialog takes input.
    bool dialog_pending() const { return pending_board_delete || pending_library_removal; }

    // --- boards ---
    // The pending edits and the session, waiting for a busy database, then
    // the session once more whatever it holds.
    void persist_all();
    // None when the board already is the open one, else the board now open.
    Result<std::optional<int64_t>> switch_board(int64_t id);
    // switch_board with its error text in `status`.
    void open_board(int64_t id);
    // Creates "Board N" with the lowest free N and opens it.
    void create_board(bool open_sidebar);
    void rename_board(int64_t board_id, std::string_view name);
    // Opens the "Delete board?" dialog for the board.
    void request_board_delete(int64_t board_id);
    void restore_pending_placeholders();
    void reset_search_and_crop_history();
    // Makes the board the one this window shows: the document's writes, the
    // search and the board watch name it from now on.
    void show_board_id(int64_t board_id);
    // Empties the document and loads the board, its camera and its
    // unanswered imports' cards.
    void reload_opened_board(int64_t board_id);
    // When the board watch found the open board deleted by another window:
    // opens the board a fresh start opens and says why, with the count of
    // edits that could not be stored.
    void leave_deleted_board();

    // --- confirmation dialogs ---
    // The dialogs' confirm buttons: each closes its dialog first.
    void confirm_board_delete();
    void confirm_library_removal();
    void show_dialogs();

    // --- selection commands and shortcuts ---
    SelectionCounts selection_counts() const;
    void duplicate_selection();
    void delete_selection(ContentRect const& canvas);
    void move_selection_to_front();
    void move_selection_to_back();
    void move_selection(bool to_back);
    void arrange_selection(ArrangeMode mode, float gap);
    // A compact arrange packed off the interface thread, once finished: its
    // result is applied when the board and selection are as they were, else
    // dropped with a status. True while it still runs.
    bool take_arrange_result();
    void average_selection_area();
    void apply_default_average_area();
    void run_shortcut(ShortcutAction action, ContentRect const& content, ContentRect const& visible);
    // Ctrl+N and Ctrl+digit.
    void take_board_keys(ShortcutKeys const& keys);
    // Ctrl+A, then the shortcut table.
    void take_selection_keys(ShortcutKeys const& keys, ContentRect const& content, ContentRect const& visible);
    // The selection as a board payload on the system clipboard.
    void copy_selection(hobrel::PlatformOutput& output);
    // Board items, else a web address, else the clipboard's image.
    void paste_at(ContentRect const& canvas, std::optional<std::string_view> text, PastePlace place,
                  hobrel::Frame& frame);
    // The open board, and the point where the context menu was opened or else
    // under the pointer: taken when the paste is pressed.
    PastePlace paste_place(ContentRect const& content);

    // --- context menu ---
    std::array<ContextMenuItem, CONTEXT_MENU_ROWS> context_menu_items() const;
    // Runs the row's action unless the row is disabled now. Copy and paste
    // need the frame; without one they do nothing.
    void run_context_action(ContextMenuAction action, ContentRect const& canvas, hobrel::Frame* frame);
    void start_image_search(int64_t asset_id, int64_t placement_id);

    // --- search results on the board ---
    // Places a request of the search overlay on the active board: copies of
    // the placements, new placements of the assets with cards until their
    // previews arrive; then "Added N search image(s)" and the overlay
    // closes. An error stops it, goes to `status` and keeps the overlay.
    void place_search_results(ContentRect const& content, PlaceRequest const& request);
    // The menu at `context_menu_at`; answers its rectangle and whether a
    // row ran.
    std::pair<ImVec4, bool> show_context_menu(ContentRect const& canvas, hobrel::Frame& frame);

    // --- frame steps ---
    // The content rectangle less the open sidebar's width.
    ContentRect visible_rect(ContentRect const& content) const;
    // The canvas is drawn but takes no pointer or keyboard editing.
    bool canvas_blocked() const;
    // Board keys and selection keys, unless a text field, the search
    // overlay or a dialog has the keyboard.
    void take_keys(ContentRect const& content);
    // The sidebar's input shield, then the document's copies of the gap
    // and the rotation snap.
    void prepare_canvas(ContentRect const& content);
    void take_context_menu_request();
    // Stores the line, arrow or textbox the canvas finished drawing.
    void store_new_annotation();
    void show_sidebar_step(ContentRect const& content);
    // The context menu, else the collapsed-sidebar chip; nothing while a
    // dialog is open.
    void show_menu_or_chip(ContentRect const& content, hobrel::Frame& frame);
    void save_session_now();
    bool context_menu_opened_this_frame { false };

    // --- search overlay ---
    // Ctrl+F: opens the palette, with the one selected image as the query.
    void open_search_on_ctrl_f();
    // The backdrop and the palette while it is open, and what they take.
    void show_search_overlay(hobrel::Frame& frame, ContentRect const& content);
    // The query field's text changed: paging restarts and a blank query
    // clears the results at once; the query itself runs once typing rests.
    void take_query_edit();
    // Results dragged out of the palette follow the pointer over the canvas.
    bool result_drag_over_canvas() const;
    void begin_result_drag(std::size_t index);
    // Drag tracking, placing clicks and releases of staged results; true
    // when the pointer input of this frame went to them.
    bool take_result_pointer(hobrel::Frame& frame, ContentRect const& content, ScreenRect const& panel);
    // The arrow keys and Enter over the results or the recent searches.
    void take_palette_keys(ContentRect const& content);

    // --- sidebar ---
    // Carries out what the sidebar reported: the committed rename first.
    void run_sidebar_output(SidebarOutput const& output);

    // The per-frame update.
    void update(hobrel::Frame& frame);

    // The canvas's crop request shown at once and handed to a worker.
    void take_crop_request();
    // A worker's finished crop: the placement now shows the new asset.
    void complete_crop(ImportResult::Cropped cropped);
    // Ctrl+Z: the newest crop's placement shows its original again.
    void undo_last_crop();

    // Copy, paste, drag previews and drops of one frame, in that order.
    void take_intake(hobrel::Frame& frame, ContentRect const& content);
    // The open board's stored placements, then the import cards (each with
    // its import key negated as id); the storage's error text when the
    // layout cannot be read.
    Result<std::vector<BoardLayoutItem>> occupied_rects() const;
    // The same for any board; the cards of another board are those of its
    // pending imports.
    Result<std::vector<BoardLayoutItem>> occupied_rects(int64_t board_id) const;
    // What the cards of a drop taking their files' shapes must avoid,
    // without reading storage: the board's items as read at the drop, the
    // document's placements and the import cards.
    std::vector<BoardLayoutItem> drop_card_obstacles() const;
    void remember_drop_board_items(std::span<BoardLayoutItem const> occupied);
    // Drops a pending import and, on the open board, its card.
    void forget_pending_import(int64_t board_id, uint64_t key);
    // True when the text was a board-item payload: pasted at the place's
    // point, or its error in `status`, refused when the place's board is no
    // longer the open one.
    bool paste_board_items(std::string_view text, PastePlace place);
    // True when the trimmed text is an http(s) address (queued, or why not
    // in `status`).
    bool paste_text_as_import(ContentRect const& canvas, std::string_view text, PastePlace place);
    // Starts reading the clipboard's image, unless a read runs already; the
    // frame that finds the read finished places it (`place_clipboard_image`).
    void paste_clipboard_image(PastePlace place, hobrel::Frame& frame);
    // The image read from the clipboard queued as one import for each paste
    // that waited for it, or why it could not be read in `status`.
    void place_clipboard_image(ContentRect const& canvas, Result<hobrel::ColorImage> image);
    // Dragged files' cards where they would land; dropped files and
    // addresses handed to the workers.
    void show_drop_preview(hobrel::Frame& frame, ContentRect const& content);
    void take_drops(hobrel::Frame& frame, ContentRect const& content, std::chrono::steady_clock::time_point until);
    // Adds one frame's drop to the backlog, on the open board.
    void add_to_drop_backlog(DropBacklog::Drop drop, ContentRect const& content);
    // Cards and requests for the dropped items, as many as fit before
    // `until`, at least one.
    void place_dropped_items(ContentRect const& content, std::chrono::steady_clock::time_point until);
    // Gives the dropped files' default cards the sizes probed since; true
    // when one changed.
    bool resize_drop_cards(std::chrono::steady_clock::time_point until);

    // Board point under a screen point, measured from the content centre.
    BoardPoint screen_to_board(ContentRect const& content, ImVec2 point) const;
    // Where new things land: the pointer inside the visible canvas, else
    // the visible canvas's centre.
    BoardPoint intake_target(ContentRect const& content) const;
    BoardRect visible_board_rect(ContentRect const& content) const;
    // The fixed 960 × 640 box board pastes and duplicates land in.
    BoardRect paste_visible_box() const;
    // The context of one paste, duplicate, delete or restack.
    BoardEditContext board_edit_context();
    ImportTarget import_target(ContentRect const& content, PendingImportTicket const& ticket, BoardPoint target) const;
    // A pending import on the open board, its card shown when it has one.
    PendingImportTicket start_pending_import(std::vector<BoardLayoutItem>& occupied, std::string label,
                                             std::optional<ImageSize> size, BoardPoint target);
    // The same on any board; only the open board shows the card now.
    PendingImportTicket start_pending_import(int64_t board_id, std::vector<BoardLayoutItem>& occupied,
                                             std::string label, std::optional<ImageSize> size, BoardPoint target);
    // Hands the request to the workers; a refusal takes the card back.
    bool submit_import(ImportRequest request, PendingImportTicket const& ticket, std::string queued_text);
    // Reads the board list again; a failure keeps the old list and sets `status`.
    void refresh_board_summaries();
    // Called when the window closes: turns the drops it accepted into
    // imports, finishes the imports and crops the canvas already shows
    // (`finish_local_imports`), saves every pending edit, writes the session
    // once more. What the close left unstored is named once the workers
    // were stopped (`stop_imports`, `report_unstored_work`).
    void on_exit();
    // Lets the local imports and crops queued or running end, pastes pressed
    // before the close included, and puts their results into the library and
    // the document, within the close's bound (`wait_for_local_work`);
    // downloads are stopped, and previews abandoned, running ones included.
    // The workers take no more requests after it.
    void finish_local_imports();
    // Waits for the clipboard reads of the pastes pressed but not yet placed
    // and queues their images (board items are pasted at once; addresses
    // are not fetched). A clipboard that does not answer within a few
    // seconds is given up, and its pastes named on standard error.
    void take_pastes_pressed_before_close();

    // Bounds the close (`CloseWatch`); none when the exit is not a window's
    // close. `close_requested_again` tells whether another close request
    // came meanwhile.
    CloseWatch* close_watch { nullptr };
    std::function<bool()> close_requested_again;
    // Set when the close ended with work unstored, which it named on
    // standard error: imports, crops, dropped files, web addresses, pastes
    // or edits.
    bool close_left_work_unstored { false };
    // Web addresses dropped or pasted before the close, which a closing
    // program does not fetch.
    std::vector<std::string> close_unfetched_addresses;
    // What the import workers left unfinished when they were stopped.
    UnfinishedImports imports_left_at_stop;
    // Turns the files dropped before the close into imports; later drops
    // are refused. A dropped address is not fetched by a closing program.
    void take_drops_accepted_before_close();
    // Waits for the local imports and crops until the close's bound leaves
    // only its share for the saves, applying their results as they come;
    // ends the process at a second close request.
    void wait_for_local_work();
    // What a close ending now would leave unstored, and the same told to the watch.
    UnstoredWork unstored_work() const;
    void note_unstored_work();
    // Names on standard error what the close leaves unstored.
    void report_unstored_work();
    // Writes every pending edit, waiting for a busy library as long as its
    // busy timeout; what cannot be saved is told on standard error.
    void save_edits_before_exit();
    // Ends the import workers, waiting at most `grace` for them, and keeps
    // what they left unfinished; false when some were left in a step that
    // cannot be stopped, and the process should end without further clean-up.
    bool stop_imports(std::chrono::milliseconds grace);
    // #0A0A0A, opaque: the canvas shows through wherever nothing is drawn.
    static std::array<float, 4> clear_color();

    // The session as it would be saved now.
    SessionSnapshot session_snapshot() const;
    // Takes over a session loaded from storage: camera, settings (semantic
    // search always on), sidebar, recent searches, document gap and snap.
    void apply_session(SessionSnapshot const& snapshot);
    // A stored camera into the document, brought within the board's range;
    // a pan that lay beyond it is reported in `status`.
    void apply_stored_camera(float pan_x, float pan_y, float zoom);

    // Writes the document's pending edits, then the session when it changed;
    // an error text goes to `status`, its reason once to standard error.
    void persist_changes(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // The failure becomes the status and is shown for a few seconds.
    void report_failure(std::string text);
    // The same for a write of `rows` rows of a board that failed. When that
    // board is the open one and another window deleted it, the rows are
    // counted for the line that leaves it, and the watch is asked at once.
    void report_unstored_edit(int64_t board_id, std::size_t rows, std::string text);
    // The failure line beside the collapsed-sidebar chip while it lasts.
    void show_failure_step(ContentRect const& content, std::chrono::steady_clock::time_point now,
                           hobrel::RepaintHandle const& repaint);

    // Loads the active board into the document: its draw order and its
    // annotations at once, its placements as their previews arrive (one
    // preview load per item, nearest the start view first). Does nothing
    // without storage or import workers; each failed step leaves its error
    // text in `status` and the next step still runs.
    void load_active_board();
    // Placeholder cards stand where the board's placements will show until
    // their first previews arrive; their keys are the negated item ids, so
    // they never meet the keys of pending imports.
    static int64_t loading_card_key(int64_t item_id) { return -item_id; }
    void show_loading_cards(std::span<BoardItemWithAsset const> items);
    void forget_loading_card(int64_t item_id);
    // Card keys to take off the board at the end of the current drain: one
    // pass for all of them instead of one per result.
    std::optional<std::unordered_set<int64_t>> cards_to_forget;
    // Set when each result wakes the loop for a pass between frames: a
    // frame then takes only its four and leaves the rest to those passes.
    bool results_wake_the_loop { false };
    // While a pass applies results, their timing lines wait here and are
    // written at its end in one go.
    std::optional<perf::LineBatch> perf_lines;
    void forget_card(int64_t key);
    // True when no placement whose preview is still on its way lies in
    // `canvas_rect` at the current camera.
    bool view_loaded(ScreenRect canvas_rect) const;
    // Reads the board a fresh start opens, with its camera and background,
    // and shows it; what was read counts as the saved session. False, with
    // the error in `status`, when it cannot be read.
    bool reload_active_viewport();
    // Shows the board with its camera and background; they count as the
    // saved session.
    void apply_board_viewport(int64_t board_id, BoardViewport const& viewport);
    // The board rectangle a 960 × 640 canvas centred on the origin shows
    // with the document's pan and zoom.
    BoardRect start_view() const;

    // With --perf-log, once: the first frame that drew every image in view.
    void log_view_complete(std::chrono::steady_clock::time_point frame_start, ScreenRect canvas_rect);
    // Takes IMPORT_RESULTS_PER_FRAME results without waiting, then more
    // until `budget` has passed, applies each and finishes its outcome; asks
    // for another frame when it stopped before the channel ran dry.
    void take_import_results(TextureMaker& maker, hobrel::RepaintHandle const& repaint,
                             std::chrono::microseconds budget = IMPORT_DRAIN_BUDGET);
    // Between frames: applies waiting results for BETWEEN_FRAMES_DRAIN_BUDGET
    // and asks for a frame only when one of them changes what the screen
    // shows; wakes the loop again while results are left.
    void take_import_results_between_frames(hobrel::RepaintHandle const& repaint);
    // Applies results for `budget`, at least `at_least` of them when waiting.
    // With `Settle::AtNextFrame` the previews' draw order is settled and the
    // loading cards they replace are dropped by the next pass that settles
    // (the next frame's, or the exit's): a board load then moves its
    // placements into order once a frame instead of once a pass.
    enum class Settle { Now, AtNextFrame };
    DrainOutcome drain_import_results(TextureMaker& maker, std::chrono::microseconds budget, uint64_t at_least,
                                      Settle settle = Settle::Now);
    // Settles what passes between frames left for the next frame.
    void settle_drained_results();
    // Whether applying `result` can change what the last frame showed: a
    // preview load of a placement wholly outside the canvas cannot.
    bool changes_screen(ImportResult const& result) const;
    ImportOutcome apply_import_result(ImportResult result, TextureMaker& maker);
    LoadedOutcome apply_loaded_item(ImportResult::Loaded loaded, TextureMaker& maker);
    void finish_import(LoadedOutcome outcome);
    // Asks the workers to rebuild the asset's preview of `tier` unless that
    // rebuild is already in flight; answers a refusal text.
    std::optional<std::string> queue_preview_rebuild(BoardItemWithAsset const& item, PreviewTier tier);

    // Sends a background preview load for each placement the canvas asked a
    // better tier for, unless one at least as good is in flight; answers the
    // last refusal text. Without import workers the requests stay queued.
    std::optional<std::string> queue_visible_preview_loads();

    // Submits one Overview preview load per item, nearest `viewport` first;
    // stops at the first refusal and answers its text.
    static std::optional<std::string> queue_board_preview_loads(ImportWorkers& workers,
                                                                std::vector<BoardItemWithAsset> items,
                                                                BoardRect viewport, int64_t board_id,
                                                                WorkspaceSettings const& settings,
                                                                std::size_t max_texture_side, bool perf_log);
};

// Why a dropped or pasted path cannot be imported: missing, a folder, not
// a regular file (device, pipe, socket) or unreadable; none when it can.
std::optional<std::string> refuse_unreadable_file(std::filesystem::path const& path);

// Makes the window a drop target for files and web addresses from other
// programs; what is dropped waits for the frame's drop step.
// Answers the gate that the close shuts; none without a window.
std::shared_ptr<DropGate> register_drop_target(hobrel::StartContext const& context);

// Builds the App once the window and its GL context exist: fonts and theme,
// the library, the saved session. Never fails: a library that cannot be
// opened gives an App without storage whose status says why.
std::unique_ptr<App> create_app(hobrel::StartContext& context, StartupOptions const& options);

// The recent searches kept from a stored list: trimmed, blanks and repeats
// dropped, at most RECENT_SEARCHES_MAX, in their order.
std::vector<std::string> restore_recent_searches(std::vector<std::string> const& stored);

// A click of any pointer button this frame whose position is known and lies
// outside the rectangle (min x, min y, max x, max y); the edges count as
// inside.
bool outside_click(ImVec4 rect);

// The toolkit's input of this frame as the search result steps read it:
// pointer, clicks and releases, the arrow keys and Enter with Shift and Ctrl.
search::ResultFrameInput read_result_frame_input();

}  // namespace app
