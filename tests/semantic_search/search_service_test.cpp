/*
 * Runs the search service with real worker threads on a temporary library, mostly with encoders
 * that answer from tables. A test queues jobs, then polls for the events of indexing and the
 * results of queries; the helpers fail on a timeout rather than hang. The model is loaded once, on
 * the indexing side, and a query that needs it gets an error until it is ready. The fake's
 * callbacks point back at the FakeModel, so it must outlive the workers: each test declares it
 * before the service, and most end with finish, which waits for the threads.
 */
#include "search_service_fakes.h"

namespace {

using namespace search_test;

// Collects events until the predicate holds for the list so far.
std::vector<SemanticIndexEvent> events_until(SemanticSearchService& service,
                                             std::function<bool(std::vector<SemanticIndexEvent> const&)> done) {
    // The condition is tested before each wait, so no event beyond the one that fulfils it is
    // taken, and later ones stay for the next call. After a timeout the list comes back short.
    std::vector<SemanticIndexEvent> events;
    while (!done(events)) {
        auto event = wait_for([&] { return service.try_event(); });
        if (!event) break;
        events.push_back(std::move(*event));
    }
    return events;
}

// Events are compared by value, text included, so Error { "out of memory" } counts just the errors
// with that very text.
size_t count_of(std::vector<SemanticIndexEvent> const& events, SemanticIndexEvent const& wanted) {
    return std::count(events.begin(), events.end(), wanted);
}

// Takes the next result whatever its request id, which is why the tests fetch each answer before
// they queue the next query. After a timeout it returns a failure with id 0, so callers can still
// read an outcome.
SemanticQueryResult answer(SemanticSearchService& service) {
    auto result = wait_for([&] { return service.try_result(); });
    if (!result) return { 0, fail("no answer") };
    return std::move(*result);
}

// Hands the workers over, lets them drain and waits until they ended.
void finish(SemanticSearchService&& service) {
    // Jobs already queued are still carried out after the release, so what they wrote can be
    // checked afterwards. The wait reports workers that do not end before the handle goes out of
    // scope and joins them.
    auto workers = std::move(service).release_workers();
    wait_for([&] { return workers->finished() ? std::optional<bool>(true) : std::nullopt; });
}

// For each asset the worker marks the row pending, runs the encoder and then writes ready or
// failed. on_image reads the row from inside the encoder call, the moment at which pending can be
// seen for certain.
TEST(SearchService, IndexWorkerMarksRowsPendingThenReadyOrFailed) {
    Library library;
    FakeModel fake;
    fake.images["a.png"] = { 0, 3, 4 };
    int64_t a = library.add("a.png");
    int64_t broken = library.add("broken.png");
    std::vector<std::optional<std::string>> seen_status;
    fake.on_image = [&](fs::path const& path) {
        auto row = library.row(path.filename() == "a.png" ? a : broken);
        seen_status.push_back(row ? std::optional(row->first) : std::nullopt);
    };
    auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), true, fake.backend());
    ASSERT_TRUE(service.queue_asset_indexing(a, library.storage.originals_dir / "a.png"));
    ASSERT_TRUE(service.queue_asset_indexing(broken, library.storage.originals_dir / "broken.png"));

    // Two loader messages, ModelReady and one event per asset make five. Their order is fixed,
    // because the preload comes first and the assets follow in the order they were queued.
    auto events = events_until(service, [](auto const& so_far) { return so_far.size() == 5; });
    std::vector<SemanticIndexEvent> expected {
        index_event::Message { "Loading packaged model assets\u2026" },
        index_event::Message { "Initializing model\u2026" },
        index_event::ModelReady {},
        index_event::Indexed {},
        index_event::Error { "failed to open image " + (library.storage.originals_dir / "broken.png").string() + ": unreadable" },
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(seen_status, (std::vector<std::optional<std::string>> { "pending", "pending" }));

    // The vector { 0, 3, 4 } has length 5, so scaling it before storing would show as { 0, 0.6,
    // 0.8 }.
    auto stored = library.storage.load_asset_embedding(a, KEY);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(*decode_embedding_blob(**stored), (std::vector<float> { 0, 3, 4 })) << "stored as the encoder gave it";
    auto failed = library.row(broken);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->first, "failed");
    EXPECT_EQ(failed->second, std::get<index_event::Error>(expected[4]).text);

    // an asset that is ready already is not queued again
    ASSERT_TRUE(service.queue_asset_indexing(a, library.storage.originals_dir / "a.png"));
    // Taken before the service is moved away, as the cache is looked at after the workers have
    // ended.
    auto cache = service.library_cache();
    finish(std::move(service));
    EXPECT_EQ(fake.embedded_images, (std::vector<std::string> { "a.png", "broken.png" }));
    auto state = cache->state.lock();
    ASSERT_TRUE((*state)->vectors) << "the reload after indexing published";
    ASSERT_EQ((*state)->vectors->size(), 1u);
    EXPECT_EQ((*state)->vectors->front().first, a);
    // One successful indexing raised the generation once; the failed asset and the repeated job
    // did not raise it.
    EXPECT_EQ((*state)->generation, 1u);
}

