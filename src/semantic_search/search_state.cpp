// The search state: queries with request ids, the answers cache, the other
// scope's answer asked ahead, the recent searches and the canvas outline.
#include "semantic_search/semantic_search.h"
#include "semantic_search/recent_searches.h"
#include "support/utf8.h"

#include <algorithm>

// --- result selection ---

void ResultSelection::select_single(size_t index) {
    selected = { index };
    cursor = index;
    anchor = index;
}

// Relies on `selected` being sorted and free of duplicates, which both binary searches need. The
// last selected entry cannot be toggled off: from {2, 5}, toggling 5 leaves {2} with cursor and
// anchor on 2, and toggling 2 then changes nothing.
void ResultSelection::toggle(size_t index) {
    auto at = std::lower_bound(selected.begin(), selected.end(), index);
    if (at == selected.end() || *at != index) selected.insert(at, index);
    else if (selected.size() > 1) selected.erase(at);
    bool now_selected = std::binary_search(selected.begin(), selected.end(), index);
    cursor = anchor = now_selected ? index : selected.front();
}

// Extends from the anchor, or from the first selected entry, or from `index` alone. The anchor
// does not move, so with anchor 4 a range to 2 gives {2, 3, 4} and a following range to 6 gives
// {4, 5, 6}. Filling upwards keeps the list sorted in both directions.
void ResultSelection::select_range(size_t index) {
    size_t from = anchor ? *anchor : !selected.empty() ? selected.front() : index;
    selected.clear();
    for (size_t i = std::min(from, index); i <= std::max(from, index); ++i) selected.push_back(i);
    cursor = index;
}

// --- search state ---

SearchState::~SearchState() = default;

// Equal keys mean interchangeable answers. The source asset counts only during an image query, so
// an id left from an earlier one does not split text entries. The limit is included because a
// longer page is a different answer, and the board because even Library hits carry placements on
// it.
SearchQueryKey SearchState::current_key(std::string_view trimmed) const {
    return SearchQueryKey { image_query ? std::optional<int64_t>(source_asset_id) : std::nullopt, std::string(trimmed),
                            scope, limit, board_id };
}

// Skips 0 on wraparound: after the largest 64-bit value, id + 1 is 0, so the next id becomes id +
// 2, which is 1.
uint64_t SearchState::take_request_id() {
    uint64_t id = next_request_id;
    next_request_id = id + 1 == 0 ? id + 2 : id + 1;
    return id;
}

void SearchState::clear_shown_results(CanvasDocument& document) {
    results.clear();
    selection.clear();
    selection_on_arrival.reset();
    has_more = false;
    document.search_highlight_ids.clear();
    document.search_focus_id.reset();
}

// Uses up the stored selection even when there are no results, so it cannot leak into a later
// answer. Without one, the old cursor is kept but clamped: cursor 7 with 5 results selects 4.
void SearchState::apply_arrival_selection() {
    auto arrival = std::exchange(selection_on_arrival, std::nullopt);
    size_t count = results.size();
    if (count == 0) {
        selection.clear();
        return;
    }
    if (!arrival) {
        selection.select_single(selection.cursor ? std::min(*selection.cursor, count - 1) : 0);
        return;
    }
    select_result(std::min(arrival->first, count - 1), arrival->second);
    scroll_to_cursor = true;
}

void SearchState::select_result(size_t index, SelectMode mode) {
    switch (mode) {
    case SelectMode::Single: selection.select_single(index); break;
    case SelectMode::Toggle: selection.toggle(index); break;
    case SelectMode::Range: selection.select_range(index); break;
    }
}

Result<void> SearchState::queue(SearchQueryKey const& key, uint64_t request_id) {
    // One hit more than shown tells whether more exist.
    if (key.image_source) {
        // Empty text is passed as no refinement. The view into the key only has to last for this
        // call, since the service copies the text into its message.
        std::optional<std::string_view> refine;
        if (!key.text.empty()) refine = key.text;
        return service->queue_image_search(request_id, key.scope, key.board_id, *key.image_source, refine,
                                           key.limit + 1);
    }
    return service->queue_text_search(request_id, key.scope, key.board_id, key.text, key.limit + 1);
}

