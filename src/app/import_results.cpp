// Worker answers coming back into the shell: at most a few per frame, each
// put into the document and finished with its status and timing line.
#include "app/app.h"

#include "perf/timing_lines.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

namespace app {

namespace {

// Joins several lambdas into one callable, from which std::visit picks the overload for the
// alternative held; an alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return duration_ms(to - from);
}

// Takes the visual by value and moves its contents on, so the SVG bytes and the texture handle
// change owner without a copy.
TextureSource texture_source_of(PreviewVisual visual) {
    return std::visit(Overloaded {
                          [](PreviewVisual::Svg svg) -> TextureSource {
                              return CanvasTexture::Owned { std::move(svg.uri), std::move(svg.bytes), svg.width,
                                                            svg.height };
                          },
                          [](PreviewVisual::NoTexture) -> TextureSource { return PixelsOnly {}; },
                          [](PreviewVisual::Texture texture) -> TextureSource {
                              return CanvasTexture::Shared { std::move(texture.texture) };
                          },
                      },
                      std::move(visual.kind));
}

}  // namespace

// A result is taken while either the count is below `at_least` or time is left, so the minimum
// wins over the budget: with a zero budget and a minimum of 3, three waiting results are taken and
// no more. The clock is read only between results, so one slow result can overrun the budget.
DrainOutcome App::drain_import_results(TextureMaker& maker, std::chrono::microseconds budget, uint64_t at_least,
                                       Settle settle) {
    DrainOutcome drained;
    auto const started = std::chrono::steady_clock::now();
    uint64_t& taken = drained.taken;
    // Made only when absent: a pass that left settling for later keeps its keys here, and a fresh
    // set would lose them.
    if (!cards_to_forget) cards_to_forget.emplace();
    if (perf_started_at) perf_lines.emplace();
    // Previews join the draw order once, at the end of the pass.
    canvas_document.begin_preview_batch();
    while (taken < at_least || std::chrono::steady_clock::now() - started < budget) {
        auto result = import_workers->try_take_result();
        if (!result) {
            // Set only when the workers had no answer ready. A loop ended by the budget leaves it
            // false, which tells the callers to come back for the rest.
            drained.ran_dry = true;
            break;
        }
        ++taken;
        // Asked before the result is moved into `apply_import_result`. Once one result has changed
        // the screen, the later ones are not tested.
        drained.screen_changed = drained.screen_changed || changes_screen(*result);
        // Anything but the preview of a stored placement may read the draw order.
        if (auto const* loaded = std::get_if<ImportResult::Loaded>(&result->kind);
            !loaded || loaded->source != ImportSourceKind::Existing)
            canvas_document.settle_placement_order();
        ImportOutcome outcome = apply_import_result(std::move(*result), maker);
        std::visit(Overloaded {
                       [&](LoadedOutcome& loaded) { finish_import(std::move(loaded)); },
                       [&](ImportResult::Cropped& cropped) { complete_crop(std::move(cropped)); },
                       [&](ImportOutcome::Failed& failed) {
                           if (failed.placeholder_id) forget_pending_import(failed.board_id, *failed.placeholder_id);
                           // The set lets each distinct text reach stderr once; a repeat is still
                           // passed to `report_unstored_edit`. The message is moved away there, so
                           // the printing comes first.
                           if (logged_import_failures.insert(failed.message).second)
                               std::fprintf(stderr, "%s\n", failed.message.c_str());
                           report_unstored_edit(failed.board_id, failed.unstored_rows, std::move(failed.message));
                       },
                       [&](ImportOutcome::Message& message) {
                           if (message.text) report_failure(std::move(*message.text));
                       },
                   },
                   outcome.kind);
    }
    if (settle == Settle::Now) settle_drained_results();
    // Read after settling, so a pass that settles counts that work in its time.
    double const drain_ms = ms_between(started, std::chrono::steady_clock::now());
    // The counters are those of the previous frame's canvas: this frame's is drawn later.
    if (taken > 0 && perf_started_at)
        perf_lines->add(perf::drain_line(taken, drain_ms,
                                         { render_stats.visible, render_stats.draw_calls, render_stats.groups,
                                           render_stats.fallback }));
    perf_lines.reset();   // written as it goes
    drained.ms = drain_ms;
    return drained;
}