// A backfill takes assets that were never embedded, rows that failed earlier and assets no longer
// on the board. Against { 2, 0, 0 } red points the same way, orange has a cosine of 1 / 1.12 =
// 0.89 and green is at a right angle with 0, so the Library order is red, orange, green. The board
// scope leaves orange out, as its placement is archived.
TEST(SearchService, BackfillEmbedsMissingAndFailedRowsThenQueriesRankBothScopes) {
    Library library;
    FakeModel fake;
    fake.images = { { "red.png", { 1, 0, 0 } }, { "green.png", { 0, 1, 0 } }, { "orange.png", { 1, 0.5f, 0 } } };
    fake.texts = { { "red", { 2, 0, 0 } } };
    int64_t red = library.add("red.png");
    int64_t green = library.add("green.png");
    int64_t orange = library.add("orange.png");
    ASSERT_TRUE(library.storage.set_embedding_status(green, KEY, 768, EmbeddingStatus::Failed, "earlier failure"));
    // orange is in the Library but no longer on the board
    library.exec("UPDATE board_items SET archived = 1 WHERE asset_id = " + std::to_string(orange));

    auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), true, fake.backend());
    ASSERT_TRUE(service.queue_backfill());
    // ModelReady comes before the first Indexed, so waiting for three Indexed events is enough to
    // have it in the list as well.
    auto events = events_until(service, [](auto const& so_far) { return count_of(so_far, index_event::Indexed {}) == 3; });
    EXPECT_EQ(fake.embedded_images, (std::vector<std::string> { "red.png", "green.png", "orange.png" }));
    EXPECT_EQ(count_of(events, index_event::ModelReady {}), 1u);

    struct Case {
        SearchScope scope;
        std::string text;
        std::vector<int64_t> ids;
    } const cases[] = {
        { SearchScope::Library, "red", { red, orange, green } },
        { SearchScope::ThisBoard, "  red\n", { red, green } },
    };
    uint64_t id = 10;
    for (auto const& c : cases) {
        ASSERT_TRUE(service.queue_text_search(id, c.scope, 1, c.text, 10));
        auto result = answer(service);
        // Compares with the id just queued, then raises it for the next case: 10 first, then 11.
        EXPECT_EQ(result.request_id, id++);
        ASSERT_TRUE(result.outcome) << result.outcome.error();
        EXPECT_EQ(hit_ids(*result.outcome), c.ids) << c.text;
    }
    EXPECT_EQ(fake.embedded_texts, (std::vector<std::string> { "red" })) << "the trimmed text shares one cache entry";
    finish(std::move(service));
}