// Takes the cheapest way to an answer: one already pending, one cached, one asked ahead, and only
// then a new request. Results on screen stay until the new answer arrives, except when the query
// is empty or cannot be queued.
void SearchState::run_query(CanvasDocument& document) {
    std::string trimmed(support::utf8::trim_white_space(query));
    if (trimmed.empty() && !image_query) {
        pending.reset();
        clear_shown_results(document);
        last_submitted.clear();
        status = SearchStatus::ready();
        return;
    }
    // Comes before the cache lookup, so a search answered from the cache is recorded too. Text
    // refining an image query is not.
    if (!image_query) {
        std::vector<std::string> recent = search::with_recent_search(recent_searches, trimmed, MAX_RECENT_SEARCHES);
        if (recent != recent_searches) {
            recent_searches = std::move(recent);
            recent_changed = true;
            recent_cursor = 0;
        }
    }
    SearchQueryKey key = current_key(trimmed);
    // `debounce` can call again while the answer is under way; without this check each call would
    // queue the same query once more.
    if (pending && pending->key == key) return;
    if (auto cached = results_cache.find(key); cached != results_cache.end()) {
        pending.reset();
        last_submitted = trimmed;
        results = cached->second.first;
        has_more = cached->second.second;
        // Must come before the highlight sync, which reads the cursor set here.
        apply_arrival_selection();
        status = SearchStatus::ready();
        sync_canvas_highlight(document);
        return;
    }
    // Promotes the request sent ahead instead of asking twice. It keeps its id and leaves
    // `prefetch`, so `poll_service` shows its answer rather than just caching it.
    auto asked = std::find_if(prefetch.begin(), prefetch.end(), [&](auto const& entry) { return entry.second == key; });
    if (asked != prefetch.end()) {
        pending = PendingQuery { key, trimmed, asked->first };
        prefetch.erase(asked);
        status = SearchStatus::message(SEARCHING);
        return;
    }
    uint64_t id = take_request_id();
    if (!service) {
        status = SearchStatus::error("Semantic search unavailable");
        return;
    }
    if (auto queued = queue(key, id); !queued) {
        pending.reset();
        status = SearchStatus::error(queued.error());
        clear_shown_results(document);
        return;
    }
    // Replaces any older pending query, whose answer then matches no known id and is dropped. Set
    // only after queueing succeeded, so a failed send leaves nothing to wait for.
    pending = PendingQuery { key, trimmed, id };
    status = SearchStatus::message(SEARCHING);

    // Asks the same query in the other scope, so that `toggle_scope` can often answer from the
    // cache.
    SearchQueryKey other = key;
    other.scope = key.scope == SearchScope::ThisBoard ? SearchScope::Library : SearchScope::ThisBoard;
    if (results_cache.contains(other)) return;
    if (std::any_of(prefetch.begin(), prefetch.end(), [&](auto const& entry) { return entry.second == other; })) return;
    uint64_t other_id = take_request_id();
    // A failure is not reported, because the query the user asked for is already queued.
    if (queue(other, other_id)) prefetch[other_id] = other;
}

// Shows a cached answer at once; on a miss it only clears the old results and starts no query
// itself.
void SearchState::toggle_scope() {
    scope = scope == SearchScope::ThisBoard ? SearchScope::Library : SearchScope::ThisBoard;
    last_submitted.clear();
    pending.reset();
    // Set before the lookup because the limit is part of the key; an answer fetched ahead for a
    // longer page is not found here.
    limit = PAGE_SIZE;
    std::string trimmed(support::utf8::trim_white_space(query));
    if (!trimmed.empty() || image_query) {
        if (auto cached = results_cache.find(current_key(trimmed)); cached != results_cache.end()) {
            results = cached->second.first;
            has_more = cached->second.second;
            last_submitted = trimmed;
            apply_arrival_selection();
            status = SearchStatus::ready();
            return;
        }
    }
    results.clear();
    selection.clear();
    selection_on_arrival.reset();
    has_more = false;
}

// Returns to the closed, empty state. The scope, the recent searches and the service itself are
// kept.
void SearchState::reset(CanvasDocument& document) {
    selection.clear();
    image_query = false;
    source_asset_id = 0;
    source_placement_id = 0;
    // A model that could not be loaded stays the status: nothing else can
    // be offered until the service is replaced.
    status = model_unavailable ? SearchStatus::error(*model_unavailable) : SearchStatus::idle();
    query.clear();
    last_submitted.clear();
    results.clear();
    last_edit.reset();
    recent_cursor = 0;
    limit = PAGE_SIZE;
    palette_rect.reset();
    palette_open = false;
    scroll_to_cursor = false;
    has_more = false;
    focus_input = false;
    just_opened = false;
    pending.reset();
    selection_on_arrival.reset();
    // With `pending` and `prefetch` empty as well, answers still on their way match no id and are
    // dropped by `poll_service`.
    results_cache.clear();
    prefetch.clear();
    staged.reset();
    thumbnails.clear();
    document.search_focus_id.reset();
    document.search_highlight_ids.clear();
    document.clear_group_preview();
    document.clear_new_item_preview();
}