void App::take_import_results(TextureMaker& maker, hobrel::RepaintHandle const& repaint,
                              std::chrono::microseconds budget) {
    if (!import_workers) return;
    // IMPORT_RESULTS_PER_FRAME is the floor here, not the cap: more results are taken while the
    // budget lasts.
    DrainOutcome const drained = drain_import_results(maker, budget, IMPORT_RESULTS_PER_FRAME);
    last_drain_count = drained.taken;
    last_drain_ms = drained.ms;
    if (!drained.ran_dry) repaint.request_repaint();
}

// The order matters: pastes are taken up before the workers are told to finish, and the drain
// comes after the wait, when the answers are there to take. A zero budget with the largest minimum
// makes the drain run until no answer is left.
void App::finish_local_imports() {
    if (!import_workers) return;
    take_pastes_pressed_before_close();
    import_workers->finish_local_work();
    wait_for_local_work();
    // A crop's rows are written only when its answer is applied.
    if (texture_maker) drain_import_results(*texture_maker, {}, UINT64_MAX, Settle::AtNextFrame);
}

// Closes the preview batch and removes the cards of all results gathered since the last settling,
// possibly over several drains, in one sweep of the placeholders. Dropping the set afterwards lets
// the next drain start with an empty one.
void App::settle_drained_results() {
    canvas_document.end_preview_batch();
    if (cards_to_forget && !cards_to_forget->empty())
        std::erase_if(canvas_document.import_placeholders,
                      [&](ImportPlaceholder const& card) { return cards_to_forget->contains(card.key); });
    cards_to_forget.reset();
}

void App::take_import_results_between_frames(hobrel::RepaintHandle const& repaint) {
    if (!import_workers || !texture_maker) return;
    // Nothing reads the document before the next frame, whose own pass
    // settles first thing.
    DrainOutcome const drained =
        drain_import_results(*texture_maker, BETWEEN_FRAMES_DRAIN_BUDGET, 0, Settle::AtNextFrame);
    // Results that changed nothing visible ask for no repaint; results still waiting only wake the
    // loop.
    if (drained.screen_changed) repaint.request_repaint();
    if (!drained.ran_dry) repaint.wake();
}

// Errs towards true: only the preview of a stored placement on the active board, with known canvas
// rectangles, can be found off screen.
bool App::changes_screen(ImportResult const& result) const {
    auto const* loaded = std::get_if<ImportResult::Loaded>(&result.kind);
    if (!loaded || loaded->source != ImportSourceKind::Existing || loaded->board_id != active_board_id ||
        !last_canvas_rects)
        return true;
    auto const& [canvas, visible] = *last_canvas_rects;
    BoardItemRecord const& item = loaded->item.item;
    // The floor also covers a NaN scale, since fmax returns its other operand.
    float const scale = std::fmax(item.scale, 0.01f);
    float const zoom = canvas_document.zoom;
    Point const pan = canvas_document.pan;
    // Whatever its rotation, the image lies within the circle through its
    // corners; the margin covers outlines and selection handles.
    constexpr float MARGIN = 32.0f;
    // A 600 by 800 image at zoom 1 and scale 1 has a diagonal of 1000, so the radius is 500 + 32 =
    // 532. With its centre 500 past the right edge it still counts as visible, at 533 it does not.
    float const radius = zoom * scale * 0.5f *
                             std::hypot(float(loaded->item.asset.width), float(loaded->item.asset.height)) +
                         MARGIN;
    Point const centre = canvas.centre();
    // Item positions are measured from the canvas centre and grow with the zoom; the pan is
    // already in screen units and is added as it is.
    float const x = centre.x + pan.x + zoom * item.x;
    float const y = centre.y + pan.y + zoom * item.y;
    // Comparisons with NaN are false and would report the image as off screen, so a position that
    // is not finite counts as a change.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(radius)) return true;
    return x + radius >= visible.min_x && x - radius <= visible.max_x && y + radius >= visible.min_y &&
           y - radius <= visible.max_y;
}