// The gate in the loader holds the load open for as long as the test likes, so the answers before,
// during and after loading do not depend on timing.
TEST(SearchService, TextQueriesAskForTheModelAndUseTheTextCache) {
    Library library;
    FakeModel fake;
    std::promise<void> open_load;
    fake.load_gate = open_load.get_future().share();
    fake.texts = { { "red", { 1, 0 } }, { "Red", { 0, 1 } } };
    library.add_embedded("a.png", { 1, 0 });

    // no preload: the first text query asks the index worker for the model
    auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), false, fake.backend());
    // The character between the two spaces is the ideographic space, so trimming has to know
    // Unicode blanks and not just the ASCII ones. What remains is empty, and the answer is an
    // empty list.
    ASSERT_TRUE(service.queue_text_search(1, SearchScope::Library, 1, " \u3000 ", 5));
    auto blank = answer(service);
    ASSERT_TRUE(blank.outcome) << "an empty query needs no model";
    EXPECT_TRUE(blank.outcome->empty());

    // The query is not held back until the model is there. It asks for the load and is answered
    // with an error at once, so a caller has to queue it again after ModelReady.
    ASSERT_TRUE(service.queue_text_search(2, SearchScope::Library, 1, "red", 5));
    auto early = answer(service);
    ASSERT_FALSE(early.outcome);
    EXPECT_EQ(early.outcome.error(), "Loading model\u2026");
    ASSERT_TRUE(service.queue_text_search(3, SearchScope::Library, 1, "red", 5));
    EXPECT_EQ(answer(service).outcome.error(), "Loading model\u2026") << "still loading";
    EXPECT_FALSE(service.is_model_ready());

    // Without this the loader would wait at the gate for good and the workers could not end.
    open_load.set_value();
    events_until(service, [](auto const& so_far) { return count_of(so_far, index_event::ModelReady {}) == 1; });
    EXPECT_TRUE(service.is_model_ready());
    // Trimming gives the first two texts the same cache key, while "Red" keeps its capital and is
    // embedded separately. All three may use id 4 because each answer is fetched before the next
    // query.
    for (char const* text : { "red", " red ", "Red" }) {
        ASSERT_TRUE(service.queue_text_search(4, SearchScope::Library, 1, text, 5));
        EXPECT_TRUE(answer(service).outcome) << text;
    }
    EXPECT_EQ(fake.embedded_texts, (std::vector<std::string> { "red", "Red" })) << "letter case gets its own entry";
    finish(std::move(service));
    EXPECT_EQ(fake.load_count(), 1) << "the PrepareModel jobs behind a load change nothing";
}

// Whatever needs the model fails with the loader's own text, for indexing as well as for queries.
// An image query without a refine text still works, since it compares stored vectors alone.
TEST(SearchService, AFailedLoadIsFinalForTheService) {
    Library library;
    FakeModel fake;
    fake.load_error = "failed to load text model: broken";
    // The fake has a vector for b.png, so a failure of that asset can only come from the load.
    fake.images["b.png"] = { 0, 1 };
    int64_t source = library.add_embedded("a.png", { 1, 0 });
    int64_t other = library.add_embedded("c.png", { 0.5f, 0.5f });
    int64_t unindexed = library.add("b.png");

    auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), true, fake.backend());
    ASSERT_TRUE(service.queue_asset_indexing(unindexed, library.storage.originals_dir / "b.png"));
    auto events = events_until(service, [](auto const& so_far) { return so_far.size() == 1; });
    EXPECT_EQ(events[0], SemanticIndexEvent(index_event::Error { *fake.load_error }));
    EXPECT_EQ(library.row(unindexed)->second, fake.load_error);

    ASSERT_TRUE(service.queue_text_search(1, SearchScope::Library, 1, "red", 5));
    EXPECT_EQ(answer(service).outcome.error(), *fake.load_error);
    ASSERT_TRUE(service.queue_image_search(2, SearchScope::Library, 1, source, std::nullopt, 5));
    auto image = answer(service);
    ASSERT_TRUE(image.outcome) << image.outcome.error();
    // a.png is the source and is left out, and b.png never got a vector, so c.png is the one hit.
    EXPECT_EQ(hit_ids(*image.outcome), (std::vector<int64_t> { other }));
    ASSERT_TRUE(service.queue_image_search(3, SearchScope::Library, 1, source, "red", 5));
    EXPECT_EQ(answer(service).outcome.error(), *fake.load_error) << "a refine text needs the model";
    finish(std::move(service));
    EXPECT_EQ(fake.load_count(), 1) << "never retried";
}

