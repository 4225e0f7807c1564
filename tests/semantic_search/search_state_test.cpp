/*
 * Drives SearchState through GoogleTest: recent texts, requests and cached answers, paging, scope,
 * debounce, the life of the service and result selection. Tests that need real answers use Search,
 * which joins a state to a test library, a canvas document and a fake model with chosen vectors,
 * so the order of hits follows from plain geometry. A query that the cache can't answer takes a
 * request id, and its answer reaches the state through poll_service, which the settle helpers call
 * in a loop. Tests therefore read pending and prefetch before polling, and compare next_request_id
 * before and after a step to count what it sent.
 */
#include "search_service_fakes.h"

// Readable statuses in failure messages.
void PrintTo(SearchStatus const& status, std::ostream* out) { *out << static_cast<int>(status.kind) << " " << status.text; }


namespace {

using namespace search_test;
using namespace std::chrono_literals;

// The state is declared last so that its workers are joined before the
// stand-in model and the library go.
struct Search {
    Library library;
    FakeModel fake;
    CanvasDocument document;
    SearchState state;

    void start() {
        // Starts the service, so whatever the model load depends on, such as load_gate, has to be
        // set on the fake before this call. The same call brings up a new service after search was
        // switched off.
        state.ensure_service(true, library.storage, document, fake.backend());
        state.palette_open = true;
    }
    // Polls until no answer is awaited, neither shown nor asked ahead.
    void settle() {
        // Watches only requests. With nothing awaited it returns after a single poll, even if the
        // model is still loading or an image is still being indexed, so those need settle_on or a
        // wait of their own.
        wait_for([&]() -> std::optional<bool> {
            state.poll_service(document);
            if (state.pending || !state.prefetch.empty()) return std::nullopt;
            return true;
        });
    }
    // Polls until the status is `status`.
    void settle_on(SearchStatus status) {
        wait_for([&]() -> std::optional<bool> {
            state.poll_service(document);
            // Reaching a status says nothing about the request asked ahead, which may still be
            // out. Call settle afterwards when the cache or the request ids matter.
            if (state.status != status) return std::nullopt;
            return true;
        });
    }
};

// Builds the key under which an answer is expected in results_cache or prefetch. The limit is part
// of the key, so the same text with limit 5 and limit 10 makes two separate entries; 5 is the page
// size a state goes back to.
SearchQueryKey text_key(std::string text, SearchScope scope, size_t limit = 5) {
    return SearchQueryKey { std::nullopt, std::move(text), scope, limit, 1 };
}

TEST(SearchState, RecentSearchesKeepEightDistinctTextsNewestFirst) {
    struct Case {
        char const* name;
        std::vector<std::string> before;
        std::string query;
        std::vector<std::string> after;
        bool changed;
    } const cases[] = {
        { "first search", {}, " red ", { "red" }, true },
        { "repeated text moves to the top", { "blue", "red" }, "red", { "red", "blue" }, true },
        { "already first: nothing changes", { "red", "blue" }, "red", { "red", "blue" }, false },
        { "a ninth text drops the oldest", { "1", "2", "3", "4", "5", "6", "7", "8" }, "9",
          { "9", "1", "2", "3", "4", "5", "6", "7" }, true },
    };
    for (auto const& c : cases) {
        CanvasDocument document;
        SearchState state;
        state.recent_searches = c.before;
        // Starts off zero so that the reset can be seen: a changed list puts the cursor back to 0,
        // while an unchanged one must leave it at 3.
        state.recent_cursor = 3;
        state.set_query(c.query, document);
        EXPECT_EQ(state.recent_searches, c.after) << c.name;
        EXPECT_EQ(state.recent_changed, c.changed) << c.name;
        EXPECT_EQ(state.recent_cursor, c.changed ? 0u : 3u) << c.name;
        // No service was ever started here, so the search itself fails, yet the text has already
        // been recorded. Recording must not depend on the search succeeding.
        EXPECT_EQ(state.status, SearchStatus::error("Semantic search unavailable")) << c.name;
    }
}

TEST(SearchState, WithoutServiceOrStorageTheStatusSaysWhy) {
    CanvasDocument document;
    SearchState state;
    state.query = " \t ";
    state.run_query(document);
    EXPECT_EQ(state.status, SearchStatus::ready()) << "a blank query needs no service";
    // Still 0, so the blank query did not use up an id.
    EXPECT_EQ(state.next_request_id, 0u);

    state.ensure_service(true, std::nullopt, document);
    EXPECT_EQ(state.status, SearchStatus::error("Storage unavailable"));
    EXPECT_FALSE(state.service);
    // Without a service, queueing hands its error back to the caller instead of dropping the image
    // silently.
    auto queued = state.queue_asset_indexing(1, "a.png");
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error(), "Semantic search service unavailable; cropped image was not queued for indexing");
}

