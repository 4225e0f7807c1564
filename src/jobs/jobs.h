// Import jobs: the requests the shell hands to the import workers, the
// results it takes back, the worker pool, and the jobs themselves (file,
// clipboard-image, web-address and crop imports, preview loads and rebuilds,
// SVG assets, preview texture upload through the `WorkerGpuContext` the
// shell provides). This is the header other folders include.
//
// Requests and results are plain values that move between threads; nothing
// in them refers back to the shell. Every job works on its own copy of the
// `Storage` handle, so each storage step opens its own connection.
#pragma once

#include "canvas/canvas.h"
#include "image_formats/image_formats.h"
#include "jobs/drop_payload.h"
#include "jobs/web_address.h"
#include "jobs/web_fetch.h"
#include "storage/storage.h"
#include "support/channel.h"
#include "support/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

// ---------------------------------------------------------------------------
// Timing record

using ImportClock = std::chrono::steady_clock;

// Travels with a request and comes back in its result when timing lines are
// on. The shell sets `queued_at`; workers fill the durations, the shell `ui`.
struct ImportTrace {
    ImportClock::time_point queued_at;
    ImportClock::duration queue {};
    ImportClock::duration decode {};
    ImportClock::duration store {};
    ImportClock::duration preview {};
    ImportClock::duration worker {};
    ImportClock::duration ui {};

    static ImportTrace starting_now() { return ImportTrace { .queued_at = ImportClock::now() }; }
};

// Milliseconds of a duration as the timing lines print them.
double duration_ms(ImportClock::duration duration);

// ---------------------------------------------------------------------------
// GPU upload from worker threads

// The GPU side of one import worker. It is made on the main thread (where
// the window's context is current), then used only by its worker thread;
// the pool destroys it on the main thread after the worker was joined.
class WorkerGpuContext {
public:
    virtual ~WorkerGpuContext() = default;
    // Runs on the worker thread before its first job; false turns uploads
    // off for this worker, whose results then carry pixels only.
    virtual bool attach_to_current_thread() = 0;
    // Runs on the worker thread after its last job.
    virtual void detach_from_current_thread() = 0;
    // Uploads exactly width × height × 4 bytes; the texture is complete and
    // drawable from the main context when this returns.
    virtual Result<std::shared_ptr<PreviewTexture const>> upload_rgba(std::span<uint8_t const> rgba, uint32_t width,
                                                                      uint32_t height) = 0;
};

// Makes one worker's GPU context on the main thread; nullptr when none can
// be made (that worker then hands pixels to the main thread).
using GpuContextFactory = std::function<std::unique_ptr<WorkerGpuContext>()>;

// Asks the window for another frame; callable from any thread.
using RepaintWaker = std::function<void()>;

// No texture when `render_state` is null (the pixels are not examined);
// "preview pixel buffer did not match preview dimensions" for a buffer that
// is not width × height × 4 bytes; otherwise the uploaded texture.
Result<std::shared_ptr<PreviewTexture const>> upload_preview_texture(WorkerGpuContext* render_state,
                                                                     std::span<uint8_t const> rgba, uint32_t width,
                                                                     uint32_t height);

// ---------------------------------------------------------------------------
// Requests

// Where and how an imported image lands; shared by the file, clipboard-image
// and web-address requests.
struct ImportTarget {
    std::optional<ImportTrace> trace;
    int64_t board_id { 0 };
    std::optional<uint64_t> placeholder_id;   // present for every request the shell builds
    BoardPoint origin;
    BoardRect visible_rect;
    uint64_t max_texture_side { UINT64_MAX };
    std::optional<BoardPoint> preferred_centre;
    uint32_t canvas_image_max_side { 2000 };
    float import_target_canvas_area { 90000.0f };
    float import_gap { 24.0f };
    bool auto_scale { true };
};