// Updates the request records and, for a loaded item, the document; what is left to report travels
// in the outcome, which the drain acts on. Crops pass through untouched for `complete_crop`.
ImportOutcome App::apply_import_result(ImportResult result, TextureMaker& maker) {
    return std::visit(
        Overloaded {
            [&](ImportResult::Loaded& loaded) -> ImportOutcome {
                return { apply_loaded_item(std::move(loaded), maker) };
            },
            [](ImportResult::Cropped& cropped) -> ImportOutcome { return { std::move(cropped) }; },
            [&](ImportResult::PreviewRebuilt& rebuilt) -> ImportOutcome {
                // While the key is present `queue_preview_rebuild` refuses the same asset and
                // tier, so success and failure both erase it.
                preview_requests.rebuilds.erase({ rebuilt.asset_id, rebuilt.tier });
                return { ImportOutcome::Message {} };
            },
            [&](ImportResult::PreviewRebuildFailed& failed) -> ImportOutcome {
                preview_requests.rebuilds.erase({ failed.asset_id, failed.tier });
                return { ImportOutcome::Message { std::move(failed.error) } };
            },
            [&](ImportResult::Failed& failed) -> ImportOutcome {
                // A failure that names an item ends everything pending for that placement: its
                // loading card, its load request, its requested tier and its crop.
                if (failed.item_id) {
                    forget_loading_card(*failed.item_id);
                    preview_requests.loads.erase(*failed.item_id);
                    canvas_document.requested_tiers.erase(*failed.item_id);
                    canvas_document.cancel_pending_crop(*failed.item_id);
                }
                // A failure without a board is charged to the active one. One without an item
                // counts as one unstored row, one with an item as none.
                return { ImportOutcome::Failed { failed.placeholder_id, failed.board_id.value_or(active_board_id),
                                                 fmt::format("{}: {}", failed.label, failed.error),
                                                 failed.item_id ? 0u : 1u } };
            },
        },
        result.kind);
}