// An image query takes the 50 nearest assets, the source among them, and then drops the source.
// The most it can return is therefore 49, even with a limit of 100.
TEST(SearchService, ImageQueriesRankAPoolOfFiftyWithoutTheirSource) {
    Library library;
    FakeModel fake;
    // the refine text prefers what the source does not
    fake.texts = { { "blue", { -1, 1, 0 } } };
    // 60 assets whose similarity to the source falls with their id
    std::vector<int64_t> ids;
    // The cosine to the source { 1, 0, 0 } is 1 / sqrt(1 + (i / 10)^2): 1 for i = 0, 0.71 for i =
    // 10 and 0.17 for i = 59. No two assets tie, so each expected order is exact.
    for (int i = 0; i < 60; ++i)
        ids.push_back(library.add_embedded("a" + std::to_string(i) + ".png", { 1, static_cast<float>(i) / 10, 0 }));
    int64_t source = ids[0];
    int64_t never_indexed = library.add("new.png");

    auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), true, fake.backend());
    events_until(service, [](auto const& so_far) { return count_of(so_far, index_event::ModelReady {}) == 1; });
    struct Case {
        char const* name;
        int64_t source;
        std::optional<std::string> refine;
        size_t limit;
        size_t count;
    } const cases[] = {
        { "limit 6", source, std::nullopt, 6, 6 },
        { "above the pool, the source among it", source, std::nullopt, 100, 49 },
        { "a blank refine changes nothing", source, " ", 100, 49 },
        { "refined", source, "blue", 100, 49 },
    };
    std::vector<std::vector<int64_t>> answers;
    uint64_t id = 0;
    for (auto const& c : cases) {
        std::optional<std::string_view> refine;
        if (c.refine) refine = *c.refine;
        ASSERT_TRUE(service.queue_image_search(id++, SearchScope::Library, 1, c.source, refine, c.limit));
        auto result = answer(service);
        ASSERT_TRUE(result.outcome) << c.name << ": " << result.outcome.error();
        answers.push_back(hit_ids(*result.outcome));
        EXPECT_EQ(answers.back().size(), c.count) << c.name;
        EXPECT_EQ(std::count(answers.back().begin(), answers.back().end(), source), 0) << c.name;
    }
    EXPECT_EQ(answers[1], std::vector<int64_t>(ids.begin() + 1, ids.begin() + 50)) << "the 49 nearest, nearest first";
    EXPECT_EQ(answers[2], answers[1]);
    // refining rescores the same pool of 50, it does not rank anew
    EXPECT_EQ(answers[3], std::vector<int64_t>(answers[1].rbegin(), answers[1].rend()));

    // A source without a stored vector gives an error; it is not embedded on the spot, although
    // the model is ready.
    ASSERT_TRUE(service.queue_image_search(9, SearchScope::Library, 1, never_indexed, std::nullopt, 5));
    EXPECT_EQ(answer(service).outcome.error(), "Source image not indexed yet");
    finish(std::move(service));
}

// The gate holds the worker inside the encoder on the first asset, so the release or the stop
// comes at a known point. A stop does not cut that asset short: it is finished, the next is not
// begun, and one row is ready. After a plain release all three are.
TEST(SearchService, ReleasedWorkersFinishTheBackfillWhileStoppedOnesEndBetweenAssets) {
    for (bool stop : { false, true }) {
        Library library;
        FakeModel fake;
        std::promise<void> open_images;
        fake.image_gate = open_images.get_future().share();
        std::vector<int64_t> ids;
        for (char const* name : { "a.png", "b.png", "c.png" }) {
            fake.images[name] = { 1, 0 };
            ids.push_back(library.add(name));
        }
        auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), true, fake.backend());
        ASSERT_TRUE(service.queue_backfill());
        // the backfill is under way once the first row is pending
        wait_for([&] { return library.row(ids[0]) ? std::optional(true) : std::nullopt; });
        auto workers = std::move(service).release_workers();
        // The stop has to be requested before the gate opens, or the worker might get through more
        // than one asset before it sees the request.
        if (stop) workers->request_stop();
        // This has to come before the reset below, which would otherwise join a thread still
        // waiting at the gate.
        open_images.set_value();
        if (!stop) wait_for([&] { return workers->finished() ? std::optional(true) : std::nullopt; });
        workers.reset();  // joins every thread of the service
        size_t ready = 0;
        // Adds 1 for each ready row. After a stop an asset may have no row at all, so its presence
        // is tested before the status is read.
        for (int64_t id : ids) ready += library.row(id) && library.row(id)->first == "ready";
        EXPECT_EQ(ready, stop ? 1u : 3u) << (stop ? "stopped" : "released");
    }
}