// Only notes the time of the edit; `debounce` starts the query later. Typing also turns an image
// query back into a text query, and clearing `pending` makes an answer to the old text go unshown.
void SearchState::on_query_edited(CanvasDocument& document, Clock::time_point now) {
    image_query = false;
    last_submitted.clear();
    pending.reset();
    recent_cursor = 0;
    limit = PAGE_SIZE;
    clear_shown_results(document);
    last_edit = now;
}

// Runs at once, without the typing delay. `last_edit` is cleared so that `debounce` does not
// submit the same text again.
void SearchState::set_query(std::string text, CanvasDocument& document) {
    query = std::move(text);
    image_query = false;
    last_edit.reset();
    last_submitted.clear();
    pending.reset();
    results.clear();
    selection.clear();
    selection_on_arrival.reset();
    limit = PAGE_SIZE;
    has_more = false;
    run_query(document);
}

// The image fields must be set before `run_query`, which builds its key from them. The text is
// cleared, so the first search has no refinement.
void SearchState::start_image_query(int64_t asset_id, int64_t placement_id, CanvasDocument& document) {
    query.clear();
    last_submitted.clear();
    recent_cursor = 0;
    limit = PAGE_SIZE;
    clear_shown_results(document);
    image_query = true;
    source_asset_id = asset_id;
    source_placement_id = placement_id;
    last_edit.reset();
    run_query(document);
}

// Highlights the placements of all hits and focuses the first placement of the hit under the
// cursor. With hits placed as {4, 9} and {}, the highlight is 4 and 9; with the cursor on the
// second hit nothing is focused.
void SearchState::sync_canvas_highlight(CanvasDocument& document) const {
    document.search_highlight_ids.clear();
    for (auto const& hit : results)
        document.search_highlight_ids.insert(document.search_highlight_ids.end(), hit.instance_ids.begin(),
                                             hit.instance_ids.end());
    size_t at = selection.cursor.value_or(0);
    document.search_focus_id.reset();
    if (at < results.size() && !results[at].instance_ids.empty()) document.search_focus_id = results[at].instance_ids.front();
}

Result<void> SearchState::queue_asset_indexing(int64_t asset_id, std::filesystem::path original_path) {
    if (!service) return fail("Semantic search service unavailable; cropped image was not queued for indexing");
    TRY(service->queue_asset_indexing(asset_id, std::move(original_path)));
    // Reached only when the job was queued; on failure `TRY` returns first and the status stays as
    // it was.
    status = SearchStatus::indexing();
    return {};
}

void SearchState::poll_service(CanvasDocument& document) {
    if (!retired_workers_.empty()) (void)join_finished_workers();
    if (!service) return;
    // The rerun waits until both queues are drained. Several events then cause one query, and an
    // answer saying the model is still loading has cleared `pending` by then, which would
    // otherwise make `run_query` return early.
    bool rerun = false;
    while (auto event = service->try_event()) {
        std::string_view trimmed = support::utf8::trim_white_space(query);
        if (std::holds_alternative<index_event::Indexed>(*event)) {
            if (palette_open && (!trimmed.empty() || image_query) && results.empty()) {
                // The cached empty answer must go, or the rerun would find it and show nothing
                // again.
                results_cache.erase(current_key(trimmed));
                last_submitted.clear();
                rerun = true;
            }
        } else if (auto const* error = std::get_if<index_event::Error>(&*event)) {
            status = SearchStatus::error(error->text);
        } else if (auto const* message = std::get_if<index_event::Message>(&*event)) {
            // Progress text does not replace an error already shown.
            if (status.kind != SearchStatus::Kind::Error) status = SearchStatus::message(message->text);
        } else {
            // The model became ready, so queries turned away while it was loading are asked again.
            // An image query without text is repeated only if it has nothing to show.
            if (!trimmed.empty() || (image_query && results.empty())) {
                last_submitted.clear();
                rerun = true;
            }
            if (!pending && status.kind != SearchStatus::Kind::Error) status = SearchStatus::ready();
        }
    }
    while (auto answer = service->try_result()) {
        if (pending && pending->request_id == answer->request_id) {
            // Loading counts as a delay, not an error: the shown results stay, and the ready event
            // asks again. A progress message from the loader is kept in preference to the general
            // one.
            if (!answer->outcome && answer->outcome.error() == LOADING_MODEL) {
                pending.reset();
                if (status.kind != SearchStatus::Kind::Message) status = SearchStatus::message(PREPARING_SEARCH);
            } else if (!answer->outcome) {
                pending.reset();
                status = SearchStatus::error(answer->outcome.error());
                clear_shown_results(document);
            } else {
                PendingQuery answered = std::move(*pending);
                pending.reset();
                last_submitted = answered.submitted_text;
                auto& hits = *answer->outcome;
                // `queue` asked for one hit more than the limit: with a limit of 20, a 21st hit
                // sets `has_more` and is cut off before showing and caching.
                has_more = hits.size() > limit;
                if (hits.size() > limit) hits.resize(limit);
                // Copied here because the next line moves the hits into the cache.
                results = hits;
                results_cache[answered.key] = { std::move(hits), has_more };
                apply_arrival_selection();
                status = SearchStatus::ready();
                sync_canvas_highlight(document);
            }
            continue;
        }
        // Answers to requests made ahead only fill the cache and leave the shown results and
        // status alone. An id found neither here nor in `pending` belongs to a superseded query.
        auto asked = prefetch.find(answer->request_id);
        if (asked == prefetch.end()) continue;
        SearchQueryKey key = std::move(asked->second);
        prefetch.erase(asked);
        // The entry is already erased, so a failed request can simply be made again later.
        if (!answer->outcome) continue;
        auto& hits = *answer->outcome;
        // Measured against the limit in the key, since the current one may have changed after the
        // request was sent.
        bool more = hits.size() > key.limit;
        if (more) hits.resize(key.limit);
        results_cache[key] = { std::move(hits), more };
    }
    if (rerun) run_query(document);
    // Runs last so that a failed model load has the final say over the status that the events,
    // answers and rerun have set.
    note_model_failure();
}