LoadedOutcome App::apply_loaded_item(ImportResult::Loaded loaded, TextureMaker& maker) {
    int64_t const item_id = loaded.item.item.id;
    // Erased before the early returns, so a placement whose answer is dropped below does not stay
    // marked as loading.
    preview_requests.loads.erase(item_id);

    LoadedOutcome outcome;
    outcome.placeholder_id = loaded.placeholder_id;
    outcome.board_id = loaded.board_id;
    // The document holds the active board only, so nothing is applied for another one. The outcome
    // still carries the placeholder and the message, but no item, and so yields no timing line.
    if (loaded.board_id != active_board_id) {
        outcome.message = "Imported image";
        return outcome;
    }
    // A placement relinked to another asset (by a crop) since the request
    // went out keeps what it shows now.
    auto const current = canvas_document.placement_record(item_id);
    // Returned without message or item: `finish_import` clears the placeholder, if there is one,
    // and leaves the status alone.
    if (current && current->asset.id != loaded.item.asset.id) return outcome;
    // A placement already shown keeps where it stands: the record read when
    // its preview was asked for predates any move, scale or restack since.
    if (current) loaded.item.item = current->item;

    forget_loading_card(item_id);
    // Copied after the position has been corrected and before the record is moved into the
    // preview; the rebuild request and the outcome use this copy.
    BoardItemWithAsset const item = loaded.item;
    bool const svg = is_svg_mime(item.asset.mime_type);
    LoadedPreview preview { .record = std::move(loaded.item),
                            .rgba = std::move(loaded.preview_rgba),
                            .width = loaded.preview_width,
                            .height = loaded.preview_height,
                            .animation = std::nullopt,
                            .source = texture_source_of(std::move(loaded.visual)),
                            .tier = loaded.tier };
    if (loaded.animation) {
        preview.animation = LoadedPreview::Animation { std::move(loaded.animation->frames), loaded.animation->width,
                                                       loaded.animation->height };
    }
    // The trace's `ui` time covers only the handing of the preview to the document.
    auto const applying = ImportClock::now();
    canvas_document.apply_placement_preview(maker, std::move(preview));
    if (loaded.trace) loaded.trace->ui = ImportClock::now() - applying;

    // A working preview of a raster image also refreshes the asset's
    // overview, the tier board loads ask for.
    if (loaded.tier == PreviewTier::Working && !svg) queue_preview_rebuild(item, PreviewTier::Overview);

    // A new picture is indexed; a stored one that merely loads is not asked
    // again on every board open (the backfill finds what has no embedding).
    if (workspace_settings.semantic_search_enabled && !svg && loaded.source != ImportSourceKind::Existing)
        outcome.index_asset = { item.asset.id, item.asset.original_path };
    outcome.message = "Imported image";
    outcome.item = item;
    outcome.diagnostics = std::move(loaded.diagnostics);
    outcome.trace = loaded.trace;
    outcome.source_kind = loaded.source;
    return outcome;
}

void App::finish_import(LoadedOutcome outcome) {
    if (outcome.placeholder_id) forget_pending_import(outcome.board_id, *outcome.placeholder_id);
    if (outcome.index_asset) {
        auto queued = search_state.queue_asset_indexing(outcome.index_asset->first, outcome.index_asset->second);
        if (!queued && !outcome.message) report_failure(queued.error());
    }
    if (outcome.item && perf_started_at) {
        auto const now = ImportClock::now();
        double const since_start = ms_between(*perf_started_at, now);
        std::optional<std::string> line;
        // Newly imported pictures get an import line. Of the stored ones, the first to arrive in
        // the session gets the first-image line and the later ones a line each with their
        // diagnostics.
        if (outcome.source_kind != ImportSourceKind::Existing) {
            line = perf::import_line(outcome.source_kind, outcome.trace, now);
        } else if (!startup_visible_logged) {
            startup_visible_logged = true;
            line = perf::first_image_line(since_start, outcome.trace, now);
        } else {
            line = perf::image_visible_line(since_start, *outcome.item, outcome.diagnostics, outcome.trace, now);
        }
        // `perf_lines` exists only while a drain runs; without it the line is written directly.
        if (line && perf_lines) perf_lines->add(*line);
        else if (line) perf::write_line(*line);
    }
    if (outcome.message) status = std::move(*outcome.message);
}

// Returns the error text when the workers refuse the request. None means it was queued, is already
// under way, or there are no workers.
std::optional<std::string> App::queue_preview_rebuild(BoardItemWithAsset const& item, PreviewTier tier) {
    if (!import_workers) return std::nullopt;
    // The insertion is both the test and the mark: a second request for the same asset and tier
    // stops here until the first is answered.
    if (!preview_requests.rebuilds.insert({ item.asset.id, tier }).second) return std::nullopt;
    ImportRequest::RebuildPreview rebuild { .item = item,
                                            .max_side = workspace_settings.canvas_image_max_side,
                                            .tier = tier };
    if (auto submitted = import_workers->submit({ std::move(rebuild) }); !submitted) {
        // A refused request gets no answer that would erase its key, so it is taken back here;
        // otherwise this asset and tier could not be asked for again.
        preview_requests.rebuilds.erase({ item.asset.id, tier });
        return submitted.error();
    }
    return std::nullopt;
}

}  // namespace app