// An encoder that runs out of memory fails that asset or that query with
// the text of the failure; the workers go on with their next jobs.
TEST(SearchService, RunningOutOfMemoryFailsOneJobAndTheWorkersGoOn) {
    Library library;
    FakeModel fake;
    fake.images["a.png"] = { 1, 0 };
    fake.texts = { { "red", { 1, 0 } } };
    // The throw happens inside the encoder call on the worker thread, where an exception that
    // nobody caught would end the whole process.
    fake.on_image = [](fs::path const& path) {
        if (path.filename() == "huge.png") throw std::bad_alloc();
    };
    int64_t huge = library.add("huge.png");
    int64_t a = library.add("a.png");
    auto backend = fake.backend();
    // The capture copies the old encoder before the assignment replaces it. Captured by reference,
    // the wrapper would call itself without end.
    backend.embed_text = [embed = backend.embed_text](SemanticModel const& model,
                                                      std::string_view text) -> Result<std::vector<float>> {
        if (text == "huge") throw std::bad_alloc();
        return embed(model, text);
    };

    auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), true, backend);
    ASSERT_TRUE(service.queue_asset_indexing(huge, library.storage.originals_dir / "huge.png"));
    ASSERT_TRUE(service.queue_asset_indexing(a, library.storage.originals_dir / "a.png"));
    // huge.png was queued first, so its error is already in the list when a.png reports Indexed.
    auto events = events_until(service, [](auto const& so_far) { return count_of(so_far, index_event::Indexed {}) == 1; });
    EXPECT_EQ(count_of(events, index_event::Error { "out of memory" }), 1u);
    EXPECT_EQ(library.row(huge), std::pair(std::string("failed"), std::optional<std::string>("out of memory")));
    EXPECT_EQ(library.row(a)->first, "ready");

    ASSERT_TRUE(service.queue_text_search(1, SearchScope::Library, 1, "huge", 5));
    auto failed = answer(service);
    ASSERT_FALSE(failed.outcome);
    EXPECT_EQ(failed.outcome.error(), "out of memory");
    // The same query worker has to answer this one, which shows that the failure before it ended
    // just that query.
    ASSERT_TRUE(service.queue_text_search(2, SearchScope::Library, 1, "red", 5));
    auto found = answer(service);
    ASSERT_TRUE(found.outcome) << found.outcome.error();
    EXPECT_EQ(hit_ids(*found.outcome), std::vector<int64_t> { a });
    finish(std::move(service));
}

// Rows written before the library folder was moved name the old folder,
// which here still holds files of the same names (as a copy's source would).
TEST(SearchService, AMovedLibraryIndexesAndAnswersWithItsOwnOriginals) {
    Library library;
    FakeModel fake;
    fake.images = { { "queued.png", { 1, 0, 0 } }, { "backfilled.png", { 0, 1, 0 } } };
    fake.texts = { { "red", { 2, 0, 0 } } };
    std::vector<fs::path> read;
    fake.on_image = [&](fs::path const& path) { read.push_back(path); };
    fs::path const old_originals = library.dir.path() / "old" / "originals";
    fs::create_directories(old_originals);
    // Both folders get a file of the same name, and the row is written with the old path. The fake
    // encoder never reads the bytes, so the path it is handed is what tells the two files apart.
    auto place = [&](std::string const& name) {
        std::ofstream(old_originals / name) << "theirs";
        std::ofstream(library.storage.originals_dir / name) << "ours";
        auto placed = library.storage.import_to_board(1, old_originals / name, "image/png", 10, 10, 4, 0, 0, 1);
        if (!placed) throw std::runtime_error(placed.error());
        return placed->asset.id;
    };
    int64_t const queued = place("queued.png");
    place("backfilled.png");

    auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), true, fake.backend());
    // The job itself names the old path, which exists, and the worker must still turn to the file
    // of that name in the library's own originals folder.
    ASSERT_TRUE(service.queue_asset_indexing(queued, old_originals / "queued.png"));
    ASSERT_TRUE(service.queue_backfill());
    events_until(service, [](auto const& so_far) { return count_of(so_far, index_event::Indexed {}) == 2; });
    // Two reads in all: the backfill leaves out the asset that the job before it has already made
    // ready.
    EXPECT_EQ(read, (std::vector<fs::path> { library.storage.originals_dir / "queued.png",
                                             library.storage.originals_dir / "backfilled.png" }));

    ASSERT_TRUE(service.queue_text_search(1, SearchScope::Library, 1, "red", 10));
    auto result = answer(service);
    ASSERT_TRUE(result.outcome) << result.outcome.error();
    ASSERT_EQ(result.outcome->size(), 2u);
    // A hit without an original becomes an empty path, which fails the comparison instead of
    // reading an empty optional.
    for (auto const& hit : *result.outcome)
        EXPECT_EQ(hit.original_path.value_or("").parent_path(), library.storage.originals_dir) << hit.asset_id;
    finish(std::move(service));
}