TEST(SearchState, AQueryBeforeTheModelIsReadyRunsItselfOnceItIs) {
    Search search;
    // Holds the model load until set_value. Being declared after search, the promise is destroyed
    // first; if an ASSERT leaves the test early, that makes the future ready, so a load waiting on
    // it is not stuck while the workers are joined.
    std::promise<void> open_load;
    search.fake.load_gate = open_load.get_future().share();
    search.fake.texts = { { "red", { 1, 0 } } };
    int64_t a = search.library.add_embedded("a.png", { 1, 0 });
    // At 45 degrees from "red" = { 1, 0 }, while a points exactly the same way, so a has to come
    // first.
    int64_t b = search.library.add_embedded("b.png", { 0.5f, 0.5f });
    search.start();
    EXPECT_EQ(search.state.status, SearchStatus::message("Preparing semantic search\u2026"));

    search.state.set_query("red", search.document);
    ASSERT_TRUE(search.state.pending);
    EXPECT_EQ(search.state.pending->request_id, 0u) << "a new state's first request";
    // One set_query sends two requests: id 0 for the current scope, the board, and id 1 for the
    // same text in the Library scope.
    EXPECT_EQ(search.state.prefetch, (std::map<uint64_t, SearchQueryKey> { { 1, text_key("red", SearchScope::Library) } }));
    EXPECT_EQ(search.state.status, SearchStatus::message("Searching\u2026"));

    search.settle();
    EXPECT_EQ(search.state.status.kind, SearchStatus::Kind::Message) << "a message shown stays";
    EXPECT_TRUE(search.state.results_cache.empty()) << "\"Loading model…\" is no answer to keep";

    open_load.set_value();
    // Nothing calls run_query here. The polling alone has to notice that the model is ready and
    // send the kept query again.
    search.settle_on(SearchStatus::ready());
    search.settle();
    EXPECT_EQ(hit_ids(search.state.results), (std::vector<int64_t> { a, b }));
    EXPECT_EQ(search.state.last_submitted, "red");
    EXPECT_EQ(search.state.selection.selected, (std::vector<size_t> { 0 }));
    auto placements = [&](size_t i) { return search.state.results[i].instance_ids; };
    // A hit can have several placements on the board; the first of each is highlighted, and the
    // focus goes to that of the first hit.
    EXPECT_EQ(search.document.search_highlight_ids, (std::vector<int64_t> { placements(0)[0], placements(1)[0] }));
    EXPECT_EQ(search.document.search_focus_id, placements(0)[0]);
}

TEST(SearchState, PagingScopeSwitchAndAnswersFromTheCache) {
    Search search;
    search.fake.texts = { { "red", { 1, 0 } } };
    std::vector<int64_t> ids;
    // Second components run from 0.1 to 0.7, so each image leans a little further from "red" than
    // the one before, and the hits come in the order of ids.
    for (int i = 0; i < 7; ++i) ids.push_back(search.library.add_embedded(std::to_string(i) + ".png", { 1, (i + 1) / 10.0f }));
    // Matches "red" exactly but is archived on the board, so only the Library scope finds it, and
    // there it ranks first. That makes the two scopes easy to tell apart by their front hit.
    int64_t off_board = search.library.add_embedded("off.png", { 1, 0 });
    search.library.exec("UPDATE board_items SET archived = 1 WHERE asset_id = " + std::to_string(off_board));
    search.start();
    search.settle_on(SearchStatus::ready());

    search.state.set_query("red", search.document);
    search.settle();
    EXPECT_EQ(hit_ids(search.state.results), std::vector<int64_t>(ids.begin(), ids.begin() + 5));
    EXPECT_TRUE(search.state.has_more) << "six asked, five shown";
    EXPECT_TRUE(search.state.results_cache.contains(text_key("red", SearchScope::Library))) << "the other scope was asked ahead";

    // next page, with a selection to make when it arrives
    search.state.limit = 10;
    // Index 9 would be the last hit of a full page of ten, but only seven images are on the board,
    // so the selection has to fall back to index 6.
    search.state.selection_on_arrival = std::pair { size_t { 9 }, SelectMode::Single };
    search.state.run_query(search.document);
    search.settle();
    EXPECT_EQ(search.state.results.size(), 7u);
    EXPECT_FALSE(search.state.has_more);
    EXPECT_EQ(search.state.selection.selected, (std::vector<size_t> { 6 })) << "clamped to the last hit";
    EXPECT_TRUE(search.state.scroll_to_cursor);

    // Taken before both toggles, so the count checked below covers the switch to Library, the
    // switch back and the run_query.
    uint64_t next_id = search.state.next_request_id;
    search.state.toggle_scope();
    EXPECT_EQ(search.state.scope, SearchScope::Library);
    EXPECT_EQ(search.state.limit, 5u);
    EXPECT_EQ(search.state.results.front().asset_id, off_board) << "shown at once from the answer asked ahead";
    EXPECT_TRUE(search.state.has_more);

    // Removes the first page's answer. The toggle back keeps the limit at 5, so an answer for
    // limit 10 does not stand in for it.
    search.state.results_cache.erase(text_key("red", SearchScope::ThisBoard));
    search.state.toggle_scope();
    EXPECT_TRUE(search.state.results.empty()) << "no cached answer: cleared until one comes";
    search.state.run_query(search.document);
    search.settle();
    EXPECT_EQ(search.state.results.size(), 5u);
    EXPECT_EQ(search.state.next_request_id, next_id + 1) << "only the missing answer was asked for";

    // a reset forgets every answer; answers to requests from before it are dropped
    search.state.set_query("red car", search.document);
    // The requests for "red car" have not been polled yet, so their answers can still arrive after
    // the reset. The loop below checks that none of them enters the cache.
    search.state.reset(search.document);
    EXPECT_FALSE(search.state.palette_open);
    EXPECT_TRUE(search.document.search_highlight_ids.empty());
    search.fake.texts["blue"] = { 0, 1 };
    search.state.palette_open = true;
    search.state.set_query("blue", search.document);
    search.settle();
    for (auto const& [key, answer] : search.state.results_cache) EXPECT_EQ(key.text, "blue");
    // "blue" is { 0, 1 }, so the image with the largest second component, 0.7, now leads: the last
    // of the seven.
    EXPECT_EQ(search.state.results.front().asset_id, ids[6]);
}