void SearchState::note_model_failure() {
    if (!service) return;
    if (model_unavailable) {
        // Later answers repeat the loader's short text: keep the full one.
        if (status.kind == SearchStatus::Kind::Error && status.text == model_failure_)
            status = SearchStatus::error(*model_unavailable);
        return;
    }
    auto failure = service->model_load_failure();
    if (!failure) return;
    // Keeps the loader's own text so that later answers repeating it are recognised above and
    // replaced by the full one.
    model_failure_ = *failure;
    // Any other loader text is shown as it is.
    model_unavailable = model::is_missing_model_error(*failure)
        ? search::model_unavailable_text(*failure, model_base_folders, service->model_key())
        : *failure;
    status = SearchStatus::error(*model_unavailable);
}

// Gives the delay until the next repaint while an edit is being followed, or none when there is
// nothing to wait for or the query has just been run.
std::optional<std::chrono::milliseconds> SearchState::debounce(CanvasDocument& document, Clock::time_point now) {
    if (!palette_open || !last_edit) return std::nullopt;
    float elapsed_ms = std::chrono::duration<float>(now - *last_edit).count() * 1000.0f;
    // `last_submitted` is updated only when an answer is shown, so calls made in between pass this
    // test again and rely on the pending check in `run_query`.
    if (elapsed_ms >= DEBOUNCE_MS && support::utf8::trim_white_space(query) != last_submitted) {
        run_query(document);
        return std::nullopt;
    }
    return REPAINT_AHEAD;
}

void SearchState::drop_service() {
    if (!service) return;
    // The dropped service's workers finish what is queued; they are joined
    // once finished, or stopped and joined when this state ends.
    retired_workers_.push_back(std::move(*service).release_workers());
    // The handle no longer owns its workers, so destroying it does not block this thread on a
    // join.
    service.reset();
    // The failure belonged to the dropped service; a new one must be able to report its own.
    model_unavailable.reset();
    (void)join_finished_workers();
}

// Destroying a finished group joins threads that have already left their loops, so this does not
// wait on queued work. Returns how many groups are still running.
size_t SearchState::join_finished_workers() {
    std::erase_if(retired_workers_, [](auto const& workers) { return !workers || workers->finished(); });
    return retired_workers_.size();
}

void SearchState::ensure_service(bool enabled, std::optional<Storage> const& storage, CanvasDocument& document,
                                 SemanticBackend const& backend) {
    if (!enabled) {
        // Must precede the reset, which would otherwise show the old model failure as the status
        // instead of going idle.
        drop_service();
        reset(document);
        return;
    }
    // A running service is kept as it is, even if the storage or backend passed now differs from
    // the one it was started with.
    if (service) return;
    if (!storage) {
        status = SearchStatus::error("Storage unavailable");
        return;
    }
    // Preloading queues the model job before the backfill queued below.
    service.emplace(SemanticSearchService::start(*storage, siglip2_model_spec(), true, backend));
    status = SearchStatus::message(PREPARING_SEARCH);
    (void)service->queue_backfill();
}