struct ImportRequest {
    struct File {
        ImportTarget target;
        std::filesystem::path path;
    };
    struct ClipboardImage {
        ImportTarget target;
        support::PixelBytes rgba;
        uint32_t width { 0 };
        uint32_t height { 0 };
    };
    struct Url {
        ImportTarget target;
        std::string url;
    };
    struct Crop {
        CropRequest crop;
        uint64_t max_texture_side { UINT64_MAX };
        uint32_t canvas_image_max_side { 2000 };
    };
    struct LoadPreview {
        std::optional<uint64_t> placeholder_id;
        BoardItemWithAsset item;
        std::optional<ImportTrace> trace;
        int64_t board_id { 0 };
        uint64_t max_texture_side { UINT64_MAX };
        uint32_t max_side { 2000 };
        bool background { false };
        PreviewTier tier { PreviewTier::Working };
    };
    struct RebuildPreview {
        BoardItemWithAsset item;
        uint32_t max_side { 2000 };
        PreviewTier tier { PreviewTier::Working };
    };

    std::variant<File, ClipboardImage, Url, Crop, LoadPreview, RebuildPreview> kind;
};

// ---------------------------------------------------------------------------
// Results

enum class ImportSourceKind : uint8_t { Existing = 0, File = 1, Clipboard = 2, Url = 3 };
enum class PreviewSourceKind : uint8_t { Original = 0, Cache = 1 };
std::string_view to_text(PreviewSourceKind);   // "Original", "Cache"

// Where a preview load took its pixels from.
struct LoadDiagnostics {
    std::filesystem::path source_path;
    uint64_t source_bytes { 0 };
    uint32_t source_width { 0 };
    uint32_t source_height { 0 };
    PreviewSourceKind source_kind { PreviewSourceKind::Original };
    bool backfilled_cache { false };
};

// How the board draws a loaded item.
struct PreviewVisual {
    struct Svg {
        std::string uri;                                   // "bytes://asset-svg-{path hash}.svg"
        std::shared_ptr<std::vector<uint8_t> const> bytes;
        uint64_t width { 0 };
        uint64_t height { 0 };
    };
    // No renderer, or an animation whose frames travel beside it.
    struct NoTexture {};
    struct Texture {
        std::shared_ptr<PreviewTexture const> texture;
    };
    std::variant<Svg, NoTexture, Texture> kind { NoTexture {} };
};

struct ImportResult {
    struct Loaded {
        std::optional<uint64_t> placeholder_id;
        BoardItemWithAsset item;
        support::PixelBytes preview_rgba;            // empty for SVG assets
        std::optional<ResizedAnimation> animation;
        std::optional<LoadDiagnostics> diagnostics;   // preview loads of raster assets only
        PreviewVisual visual;
        std::optional<ImportTrace> trace;
        int64_t board_id { 0 };
        uint32_t preview_width { 0 };
        uint32_t preview_height { 0 };
        PreviewTier tier { PreviewTier::Working };
        ImportSourceKind source { ImportSourceKind::Existing };
    };
    struct Cropped {
        // Takes its final name when the shell relinks the placement to it;
        // a crop answer dropped unapplied removes its file.
        std::optional<PendingOriginal> original;
        support::PixelBytes preview_rgba;
        PreviewVisual visual;
        int64_t item_id { 0 };
        uint64_t file_size { 0 };
        Point centre_offset;
        uint32_t width { 0 };
        uint32_t height { 0 };
        uint32_t preview_width { 0 };
        uint32_t preview_height { 0 };
        PreviewTier tier { PreviewTier::Overview };
    };
    struct PreviewRebuilt {
        int64_t asset_id { 0 };
        PreviewTier tier { PreviewTier::Working };
    };
    struct PreviewRebuildFailed {
        std::string error;
        int64_t asset_id { 0 };
        PreviewTier tier { PreviewTier::Working };
    };
    struct Failed {
        std::optional<int64_t> board_id;
        std::optional<uint64_t> placeholder_id;
        std::optional<int64_t> item_id;
        std::string label;   // shown as "{label}: {error}"
        std::string error;
    };

