// One request in, exactly one result out: the dispatch every import worker
// runs for each request it takes.
#include "jobs/jobs.h"

namespace {

ImportResult failed_import(ImportTarget const& target, std::string label, std::string error) {
    return { ImportResult::Failed { target.board_id, target.placeholder_id, std::nullopt, std::move(label),
                                    std::move(error) } };
}

struct RequestRunner {
    Storage const& storage;
    WorkerGpuContext* render_state;

    ImportResult operator()(ImportRequest::File& request) const {
        auto loaded = import_image_file(storage, request.target, request.path, render_state);
        if (!loaded) return failed_import(request.target, request.path.string(), std::move(loaded).error());
        return { std::move(*loaded) };
    }

    ImportResult operator()(ImportRequest::ClipboardImage& request) const {
        auto loaded = import_clipboard_image(storage, request.target, std::move(request.rgba), request.width,
                                             request.height, render_state);
        if (!loaded) return failed_import(request.target, "clipboard", std::move(loaded).error());
        return { std::move(*loaded) };
    }

    ImportResult operator()(ImportRequest::Url& request) const {
        return import_web_address(storage, request.target, request.url, render_state);
    }

    ImportResult operator()(ImportRequest::Crop& request) const { return run_crop_job(storage, request, render_state); }

    ImportResult operator()(ImportRequest::LoadPreview& request) const {
        return load_asset_preview(storage, request.board_id, request.placeholder_id, std::move(request.item),
                                  request.max_texture_side, request.max_side, request.tier, request.trace,
                                  render_state);
    }

    ImportResult operator()(ImportRequest::RebuildPreview& request) const {
        int64_t const asset_id = request.item.asset.id;
        auto rebuilt = rebuild_asset_preview(storage, request.item, preview_side_for_tier(request.tier, request.max_side),
                                             request.tier);
        if (!rebuilt) return { ImportResult::PreviewRebuildFailed { std::move(rebuilt).error(), asset_id, request.tier } };
        return { ImportResult::PreviewRebuilt { asset_id, request.tier } };
    }
};

}  // namespace

ImportResult run_import_request(Storage const& storage, ImportRequest request, WorkerGpuContext* render_state) {
    return std::visit(RequestRunner { storage, render_state }, request.kind);
}