// Once the workers are gone nobody would take a job, so each queue call returns an error that
// names its kind of job, and the caller learns of it at once.
TEST(SearchService, QueueingAfterTheWorkersEndedNamesTheClosedChannel) {
    Library library;
    FakeModel fake;
    auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), false, fake.backend());
    service.workers().request_stop();
    // request_stop merely asks. Until the threads have ended a job might still be accepted, so the
    // calls below must wait for that.
    wait_for([&] { return service.workers().finished() ? std::optional(true) : std::nullopt; });
    // The queue calls run while the table is being built, so each entry already holds its outcome
    // when the loop checks it.
    struct Case {
        Result<void> queued;
        char const* text;
    } const cases[] = {
        { service.queue_asset_indexing(library.add("a.png"), "a.png"), "failed to queue asset indexing: sending on a closed channel" },
        { service.queue_backfill(), "failed to queue embedding backfill: sending on a closed channel" },
        { service.queue_text_search(1, SearchScope::Library, 1, "red", 5), "failed to queue semantic search: sending on a closed channel" },
        { service.queue_image_search(2, SearchScope::Library, 1, 1, "red", 5),
          "failed to queue semantic image search: sending on a closed channel" },
    };
    for (auto const& c : cases) {
        ASSERT_FALSE(c.queued) << c.text;
        EXPECT_EQ(c.queued.error(), c.text);
    }
}

}  // namespace

namespace {

using namespace search_test;

// Puts the real image and text encoders behind the workers, on the small generated model. This
// covers what the table-driven tests cannot: that the file the worker hands over is decoded and
// that the encoder's output reaches storage unchanged.
TEST(SearchService, TheRealEncodersIndexAndAnswerThroughTheWorkers) {
    Library library;
    auto backend = SemanticBackend::real();
    FakeModel loader;  // only its loader: the generated model from its packaged folder
    // The copied callback keeps a pointer to loader, not to the temporary backend it is taken
    // from. So loader is the object that has to stay alive while the workers run.
    backend.load_model = loader.backend().load_model;
    auto expected = test_support::expected_outputs();
    std::vector<int64_t> ids;
    for (char const* name : { "gradient_224.png", "wide_64x16.png" }) {
        // Unlike the fake, the real encoder opens and decodes the original, so the file must be in
        // place before the backfill reaches it.
        fs::copy_file(test_support::test_models_dir() / "images" / name, library.storage.originals_dir / name);
        ids.push_back(library.add(name));
    }
    auto service = SemanticSearchService::start(library.storage, siglip2_model_spec(), true, backend);
    ASSERT_TRUE(service.queue_backfill());
    // two loader messages, ModelReady, then one event per asset
    auto events = events_until(service, [](auto const& so_far) { return so_far.size() == 5; });
    EXPECT_EQ(count_of(events, index_event::Indexed {}), 2u);

    // the stored vector is the encoder's output for that file
    auto stored = library.storage.load_asset_embedding(ids[0], KEY);
    ASSERT_TRUE(stored && *stored);
    auto vector = *decode_embedding_blob(**stored);
    auto reference = expected["image_cases"][0]["embedding"].get<std::vector<float>>();
    ASSERT_EQ(vector.size(), reference.size());
    // The tolerance allows for small floating-point differences between this run and the recorded
    // reference.
    for (size_t i = 0; i < vector.size(); ++i) EXPECT_NEAR(vector[i], reference[i], 1e-4) << i;

    ASSERT_TRUE(service.queue_text_search(1, SearchScope::Library, 1, "a photo of a cat", 5));
    auto text = answer(service);
    ASSERT_TRUE(text.outcome) << text.outcome.error();
    // Both images come back, however well they match the text: the limit of 5 exceeds the two
    // assets.
    EXPECT_EQ(text.outcome->size(), 2u);
    ASSERT_TRUE(service.queue_image_search(2, SearchScope::ThisBoard, 1, ids[0], "a photo of a cat", 5));
    auto image = answer(service);
    ASSERT_TRUE(image.outcome) << image.outcome.error();
    // The source is left out, so the other image remains. The refine text makes this query use a
    // stored vector and the text encoder together.
    EXPECT_EQ(hit_ids(*image.outcome), (std::vector<int64_t> { ids[1] }));
    finish(std::move(service));
}

}  // namespace