    std::variant<Loaded, Cropped, PreviewRebuilt, PreviewRebuildFailed, Failed> kind;
};

// ---------------------------------------------------------------------------
// Placement and scale of new images

// min(sqrt(max(area, 1) / (width × height)), 1) when `auto_scale` is set and
// both sides are non-zero, else 1; never enlarges.
float import_scale(uint32_t width, uint32_t height, bool auto_scale, float import_target_canvas_area);

// The size a new image takes up when a spot is searched for it.
struct Footprint {
    float width { 0 };
    float height { 0 };
};
Footprint import_footprint(uint32_t width, uint32_t height, float scale);

// The placeholder's centre while it is still clear of every stored item by
// `gap`, else a free spot near `origin`; the layout's error text unchanged.
Result<BoardPoint> choose_import_position(Storage const& storage, int64_t board_id, BoardPoint origin,
                                          std::optional<BoardPoint> preferred_centre, BoardRect visible_rect,
                                          Footprint footprint, float gap);

// ---------------------------------------------------------------------------
// SVG assets

struct SvgDocument {
    std::shared_ptr<std::vector<uint8_t> const> bytes;
    uint32_t width { 1 };
    uint32_t height { 1 };
};

bool is_svg_mime(std::string_view mime_type);
// "failed to open SVG: {}" or the text of `parse_svg_size`. Opened and
// read as `decode_image_file` opens and reads an image: anything but a
// regular file is refused without waiting.
Result<SvgDocument> read_svg_file(support::FileToRead const& file);
// "failed to parse SVG: {}"; each side rounded, at least 1.
Result<SvgDocument> parse_svg_size(std::vector<uint8_t> bytes);
namespace jobs {
// Width and height from an image file's header, without decoding pixels;
// none when the file cannot be read or its format is not recognised.
std::optional<std::pair<uint32_t, uint32_t>> read_image_header_size(std::filesystem::path const& path);
}  // namespace jobs

// Stable within a run and the same for equal paths.
uint64_t path_hash(std::filesystem::path const& path);
std::string svg_image_uri(std::filesystem::path const& stored_path);

// ---------------------------------------------------------------------------
// The jobs

// Decodes a file for a preview of at most `largest_side`: JPEG files much
// larger than that are decoded at a reduced DCT scale, opaque still WebP
// files at least twice as large straight to the preview's size (the result's
// source_width/source_height keep the full size), everything else as
// `decode_image_file` does. The file is opened once, as that opens it.
Result<DecodedImage> decode_image_file_for_preview(support::FileToRead const& file, uint64_t largest_side);

// Said of an import given up because `stop` was requested (the program is
// closing). Imports look at `stop` between their steps, never after their
// rows were committed; a download is given up at once.
inline constexpr std::string_view IMPORT_CANCELLED_ERROR = "import cancelled";

Result<ImportResult::Loaded> import_image_file(Storage const& storage, ImportTarget& target,
                                               std::filesystem::path const& path, WorkerGpuContext* render_state,
                                               std::stop_token stop = {});
Result<ImportResult::Loaded> import_clipboard_image(Storage const& storage, ImportTarget& target,
                                                    support::PixelBytes rgba, uint32_t width, uint32_t height,
                                                    WorkerGpuContext* render_state, std::stop_token stop = {});
ImportResult import_web_address(Storage const& storage, ImportTarget& target, std::string const& url,
                                WorkerGpuContext* render_state, std::stop_token stop = {});
ImportResult run_crop_job(Storage const& storage, ImportRequest::Crop const& request, WorkerGpuContext* render_state);

// Largest preview side of a tier: Overview min(n, 256), Working n, Detail max(n, 4096).
uint32_t preview_side_for_tier(PreviewTier tier, uint32_t max_side);

struct RebuiltPreview {
    support::PixelBytes rgba;
    uint32_t width { 0 };
    uint32_t height { 0 };
    LoadDiagnostics diagnostics;
};