TEST(SearchState, AnIndexedAssetReRunsAQueryThatFoundNothingOnce) {
    Search search;
    search.fake.texts = { { "red", { 1, 0 } } };
    search.fake.images = { { "a.png", { 1, 0 } }, { "b.png", { 0, 1 } } };
    int64_t a = search.library.add("a.png");
    int64_t b = search.library.add("b.png");
    // no backfill may index them before the query: the service starts on an
    // empty model state and the backfill finds nothing yet to do
    search.library.exec("UPDATE assets SET archived = 1");
    search.start();
    search.settle_on(SearchStatus::ready());
    search.state.set_query("red", search.document);
    search.settle();
    ASSERT_TRUE(search.state.results.empty());
    // Two images are queued below, but only one id may be spent on the query.
    uint64_t before = search.state.next_request_id;

    search.library.exec("UPDATE assets SET archived = 0");
    search.state.palette_open = false;
    ASSERT_TRUE(search.state.queue_asset_indexing(a, search.library.storage.originals_dir / "a.png"));
    EXPECT_EQ(search.state.status, SearchStatus::indexing()) << "also while the palette is closed";
    search.state.palette_open = true;
    ASSERT_TRUE(search.state.queue_asset_indexing(b, search.library.storage.originals_dir / "b.png"));
    // settle would not do here: no request is out while the images are being indexed, so it could
    // return before the first one is done.
    wait_for([&]() -> std::optional<bool> {
        search.state.poll_service(search.document);
        if (search.state.results.empty()) return std::nullopt;
        return true;
    });
    search.settle();
    EXPECT_EQ(search.state.results.front().asset_id, a);
    EXPECT_EQ(search.state.next_request_id, before + 1) << "one request again, the other scope is still cached";
}

