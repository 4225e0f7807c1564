// One request in, exactly one result out: the dispatch every import worker
// runs for each request it takes.
#include "jobs/jobs.h"
#include "support/guarded_work.h"

namespace {

// Each request is dispatched by its kind to one job, and whatever happens there is turned into a
// single ImportResult. RequestRunner calls the jobs and converts the errors they return. When a
// job breaks off without returning, FallbackFailure builds the answer instead, from a copy of the
// request's labels and ids made before the job could move them away. Both paths fill the same
// identifying fields, so the receiver can match a failure to its placeholder, item or asset.
ImportResult failed_import(ImportTarget const& target, std::string label, std::string error) {
    return { ImportResult::Failed { target.board_id, target.placeholder_id, std::nullopt, std::move(label),
                                    std::move(error) } };
}

// Made for one visit and holding only borrowed storage and GPU context. Requests arrive as
// non-const references so that jobs can move large contents out of them.
struct RequestRunner {
    Storage const& storage;
    WorkerGpuContext* render_state;
    std::stop_token stop;

    ImportResult operator()(ImportRequest::File& request) const {
        auto loaded = import_image_file(storage, request.target, request.path, render_state, stop);
        if (!loaded) return failed_import(request.target, request.path.string(), std::move(loaded).error());
        return { std::move(*loaded) };
    }

    ImportResult operator()(ImportRequest::ClipboardImage& request) const {
        // The pixels leave the request here, while its target stays behind for the failure answer.
        auto loaded = import_clipboard_image(storage, request.target, std::move(request.rgba), request.width,
                                             request.height, render_state, stop);
        if (!loaded) return failed_import(request.target, "clipboard", std::move(loaded).error());
        return { std::move(*loaded) };
    }

    ImportResult operator()(ImportRequest::Url& request) const {
        return import_web_address(storage, request.target, request.url, render_state, stop);
    }

    // Crops, like the preview jobs below, are not given the stop token, so a shutdown that joins
    // the workers waits for them to finish.
    ImportResult operator()(ImportRequest::Crop& request) const { return run_crop_job(storage, request, render_state); }

    ImportResult operator()(ImportRequest::LoadPreview& request) const {
        return load_asset_preview(storage, request.board_id, request.placeholder_id, std::move(request.item),
                                  request.max_texture_side, request.max_side, request.tier, request.trace,
                                  render_state);
    }

    ImportResult operator()(ImportRequest::RebuildPreview& request) const {
        // Both answers name the asset by this id. The rebuilt pixels are not passed on; success
        // reports only the asset and tier.
        int64_t const asset_id = request.item.asset.id;
        auto rebuilt = rebuild_asset_preview(storage, request.item, preview_side_for_tier(request.tier, request.max_side),
                                             request.tier);
        if (!rebuilt) return { ImportResult::PreviewRebuildFailed { std::move(rebuilt).error(), asset_id, request.tier } };
        return { ImportResult::PreviewRebuilt { asset_id, request.tier } };
    }
};

}  // namespace

namespace {

// The result a request gets when its job cannot finish at all (memory ran
// out, or a library threw): the same fields its own failures carry.
struct FallbackFailure {
    ImportResult operator()(ImportRequest::File const& r) const { return failed_import(r.target, r.path.string(), error); }
    ImportResult operator()(ImportRequest::ClipboardImage const& r) const { return failed_import(r.target, "clipboard", error); }
    ImportResult operator()(ImportRequest::Url const& r) const { return failed_import(r.target, r.url, error); }
    // A crop request carries no board or placeholder, so the item id alone identifies what failed.
    ImportResult operator()(ImportRequest::Crop const& r) const {
        return { ImportResult::Failed { std::nullopt, std::nullopt, r.crop.item_id, r.crop.asset.original_path,
                                        error } };
    }
    ImportResult operator()(ImportRequest::LoadPreview const& r) const {
        return { ImportResult::Failed { r.board_id, r.placeholder_id, r.item.item.id, r.item.asset.original_path,
                                        error } };
    }
    ImportResult operator()(ImportRequest::RebuildPreview const& r) const {
        return { ImportResult::PreviewRebuildFailed { error, r.item.asset.id, r.tier } };
    }
    // Copied into the answer, since the call operators are const and cannot move it.
    std::string error;
};

ImportResult fallback_for(ImportRequest const& request, std::string error) {
    return std::visit(FallbackFailure { std::move(error) }, request.kind);
}

}  // namespace

ImportResult run_import_request(Storage const& storage, ImportRequest request, WorkerGpuContext* render_state,
                                std::stop_token stop) {
    // Pixels of a clipboard request are moved into the job; the fallback
    // needs only the labels and ids, so it is made from a copy without them.
    ImportRequest const labels = std::visit(
        [](auto const& kind) -> ImportRequest {
            // Width and height are kept and the buffer is left empty. For a 4000 × 3000 image that
            // avoids copying 4000 × 3000 × 4 = 48,000,000 bytes.
            if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, ImportRequest::ClipboardImage>)
                return { ImportRequest::ClipboardImage { kind.target, {}, kind.width, kind.height } };
            else
                return { kind };
        },
        request.kind);
    // The job works on request while the fallback reads only labels, so it does not matter how
    // much the job had already moved out.
    return support::guarded(
        [&] { return std::visit(RequestRunner { storage, render_state, std::move(stop) }, request.kind); },
        [&](std::string const& text) { return fallback_for(labels, text); });
}