// Whether a preview load keeps the cache up to date (a missing preview is
// written, an unreadable one replaced) or leaves the library as it is and
// makes the preview in memory from the file it would have started from.
enum class PreviewCacheWrites : uint8_t { Allowed, None };

ImportResult load_asset_preview(Storage const& storage, int64_t board_id, std::optional<uint64_t> placeholder_id,
                                BoardItemWithAsset item, uint64_t max_texture_side, uint32_t max_side,
                                PreviewTier tier, std::optional<ImportTrace> trace, WorkerGpuContext* render_state,
                                PreviewCacheWrites writes = PreviewCacheWrites::Allowed);
Result<RebuiltPreview> rebuild_asset_preview(Storage const& storage, BoardItemWithAsset const& item,
                                             uint32_t largest_side, PreviewTier tier);

// Web addresses: "{host with dots as hyphens}-image" when the last path
// segment gives no stem. `url` must already be a parsed http(s) address.
Result<std::string> remote_image_name(std::string_view url);

// Runs one request to its one result; imports given up through `stop`
// answer IMPORT_CANCELLED_ERROR.
ImportResult run_import_request(Storage const& storage, ImportRequest request, WorkerGpuContext* render_state,
                                std::stop_token stop = {});

// ---------------------------------------------------------------------------
// The worker pool

// Web workers run only web-address imports, which mostly wait on the
// network: a server that never answers holds one of them, never a worker
// that local imports need.
enum class ImportWorkerRole : uint8_t { General = 0, Interactive = 1, Background = 2, Web = 3 };

struct WorkerCounts {
    unsigned general { 0 };
    unsigned interactive { 0 };
    unsigned background { 0 };
    unsigned web { 0 };
    bool operator==(WorkerCounts const&) const = default;
};

// Web workers, whatever the number of processors: they wait, they do not compute.
inline constexpr unsigned WEB_WORKERS = 4;

// One General worker below two processors (0 counts as 1), else
// min(p − 1, 4) Interactive workers and one Background worker; always
// WEB_WORKERS Web workers.
WorkerCounts worker_counts_for(unsigned processors);

inline constexpr std::string_view SHUTTING_DOWN_ERROR = "import worker is shutting down";

// The local work not done yet, queued or running: file and clipboard-image
// imports, and crops.
struct LocalWorkLeft {
    size_t imports { 0 };
    size_t crops { 0 };
    bool operator==(LocalWorkLeft const&) const = default;
};

// The imports and web addresses a close leaves unfinished, by name: a
// file's path, "clipboard image", or the address.
struct UnfinishedImports {
    // Never started, or stopped before anything was stored.
    std::vector<std::string> imports;
    std::vector<std::string> addresses;
    // Still running: they may yet be stored.
    std::vector<std::string> running_imports;
    std::vector<std::string> running_addresses;
    bool operator==(UnfinishedImports const&) const = default;
};

// The name a close gives the request if it leaves it unstored; none for
// crops and previews.
std::optional<std::string> unfinished_name(ImportRequest const& request);

// How a job ended, as its worker tells the queue: the name its request had
// before the job took its contents, and whether a stop ended it before it
// stored anything.
struct JobEnd {
    std::optional<std::string> name;
    bool stopped { false };
};