TEST(SearchState, DebounceSubmitsAnEditOnlyOnceItRested) {
    Search search;
    search.fake.texts = { { "red", { 1, 0 } }, { "blue", { 0, 1 } } };
    search.library.add_embedded("a.png", { 1, 0 });
    search.start();
    search.settle_on(SearchStatus::ready());
    search.state.set_query("red", search.document);
    search.settle();
    uint64_t ids_used = search.state.next_request_id;

    // Times are passed in as offsets from t0, so the test never sleeps and does not depend on how
    // fast it runs.
    auto t0 = SearchState::Clock::now();
    search.state.query = "redx";
    search.state.on_query_edited(search.document, t0);
    EXPECT_EQ(search.state.debounce(search.document, t0 + 60ms), REPAINT_AHEAD);
    search.state.query = "red";
    search.state.on_query_edited(search.document, t0 + 60ms);
    // The second edit at 60 ms restarts the wait. Counted from the first edit, 150 ms would have
    // been enough, as the 120 ms of rest at the next call are.
    EXPECT_EQ(search.state.debounce(search.document, t0 + 150ms), REPAINT_AHEAD) << "rested only 90 ms";
    EXPECT_EQ(search.state.debounce(search.document, t0 + 180ms), std::nullopt);
    // This also shows that "redx" was never sent, as it was replaced before it had rested.
    EXPECT_EQ(search.state.next_request_id, ids_used) << "the restored text is answered from the cache";
    EXPECT_EQ(search.state.status, SearchStatus::ready());
    EXPECT_EQ(search.state.debounce(search.document, t0 + 400ms), REPAINT_AHEAD) << "nothing new to submit";

    search.state.query = "blue";
    search.state.on_query_edited(search.document, t0 + 400ms);
    search.state.debounce(search.document, t0 + 520ms);
    ASSERT_TRUE(search.state.pending);
    uint64_t in_flight = search.state.pending->request_id;
    // No poll_service call comes between the two debounce calls, so "blue" is still pending when
    // the second one sees it.
    search.state.debounce(search.document, t0 + 540ms);
    EXPECT_EQ(search.state.pending->request_id, in_flight) << "a text in flight is not sent twice";
    // Two ids for "blue": one for the current scope and one for the other scope asked ahead. The
    // second debounce added none.
    EXPECT_EQ(search.state.next_request_id, ids_used + 2);
    search.settle();
}

TEST(SearchState, SwitchingSearchOffDropsTheServiceAndOnStartsAFreshOne) {
    Search search;
    search.start();
    search.settle_on(SearchStatus::ready());
    auto first_model = search.state.service->model_state();
    EXPECT_TRUE(search.state.service->is_model_ready());
    search.state.query = "red";
    // An arbitrary value other than 0, so that a counter set back to its start would show.
    search.state.next_request_id = 7;

    search.state.ensure_service(false, search.library.storage, search.document, search.fake.backend());
    EXPECT_FALSE(search.state.service);
    EXPECT_TRUE(search.state.query.empty());
    EXPECT_EQ(search.state.status, SearchStatus::idle());
    // Keeping the count means that the next service does not hand out ids the earlier one already
    // used.
    EXPECT_EQ(search.state.next_request_id, 7u) << "the request counter survives";

    search.start();
    ASSERT_TRUE(search.state.service);
    // The new service has its own model state, so readiness is not carried over and the status
    // goes through "Preparing" again.
    EXPECT_NE(search.state.service->model_state(), first_model);
    EXPECT_EQ(search.state.status, SearchStatus::message("Preparing semantic search\u2026"));
    search.settle_on(SearchStatus::ready());
    wait_for([&] { return search.state.join_finished_workers() == 0 ? std::optional(true) : std::nullopt; });
}

TEST(SearchState, ResultSelectionClicks) {
    struct Case {
        // In each ResultSelection the first number follows the click, the second is the anchor,
        // and the list holds the selected indices in ascending order. Single and Toggle move both
        // numbers together; Range moves only the first and keeps the anchor, even an empty one.
        // Range also replaces the list: from { 2, 5 } a click on 4 gives { 2, 3, 4 }, and 5 is
        // dropped.
        char const* name;
        ResultSelection before;
        size_t index;
        SelectMode mode;
        ResultSelection after;
    } const cases[] = {
        { "single", { 2, 2, { 2 } }, 4, SelectMode::Single, { 4, 4, { 4 } } },
        { "toggle adds in order", { 4, 4, { 4 } }, 1, SelectMode::Toggle, { 1, 1, { 1, 4 } } },
        { "toggle removes and moves to the smallest", { 1, 1, { 1, 4 } }, 1, SelectMode::Toggle, { 4, 4, { 4 } } },
        { "the last one stays", { 4, 4, { 4 } }, 4, SelectMode::Toggle, { 4, 4, { 4 } } },
        { "range from the anchor", { 3, 1, { 1 } }, 3, SelectMode::Range, { 3, 1, { 1, 2, 3 } } },
        { "range backwards", { 3, 3, { 3 } }, 0, SelectMode::Range, { 0, 3, { 0, 1, 2, 3 } } },
        { "range without anchor starts at the first selected", { {}, {}, { 2, 5 } }, 4, SelectMode::Range,
          { 4, {}, { 2, 3, 4 } } },
        { "range from nothing", {}, 2, SelectMode::Range, { 2, {}, { 2 } } },
    };
    for (auto const& c : cases) {
        SearchState state;
        state.selection = c.before;
        // The state holds no results here, so select_result takes the index as given; the clamping
        // to the last hit belongs to a selection made on arrival.
        state.select_result(c.index, c.mode);
        EXPECT_EQ(state.selection, c.after) << c.name;
    }
}

}  // namespace