// The request lists behind one mutex; shared by the pool and its workers.
// Web-address imports have a list of their own, served by Web workers (and
// by a General worker after everything else).
class ImportQueue {
public:
    Result<void> submit(ImportRequest request);
    // Every request in order under one lock and one wake-up, or none of
    // them once shutdown began: a drop of hundreds of files or a board load
    // queues in one step.
    Result<void> submit_all(std::vector<ImportRequest> requests);
    // The front request of the first non-empty list of the role, without waiting.
    std::optional<ImportRequest> try_take(ImportWorkerRole role);
    // Waits for work; nullopt once shutdown began.
    std::optional<ImportRequest> take(ImportWorkerRole role);
    // Refuses new requests, abandons the queued ones and asks running jobs
    // to stop.
    void shut_down();
    // The close that keeps what the person already sees: new requests are
    // refused, queued previews and web addresses abandoned and downloads
    // asked to stop, while local imports and crops, queued or running, are
    // still served; a worker's `take` answers nullopt once none is left.
    void finish_local_work();
    // Waits at most `timeout` for the local work to be done; true when it is.
    bool wait_for_local_work(std::chrono::milliseconds timeout);
    LocalWorkLeft local_work_left();
    // The imports and addresses neither stored nor failed for a reason of
    // their own: still queued, abandoned by the close, stopped, or running.
    UnfinishedImports unfinished();
    // Told by the worker that ran a request, once its result is handed over;
    // without a name in `end` the request's own is taken.
    void job_done(ImportRequest const& request, JobEnd end = {});
    // Requested once shutdown began; the jobs the workers run look at it.
    std::stop_token stop_token() const { return stop_.get_token(); }
    // Requested once either kind of close began; web-address imports look at
    // it instead.
    std::stop_token download_stop_token() const { return downloads_stop_.get_token(); }

private:
    std::optional<ImportRequest> take_locked(ImportWorkerRole role);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ImportRequest> shared_queue_;
    std::deque<ImportRequest> interactive_queue_;
    std::deque<ImportRequest> background_queue_;
    std::deque<ImportRequest> web_queue_;
    enum class Phase : uint8_t { Open, Finishing, Closed };
    Phase phase_ { Phase::Open };
    LocalWorkLeft local_left_;
    // Taken by a worker and not done, by name, with whether each is an address.
    std::vector<std::pair<std::string, bool>> running_;
    // Abandoned by the close or stopped by it.
    UnfinishedImports dropped_;
    std::condition_variable local_done_;
    std::stop_source stop_;
    std::stop_source downloads_stop_;
};

class ImportWorkers {
public:
    static ImportWorkers start(Storage storage, RepaintWaker waker, GpuContextFactory gpu = {});
    static ImportWorkers spawn(Storage storage, RepaintWaker waker, GpuContextFactory gpu, WorkerCounts counts);

    ImportWorkers(ImportWorkers&&) noexcept;
    ImportWorkers& operator=(ImportWorkers&&) noexcept;
    // Shuts the pool down: queued requests are abandoned, running jobs are
    // asked to stop, the threads are joined.
    ~ImportWorkers();

    Result<void> submit(ImportRequest request);
    Result<void> submit_all(std::vector<ImportRequest> requests);
    // Never waits.
    std::optional<ImportResult> try_take_result();
    // Drops the receiving end: later results are discarded.
    void close_results();
    // Begins the close that keeps the local imports and crops queued or
    // running (ImportQueue::finish_local_work); downloads end at once, and a
    // preview load still running is not waited for. Their results stay to be
    // taken; then shut the pool down.
    void finish_local_work();
    // Waits at most `timeout` for that local work; true when it is done.
    bool wait_for_local_work(std::chrono::milliseconds timeout);
    // What a close ending now would leave unstored (ImportQueue::unfinished).
    UnfinishedImports unfinished() const;
    void shutdown();
    // Shuts down, waiting at most `grace` for the workers. True when every
    // thread ended and was joined. Otherwise the ones still in a step that
    // cannot be stopped are left running on their own: their results are
    // dropped, what they hold stays alive, and the caller should end the
    // process without running destructors that could pull state from under
    // them. Transactions keep the library sound, and what such a worker
    // leaves half-written stays a temporary file for the next sweep.
    // `unfinished`, when given, receives what the workers left unfinished
    // once they ended or the grace ran out.
    bool shutdown_within(std::chrono::milliseconds grace, UnfinishedImports* unfinished = nullptr);
    size_t worker_count() const;

private:
    struct State;
    explicit ImportWorkers(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
