/*
 * Checks the import jobs at three levels: the queue alone, whole worker pools on a temporary
 * library, and single requests run on the test's own thread by run_import_request. The queue tests
 * play the worker themselves with try_take and job_done, so they can expect an exact order. The
 * pool tests submit requests and then poll for results, wakes or server requests, because threads
 * finish in no fixed order. Where a stop must hit a running job, the test first waits for a sign
 * that the job has started, and only then shuts down. Two further tests read thread niceness from
 * /proc.
 */
#include "import_test_support.h"
#include "jobs/worker_priority.h"
#include "test_support/poll_until.h"
#include "test_support/silent_server.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace import_test;

namespace {

// The path is not looked at here, so the queue tests can name files that do not exist. The
// placeholder comes back in the result and tells requests apart.
ImportRequest file_request(std::filesystem::path path, uint64_t placeholder) {
    auto target = target_on_board();
    target.placeholder_id = placeholder;
    return { ImportRequest::File { target, std::move(path) } };
}

// The request carries its pixels, a 4 by 4 pattern, and so needs no file on disk.
ImportRequest clipboard_request(uint64_t placeholder) {
    auto target = target_on_board();
    target.placeholder_id = placeholder;
    return { ImportRequest::ClipboardImage { target, fixtures::pixel_bytes(fixtures::pattern_rgba(4, 4)), 4, 4 } };
}

ImportRequest url_request(std::string url, uint64_t placeholder) {
    auto target = target_on_board();
    target.placeholder_id = placeholder;
    return { ImportRequest::Url { target, std::move(url) } };
}

// Only the item id is filled in. A worker that serves this load therefore answers with a failure
// that carries the id, enough to show which request was taken.
ImportRequest preview_request(bool background, int64_t item_id = 1) {
    ImportRequest::LoadPreview load;
    load.item.item.id = item_id;
    load.background = background;
    return { load };
}

// Like the preview load, it names an asset that need not exist: the failure with its asset id is
// the proof that a worker took it.
ImportRequest rebuild_request(int64_t asset_id = 1) {
    ImportRequest::RebuildPreview rebuild;
    rebuild.item.asset.id = asset_id;
    return { rebuild };
}

// The variant index of the request a role takes next.
std::optional<size_t> next_kind(ImportQueue& queue, ImportWorkerRole role) {
    // An empty answer means that no list this role serves holds a request, though other lists may
    // still be full.
    auto request = queue.try_take(role);
    if (!request) return std::nullopt;
    return request->kind.index();
}

// The counts stand in the order General, Interactive, Background, Web. Up to one processor a
// single General worker does all local work. From two on, one worker is for the background and the
// interactive ones are one fewer than the processors, at most four: 2 gives 1, 5 gives 4, and 64
// still gives 4.
TEST(ImportWorkers, PoolSizeFollowsTheProcessorCount) {
    struct Case {
        unsigned processors;
        WorkerCounts counts;
    } const cases[] = { { 0, { 1, 0, 0, 4 } }, { 1, { 1, 0, 0, 4 } }, { 2, { 0, 1, 1, 4 } },
                        { 5, { 0, 4, 1, 4 } }, { 8, { 0, 4, 1, 4 } }, { 64, { 0, 4, 1, 4 } } };
    for (auto const& c : cases) EXPECT_EQ(worker_counts_for(c.processors), c.counts) << c.processors;
}

TEST(ImportQueue, EachRoleTakesItsListsInOrder) {
    // Positions in the variant ImportRequest::kind. They have to change with it when a kind is
    // added in front or moved.
    constexpr size_t FILE = 0, URL = 2, LOAD = 4, REBUILD = 5;
    struct Case {
        ImportWorkerRole role;
        std::vector<std::optional<size_t>> taken;
    } const cases[] = {
        // Background loads and rebuilds share one list, in submission order.
        // Addresses wait for the network on Web workers, or last on the one
        // General worker.
        { ImportWorkerRole::General, { FILE, LOAD, REBUILD, LOAD, URL, std::nullopt } },
        { ImportWorkerRole::Interactive, { FILE, LOAD, std::nullopt } },
        { ImportWorkerRole::Background, { LOAD, REBUILD, LOAD, std::nullopt } },
        { ImportWorkerRole::Web, { URL, std::nullopt } },
    };
    for (auto const& c : cases) {
        // Each role gets a new queue, because taking a request removes it for the roles that
        // follow.
        ImportQueue queue;
        // Submitted nearly in reverse of the expected order, so that the outcome can only come
        // from the priority of the lists. The General worker takes the file first although it came
        // last, then the foreground load, the rebuild, the background load and finally the address
        // that came first.
        ASSERT_TRUE(queue.submit(url_request("http://127.0.0.1:9/a.png", 5)));
        ASSERT_TRUE(queue.submit(rebuild_request()));
        ASSERT_TRUE(queue.submit(preview_request(true)));
        ASSERT_TRUE(queue.submit(preview_request(false)));
        ASSERT_TRUE(queue.submit(file_request("a.png", 1)));
        std::vector<std::optional<size_t>> taken;
        // One take for each expected entry; the last one must come back empty, which shows that
        // the role has nothing left to serve.
        for (size_t i = 0; i < c.taken.size(); ++i) taken.push_back(next_kind(queue, c.role));
        EXPECT_EQ(taken, c.taken) << int(c.role);
    }
}

TEST(ImportQueue, ListsAreFirstInFirstOutAndClosedAfterShutdown) {
    ImportQueue queue;
    for (uint64_t i = 0; i < 10; ++i) ASSERT_TRUE(queue.submit(file_request("a.png", i)));
    for (uint64_t i = 0; i < 10; ++i) {
        auto request = queue.try_take(ImportWorkerRole::Interactive);
        ASSERT_TRUE(request);
        // The placeholders count up with the submissions, so equal numbers mean that nothing
        // overtook another file.
        EXPECT_EQ(std::get<ImportRequest::File>(request->kind).target.placeholder_id, i);
    }
    queue.shut_down();
    auto refused = queue.submit(file_request("a.png", 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "import worker is shutting down");
    // The General role is asked because it serves the lists of the other roles too: if it gets
    // nothing, no list gives anything out.
    EXPECT_FALSE(queue.take(ImportWorkerRole::General));
}

// One batch mixes two lists: three files for the Interactive role and a rebuild for the Background
// role. Order has to hold within a list, not across the whole batch.
TEST(ImportQueue, ABatchGoesToTheListsInOrderOrNotAtAll) {
    ImportQueue queue;
    std::vector<ImportRequest> batch;
    for (uint64_t i = 0; i < 3; ++i) batch.push_back(file_request("a.png", i));
    batch.push_back(rebuild_request());
    ASSERT_TRUE(queue.submit_all(std::move(batch)));
    for (uint64_t i = 0; i < 3; ++i) {
        auto request = queue.try_take(ImportWorkerRole::Interactive);
        ASSERT_TRUE(request);
        EXPECT_EQ(std::get<ImportRequest::File>(request->kind).target.placeholder_id, i);
    }
    EXPECT_FALSE(queue.try_take(ImportWorkerRole::Interactive)) << "the rebuild is background work";
    EXPECT_TRUE(queue.try_take(ImportWorkerRole::Background));
    EXPECT_TRUE(queue.submit_all({})) << "an empty batch is no error";

    queue.shut_down();
    std::vector<ImportRequest> late;
    late.push_back(file_request("a.png", 9));
    auto refused = queue.submit_all(std::move(late));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "import worker is shutting down");
    // A refused batch must leave no part of itself behind, so the role that sees every list must
    // find nothing.
    EXPECT_FALSE(queue.try_take(ImportWorkerRole::General));
}

TEST(ImportWorkers, EveryRequestGetsOneResultAndWakesTheWindow) {
    TempLibrary library;
    std::atomic<int> wakes { 0 };
    // The fourth count is left out and is zero, so there are no web workers and the pool has 2 + 1
    // = 3 threads.
    auto workers = ImportWorkers::spawn(library.storage, [&] { ++wakes; }, {}, { 0, 2, 1 });
    EXPECT_EQ(workers.worker_count(), 3u);
    auto const good = library.write("good.png", png_bytes(20, 10));
    auto const bad = library.dir.path() / "missing.png";
    ASSERT_TRUE(workers.submit(file_request(good, 1)));
    ASSERT_TRUE(workers.submit(file_request(bad, 2)));
    ASSERT_TRUE(workers.submit(file_request(good, 3)));
    auto results = wait_for_results(workers, 3);
    ASSERT_EQ(results.size(), 3u);
    int loaded = 0;
    // Two interactive workers share the three files, so results can arrive in any order and are
    // told apart by kind, not by position.
    for (auto const& result : results) {
        if (auto const* failed = std::get_if<ImportResult::Failed>(&result.kind)) {
            EXPECT_EQ(failed->placeholder_id, std::optional<uint64_t>(2));
            EXPECT_EQ(failed->board_id, std::optional<int64_t>(1));
            // The import failed before any board item existed, so there is a placeholder to clear
            // but no item id to name.
            EXPECT_FALSE(failed->item_id);
            EXPECT_EQ(failed->label, bad.string());
            EXPECT_TRUE(failed->error.starts_with("failed to open image")) << failed->error;
        } else {
            ++loaded;
        }
    }
    EXPECT_EQ(loaded, 2);
    // The same file imported twice makes two board items.
    EXPECT_EQ(library.live_items().size(), 2u);
    // The wakes are counted only after the shutdown has ended the workers: a result may be taken
    // here before its worker gets to the wake call.
    workers.shutdown();
    EXPECT_EQ(wakes.load(), 3);
    EXPECT_EQ(workers.submit(file_request(good, 4)).error(), "import worker is shutting down");
}

TEST(ImportWorkers, RolesNeverTakeWorkOutsideTheirLists) {
    TempLibrary library;
    auto const good = library.write("good.png", png_bytes(8, 8));
    {
        // One interactive worker and nobody for the background list.
        auto interactive = ImportWorkers::spawn(library.storage, {}, {}, { 0, 1, 0 });
        // The background requests go in first, so a worker that took them at all would answer them
        // before the file.
        ASSERT_TRUE(interactive.submit(rebuild_request()));
        ASSERT_TRUE(interactive.submit(preview_request(true)));
        ASSERT_TRUE(interactive.submit(file_request(good, 1)));
        auto results = wait_for_results(interactive, 1);
        ASSERT_EQ(results.size(), 1u);
        expect_kind<ImportResult::Loaded>(results[0]);
        // The background work stays queued and is abandoned at shutdown: the
        // next result is the one of a later load the worker does serve.
        ASSERT_TRUE(interactive.submit(preview_request(false, 42)));
        results = wait_for_results(interactive, 1);
        ASSERT_EQ(results.size(), 1u);
        // The abandoned background load has item id 1, so 42 can only come from the foreground
        // load just submitted.
        EXPECT_EQ(expect_kind<ImportResult::Failed>(results[0]).item_id, std::optional<int64_t>(42));
    }
    {
        auto background = ImportWorkers::spawn(library.storage, {}, {}, { 0, 0, 1 });
        ASSERT_TRUE(background.submit(file_request(good, 1)));
        // No asset has this id, so the rebuild fails, and the id in its answer shows which request
        // was served.
        ASSERT_TRUE(background.submit(rebuild_request(999)));
        auto results = wait_for_results(background, 1);
        ASSERT_EQ(results.size(), 1u);
        auto const& failed = expect_kind<ImportResult::PreviewRebuildFailed>(results[0]);
        EXPECT_EQ(failed.asset_id, 999);
        // The import stays queued: the next result is the one of a later
        // rebuild.
        ASSERT_TRUE(background.submit(rebuild_request(998)));
        results = wait_for_results(background, 1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(expect_kind<ImportResult::PreviewRebuildFailed>(results[0]).asset_id, 998);
    }
    // The one item is from the first pool; the file given to the background pool was never
    // imported.
    EXPECT_EQ(library.live_items().size(), 1u);
}

TEST(ImportWorkers, ShutdownAbandonsQueuedRequestsAndJoinsEveryThread) {
    TempLibrary library;
    auto const good = library.write("good.png", png_bytes(64, 64));
    std::atomic<int> wakes { 0 };
    // Declared before the pool, because the wake callback refers to it until the pool's destructor
    // has joined the worker.
    std::atomic<bool> release { false };
    {
        // The first wake holds the only worker until shutdown is about to begin.
        auto workers = ImportWorkers::spawn(library.storage, [&] {
            // Only the first wake waits. The worker is then held inside the callback with one
            // import finished, and the other requests stay in the queue.
            if (wakes++ == 0) test_support::poll_until([&] { return release.load(); });
        }, {}, { 1, 0, 0 });
        for (uint64_t i = 0; i < 50; ++i) ASSERT_TRUE(workers.submit(file_request(good, i)));
        // Without this wait the scope could end before the worker has taken anything, and no wake
        // at all would be counted.
        test_support::poll_until([&] { return wakes > 0; });
        release = true;
    }
    // The destructor returned, so every thread was joined; at most the jobs
    // already running were finished.
    EXPECT_GE(wakes.load(), 1);
    EXPECT_LT(wakes.load(), 50);
    // Each finished import woke the window once, so equal counts mean that no import was stored
    // without a result or cut off halfway.
    EXPECT_EQ(int(library.live_items().size()), wakes.load());
}

TEST(ImportWorkers, ResultsWithoutReceiverAreDroppedWhileWorkGoesOn) {
    TempLibrary library;
    std::atomic<int> wakes { 0 };
    auto workers = ImportWorkers::spawn(library.storage, [&] { ++wakes; }, {}, { 1, 0, 0 });
    // Closed before the first submit, so that no result can slip through.
    workers.close_results();
    auto const good = library.write("good.png", png_bytes(8, 8));
    ASSERT_TRUE(workers.submit(file_request(good, 1)));
    ASSERT_TRUE(workers.submit(file_request(good, 2)));
    // No results arrive that the test could wait for, so it watches the stored rows instead.
    test_support::poll_until([&] { return library.live_items().size() >= 2; });
    EXPECT_EQ(library.live_items().size(), 2u);
    workers.shutdown();
    // A wake tells the window to fetch a result; with the results closed there is nothing to
    // fetch.
    EXPECT_EQ(wakes.load(), 0);
    EXPECT_FALSE(workers.try_take_result());
}

// Four addresses of a dead server used to hold every interactive worker,
// and an image pasted next waited for their timeouts.
TEST(ImportWorkers, LocalImportsNeverWaitBehindStalledDownloads) {
    TempLibrary library;
    test_support::SilentServer server;
    auto const good = library.write("good.png", png_bytes(8, 8));
    // For eight processors this gives four interactive workers, one for the background and four
    // for the web.
    auto workers = ImportWorkers::spawn(library.storage, {}, {}, worker_counts_for(8));
    // More dead addresses than the pool has workers for imports of any kind.
    for (uint64_t i = 0; i < 6; ++i) ASSERT_TRUE(workers.submit(url_request(server.url("/dead.png"), 100 + i)));
    // The local imports must come after the stall: submitted earlier, they could land before a
    // download blocks anything. Four of the six addresses reach the server, and two stay in the
    // list.
    ASSERT_TRUE(test_support::poll_until([&] { return server.requests() == int(WEB_WORKERS); }));
    ASSERT_TRUE(workers.submit(file_request(good, 1)));
    ASSERT_TRUE(workers.submit(clipboard_request(2)));
    // The first two answers are the local imports': every download still waits.
    auto results = wait_for_results(workers, 2);
    std::set<std::optional<uint64_t>> landed;
    for (auto const& result : results) landed.insert(expect_kind<ImportResult::Loaded>(result).placeholder_id);
    // The downloads use placeholders from 100 up, so 1 and 2 can only be the file and the
    // clipboard image.
    EXPECT_EQ(landed, (std::set<std::optional<uint64_t>> { 1, 2 }));
    EXPECT_EQ(server.requests(), int(WEB_WORKERS)) << "addresses beyond the web workers wait in their list";
}

// Closing the program used to wait until every download from a dead server
// timed out.
TEST(ImportWorkers, ShutdownStopsDownloadsThatWaitForTheServer) {
    TempLibrary library;
    test_support::SilentServer server;
    auto workers = ImportWorkers::spawn(library.storage, {}, {}, { 0, 0, 0, 2 });
    for (uint64_t i = 0; i < 2; ++i) ASSERT_TRUE(workers.submit(url_request(server.url("/dead.png"), i)));
    // Both downloads must be in flight, or the shutdown would merely drop queued addresses and
    // stop nothing.
    ASSERT_TRUE(test_support::poll_until([&] { return server.requests() == 2; }));
    // True means that every worker ended within the grace.
    EXPECT_TRUE(workers.shutdown_within(std::chrono::seconds(5)));
    EXPECT_TRUE(library.live_items().empty());
    EXPECT_TRUE(library.originals().empty());
}

// Stands in for a step no stop request reaches: the texture upload waits
// until the test opens the gate.
struct Gate {
    std::atomic<bool> entered { false };
    std::atomic<bool> open { false };
    // Set when the worker detaches from its GPU context, the sign by which the test knows that a
    // worker left behind has come to its end.
    std::atomic<bool> worker_done { false };
};

// Shares ownership of the gate, because a worker left behind by a shutdown can still be in the
// upload when the pool object has given it up.
class GatedGpu final : public WorkerGpuContext {
public:
    explicit GatedGpu(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    bool attach_to_current_thread() override { return true; }
    void detach_from_current_thread() override { gate_->worker_done = true; }
    Result<std::shared_ptr<PreviewTexture const>> upload_rgba(std::span<uint8_t const>, uint32_t, uint32_t) override {
        gate_->entered = true;
        test_support::poll_until([&] { return gate_->open.load(); });
        // A success without a texture: the import goes on and is stored as usual, with nothing to
        // release.
        return std::shared_ptr<PreviewTexture const>();
    }

private:
    std::shared_ptr<Gate> gate_;
};

TEST(ImportWorkers, AShutdownWithAGraceLeavesAStepThatCannotStopRunning) {
    TempLibrary library;
    auto gate = std::make_shared<Gate>();
    auto workers = ImportWorkers::spawn(library.storage, {}, [gate] { return std::make_unique<GatedGpu>(gate); },
                                        { 1, 0, 0, 0 });
    ASSERT_TRUE(workers.submit(file_request(library.write("a.png", png_bytes(8, 8)), 1)));
    ASSERT_TRUE(test_support::poll_until([&] { return gate->entered.load(); }));
    // The only worker sits in the upload and sees no stop request, so the 50 milliseconds run out
    // and the answer is false.
    EXPECT_FALSE(workers.shutdown_within(std::chrono::milliseconds(50)));
    EXPECT_EQ(workers.submit(file_request("b.png", 2)).error(), "import worker is shutting down");
    EXPECT_FALSE(workers.try_take_result());
    // The worker left behind ends on its own once its step returns; its GPU
    // context was never destroyed under it.
    gate->open = true;
    EXPECT_TRUE(test_support::poll_until([&] { return gate->worker_done.load(); }));
}

// A close used to abandon the queued imports and crops and stop the running
// ones, although the canvas already showed them: now they are finished, while
// a download still stops at once and queued previews are dropped.
TEST(ImportWorkers, FinishingLocalWorkStoresQueuedImportsAndCropsAndStopsDownloads) {
    TempLibrary library;
    test_support::SilentServer server;
    auto gate = std::make_shared<Gate>();
    // One worker for local work, held in its first upload while the rest queues.
    auto workers = ImportWorkers::spawn(library.storage, {}, [gate] { return std::make_unique<GatedGpu>(gate); },
                                        { 0, 1, 0, 1 });
    ASSERT_TRUE(workers.submit(url_request(server.url("/dead.png"), 10)));
    // The address must be running, not queued, when the close begins: a running download answers
    // as cancelled, while a queued one is dropped without an answer.
    ASSERT_TRUE(test_support::poll_until([&] { return server.requests() == 1; }));
    auto const good = library.write("good.png", png_bytes(8, 8));
    ASSERT_TRUE(workers.submit(file_request(good, 1)));
    // The worker now holds the first file, so everything submitted below stays queued until the
    // gate opens.
    ASSERT_TRUE(test_support::poll_until([&] { return gate->entered.load(); }));
    ASSERT_TRUE(workers.submit(file_request(good, 2)));
    ASSERT_TRUE(workers.submit(clipboard_request(3)));
    ImportRequest::Crop crop;
    crop.crop.asset.original_path = library.write("source.png", png_bytes(40, 30));
    crop.crop.asset.filename = "source.png";
    crop.crop.asset.mime_type = "image/png";
    crop.crop.item_id = 9;
    // The cut lies inside the 40 by 30 source, with 20 as the width expected below.
    crop.crop.rect = { 5, 5, 20, 10 };
    ASSERT_TRUE(workers.submit({ crop }));
    ASSERT_TRUE(workers.submit(preview_request(false, 4)));
    ASSERT_TRUE(workers.submit(url_request(server.url("/queued.png"), 11)));

    std::vector<ImportResult> results;
    // Called several times, because the results come in two waves: the stopped download before the
    // gate opens, the local work after it.
    auto const take_results = [&] {
        while (auto result = workers.try_take_result()) results.push_back(std::move(*result));
    };
    // No atomic is needed: the closing thread writes it, and the test reads it only after the
    // join.
    bool finished = false;
    // The wait lasts until the local work is done, and that needs the gate, which this thread
    // opens. Both on one thread would block each other.
    std::thread closing([&] {
        workers.finish_local_work();
        finished = workers.wait_for_local_work(std::chrono::seconds(60));
    });
    // The stopped download answers while the local import still waits.
    ASSERT_TRUE(test_support::poll_until([&] {
        take_results();
        return !results.empty();
    }));
    // The answer of the stopped download shows that finish_local_work has run on the other thread,
    // so this submit does not race with it.
    EXPECT_EQ(workers.submit(file_request(good, 5)).error(), "import worker is shutting down");
    gate->open = true;
    closing.join();
    EXPECT_TRUE(finished);
    // The join comes first, so the results of all local work are in when they are taken here.
    take_results();

    std::set<std::optional<uint64_t>> loaded;
    std::vector<std::string> failures;
    std::optional<ImportResult::Cropped> cropped;
    for (auto& result : results) {
        if (auto* done = std::get_if<ImportResult::Loaded>(&result.kind)) loaded.insert(done->placeholder_id);
        else if (auto* failed = std::get_if<ImportResult::Failed>(&result.kind)) failures.push_back(failed->label + ": " + failed->error);
        else if (auto* cut = std::get_if<ImportResult::Cropped>(&result.kind)) cropped = std::move(*cut);
        else ADD_FAILURE() << "unexpected result " << result.kind.index();
    }
    EXPECT_EQ(loaded, (std::set<std::optional<uint64_t>> { 1, 2, 3 }));
    // Two files and the clipboard image. The crop adds no item of its own; its cut image is handed
    // over in a temporary file, checked below.
    EXPECT_EQ(library.live_items().size(), 3u);
    ASSERT_TRUE(cropped && cropped->original);
    EXPECT_EQ(cropped->width, 20u);
    EXPECT_TRUE(std::filesystem::exists(cropped->original->temporary_path()));
    // Only the running download answers, cancelled; the queued one and the preview are dropped.
    EXPECT_EQ(failures, std::vector<std::string> { server.url("/dead.png") + ": import cancelled" });
    // The queued address was dropped before any worker asked the server for it.
    EXPECT_EQ(server.requests(), 1);
    // With nothing left to serve, the workers end on their own.
    EXPECT_TRUE(workers.shutdown_within(std::chrono::seconds(5)));
}

// The close waits for the imports and crops the canvas shows, never for a
// preview load: a load stuck on an unreadable file used to hold the close
// for ever.
TEST(ImportQueue, TheCloseWaitsForLocalWorkAndNotForPreviewLoads) {
    ImportQueue queue;
    ASSERT_TRUE(queue.submit(preview_request(false)));
    ASSERT_TRUE(queue.submit(file_request("a.png", 1)));
    ASSERT_TRUE(queue.submit(ImportRequest { ImportRequest::Crop {} }));
    ASSERT_TRUE(queue.submit(clipboard_request(2)));
    // The interactive role takes the file and the crop although the preview load came first, and
    // the clipboard image stays queued.
    auto const file = queue.try_take(ImportWorkerRole::Interactive);
    auto const crop = queue.try_take(ImportWorkerRole::Interactive);
    // The background role also serves foreground loads, so it can take this one.
    auto const preview = queue.try_take(ImportWorkerRole::Background);
    ASSERT_TRUE(file && crop && preview);
    queue.finish_local_work();
    // The queued clipboard image is still local work.
    EXPECT_EQ(queue.local_work_left(), (LocalWorkLeft { 2, 1 }));
    queue.job_done(*preview);
    EXPECT_EQ(queue.local_work_left(), (LocalWorkLeft { 2, 1 }));
    // Two jobs run and one is queued, so the short wait ends without success.
    EXPECT_FALSE(queue.wait_for_local_work(std::chrono::milliseconds(20)));
    queue.job_done(*file);
    queue.job_done(*crop);
    // After finish_local_work the queue refuses new requests but still gives out the local ones it
    // holds. The image moves from queued to running: 2 running and 1 queued become 1 and 0.
    auto const pasted = queue.try_take(ImportWorkerRole::Interactive);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(queue.local_work_left(), (LocalWorkLeft { 1, 0 }));
    // The last job ends on another thread, after a pause that lets the wait below begin, so that
    // the wait has to be woken and does not find the work already done.
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.job_done(*pasted);
    });
    // Woken by the last one, whatever runs besides.
    EXPECT_TRUE(queue.wait_for_local_work(std::chrono::seconds(30)));
    worker.join();
    EXPECT_EQ(queue.local_work_left(), LocalWorkLeft {});
}

// What a close names as unfinished: an import that committed while the
// close waited is not among them, though it was running when the close
// gave up. Queued ones and those a stop ended are certain; running ones may
// still be stored.
TEST(ImportQueue, TheCloseNamesWhatIsNeitherStoredNorRunning) {
    ImportQueue queue;
    for (auto name : { "stored.png", "stopped.png", "running.png", "queued.png" })
        ASSERT_TRUE(queue.submit(file_request(name, 1)));
    ASSERT_TRUE(queue.submit(clipboard_request(2)));
    for (auto url : { "https://a.test/fetching.png", "https://a.test/stopped.png", "https://a.test/queued.png" })
        ASSERT_TRUE(queue.submit(url_request(url, 3)));
    std::vector<ImportRequest> taken;
    // Takes the first three files in submission order, as entries 0 to 2 of `taken`; queued.png
    // and the clipboard image stay in their list.
    for (int i = 0; i < 3; ++i) taken.push_back(*queue.try_take(ImportWorkerRole::Interactive));
    // Entries 3 and 4 are the fetching and the stopped address; the third address stays queued.
    for (int i = 0; i < 2; ++i) taken.push_back(*queue.try_take(ImportWorkerRole::Web));
    queue.finish_local_work();
    // Told as its worker tells it, after the job took the request's contents.
    std::get<ImportRequest::File>(taken[0].kind).path.clear();
    // The outcome has the name of what was stored, if anything, and whether a stop ended the job.
    // This import was stored, so it must appear in no list; the two below were stopped and must be
    // named as unfinished.
    queue.job_done(taken[0], { "stored.png", false });
    queue.job_done(taken[1], { std::nullopt, true });
    queue.job_done(taken[4], { std::nullopt, true });
    // The order counts as well: the stopped import comes before the queued ones, but the queued
    // address comes before the stopped one. The two entries never reported done, running.png and
    // fetching.png, are listed as running.
    EXPECT_EQ(queue.unfinished(), (UnfinishedImports {
                                      .imports = { "stopped.png", "queued.png", "clipboard image" },
                                      .addresses = { "https://a.test/queued.png", "https://a.test/stopped.png" },
                                      .running_imports = { "running.png" },
                                      .running_addresses = { "https://a.test/fetching.png" },
                                  }));
}

// Niceness of every thread of this process, by thread id (from /proc).
std::map<int, int> thread_niceness() {
    std::map<int, int> found;
    // Linux keeps one folder here for each thread, named by its thread id.
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The thread name stands in parentheses and may itself hold spaces or a closing one, so
        // the fields are counted from the last parenthesis.
        auto const after_name = line.rfind(')');
        // A thread can end between the listing and the read; its line is then empty and it is left
        // out.
        if (after_name == std::string::npos) continue;
        // Skips the parenthesis and the space after it, so that the first word read is field 3.
        std::istringstream fields(line.substr(after_name + 2));
        std::string field;
        // Field 19 of the stat line; the text after the name starts at field 3.
        for (int index = 3; index <= 19 && fields >> field; ++index) {}
        found[std::stoi(entry.path().filename().string())] = std::stoi(field);
    }
    return found;
}

TEST(ImportWorkers, WorkersRunBelowTheThreadThatStartedThem) {
    TempLibrary library;
    // The kernel's thread id, the same number that names the folders under /proc.
    int const own_id = int(syscall(SYS_gettid));
    int const own = thread_niceness().at(own_id);
    // Threads that ran before the pool are remembered, so that only new ones are counted as
    // workers.
    auto const before = thread_niceness();
    auto workers = ImportWorkers::spawn(library.storage, {}, {}, { 0, 2, 1 });
    // A worker's niceness is that of the starting thread plus the constant, but 19 is the highest
    // value Linux has.
    auto lowered = [&] {
        int count = 0;
        for (auto const& [id, niceness] : thread_niceness())
            count += !before.contains(id) && niceness == std::min(own + IMPORT_WORKER_NICENESS, 19);
        return count;
    };
    // Polled, because a new thread may show up before its niceness has been lowered.
    EXPECT_TRUE(test_support::poll_until([&] { return lowered() == 3; }, std::chrono::seconds(10))) << lowered();
    EXPECT_EQ(thread_niceness().at(own_id), own);
    // The lowered workers still serve requests.
    ASSERT_TRUE(workers.submit(file_request(library.write("a.png", png_bytes(8, 8)), 1)));
    EXPECT_EQ(wait_for_results(workers, 1).size(), 1u);
}

// The value is added to the niceness the thread has. Starting from 0, one call with 3 gives 3, two
// calls with 15 give 15 and then 19 instead of 30, and 0 changes nothing.
TEST(WorkerPriority, OnlyTheCallingThreadIsLoweredAndTheCapHolds) {
    int const own_id = int(syscall(SYS_gettid));
    int const own = thread_niceness().at(own_id);
    struct Case { int niceness; int calls; int expected; };
    for (Case c : { Case { 3, 1, std::min(own + 3, 19) }, Case { 15, 2, 19 }, Case { 0, 1, own } }) {
        // Lies outside the range of niceness, so a thread that never stored its value cannot pass.
        int seen = -100;
        bool ok = true;
        // Each case has a thread of its own: an unprivileged process normally cannot lower its
        // niceness again, so one case would spoil the next.
        std::thread thread([&] {
            // The call stands before `&& ok`, so it still runs after an earlier one has failed.
            for (int i = 0; i < c.calls; ++i) ok = lower_current_thread_priority(c.niceness) && ok;
            seen = thread_niceness().at(int(syscall(SYS_gettid)));
        });
        thread.join();
        EXPECT_TRUE(ok) << c.niceness;
        EXPECT_EQ(seen, c.expected) << c.niceness;
        EXPECT_EQ(thread_niceness().at(own_id), own) << c.niceness;
    }
}

TEST(ImportWorkers, WorkerGpuContextsAreMadePerWorkerAndUsedForUploads) {
    TempLibrary library;
    std::atomic<int> made { 0 };
    // Shared with the contexts, because the workers own those and the test must still be able to
    // read the count.
    std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
    GpuContextFactory factory = [&]() -> std::unique_ptr<WorkerGpuContext> {
        // The second worker gets none and hands pixels over instead.
        if (made++ == 1) return nullptr;
        auto gpu = std::make_unique<MemoryGpu>();
        gpu->released = released;
        return gpu;
    };
    // A file can only go to the interactive worker. The texture expected below shows that it got
    // the first context, and the background worker the empty answer.
    auto workers = ImportWorkers::spawn(library.storage, {}, factory, { 0, 1, 1 });
    // Both contexts were asked for by the time spawn returned, so no wait is needed here.
    EXPECT_EQ(made.load(), 2);
    auto const good = library.write("good.png", png_bytes(8, 8));
    ASSERT_TRUE(workers.submit(file_request(good, 1)));
    auto results = wait_for_results(workers, 1);
    ASSERT_EQ(results.size(), 1u);
    auto const& loaded = expect_kind<ImportResult::Loaded>(results[0]);
    EXPECT_TRUE(std::holds_alternative<PreviewVisual::Texture>(loaded.visual.kind));
    // The pixels come along with the texture: 8 by 8 at four bytes each, 256 in all.
    EXPECT_EQ(loaded.preview_rgba.size(), 8u * 8 * 4);
    // Drops the last reference to the texture, which runs its release. `loaded` points into this
    // list and must not be read from here on.
    results.clear();
    EXPECT_EQ(released->load(), 1);
}

TEST(ImportRequests, RebuildUsesTheTierSideOfTheRequest) {
    TempLibrary library;
    // With 5000 pixels the long side exceeds every side in the table, so each preview has to be
    // scaled down.
    auto const source = library.write("a.png", png_bytes(5000, 10));
    auto item = library.storage.import_to_board(1, source, "image/png", 5000, 10, 1, 0, 0, 1);
    ASSERT_TRUE(item);
    // `side` is where the finished preview is looked up. With a limit of 2000, Detail is found at
    // 4096 and Overview at 256, while a limit of 100 brings Working down to 100.
    struct Case {
        PreviewTier tier;
        uint32_t max_side, side;
    } const cases[] = { { PreviewTier::Detail, 2000, 4096 }, { PreviewTier::Overview, 2000, 256 },
                        { PreviewTier::Working, 100, 100 } };
    for (auto const& c : cases) {
        // Runs on this thread without a GPU context; the rebuilt preview is then looked up in the
        // storage.
        auto result = run_import_request(library.storage, { ImportRequest::RebuildPreview { *item, c.max_side, c.tier } },
                                         nullptr);
        auto const& rebuilt = expect_kind<ImportResult::PreviewRebuilt>(result);
        EXPECT_EQ(rebuilt.asset_id, item->asset.id);
        EXPECT_EQ(rebuilt.tier, c.tier);
        EXPECT_TRUE(library.storage.find_existing_preview(item->asset.id, c.side, c.tier)) << to_text(c.tier);
    }
}

}  // namespace

namespace {

// Throws in the middle of a job instead of returning an error, so the answer has to come from
// whatever catches it around the job.
class ThrowingGpu final : public WorkerGpuContext {
public:
    bool attach_to_current_thread() override { return true; }
    void detach_from_current_thread() override {}
    Result<std::shared_ptr<PreviewTexture const>> upload_rgba(std::span<uint8_t const>, uint32_t, uint32_t) override {
        throw std::runtime_error("driver exploded");
    }
};

// Imports asked to stop (the program is closing) before their rows are
// committed answer so and leave neither rows nor files.
TEST(ImportRequests, StoppedImportsStoreNothing) {
    TempLibrary library;
    std::stop_source stop;
    // Stopped before the jobs begin, so the outcome does not depend on timing.
    stop.request_stop();
    auto const path = library.write("a.png", png_bytes(8, 8));
    // The expected label is kept beside the request, because the request is moved into the job.
    std::vector<std::pair<std::string, ImportRequest>> cases;
    cases.emplace_back(path.string(), file_request(path, 77));
    cases.emplace_back("clipboard", clipboard_request(77));
    for (auto& [label, request] : cases) {
        auto result = run_import_request(library.storage, std::move(request), nullptr, stop.get_token());
        auto const& failed = expect_kind<ImportResult::Failed>(result);
        EXPECT_EQ(failed.label, label);
        EXPECT_EQ(failed.error, "import cancelled") << label;
        EXPECT_EQ(failed.placeholder_id, std::optional<uint64_t>(77));
    }
    EXPECT_TRUE(library.live_items().empty());
    EXPECT_TRUE(library.originals().empty());
}

// A job that throws used to end the worker thread and with it the program.
TEST(ImportRequests, AJobThatThrowsStillAnswersWithItsLabels) {
    TempLibrary library;
    ThrowingGpu gpu;
    auto const path = library.write("a.png", png_bytes(8, 8));
    auto target = target_on_board();
    auto file = run_import_request(library.storage, { ImportRequest::File { target, path } }, &gpu);
    auto const& failed = expect_kind<ImportResult::Failed>(file);
    // The label and the placeholder must survive the throw, or the window could not tell which
    // import failed.
    EXPECT_EQ(failed.label, path.string());
    EXPECT_EQ(failed.error, "driver exploded");
    EXPECT_EQ(failed.placeholder_id, std::optional<uint64_t>(77));
    auto clipboard = run_import_request(
        library.storage, { ImportRequest::ClipboardImage { target, fixtures::pixel_bytes(fixtures::pattern_rgba(4, 4)), 4, 4 } }, &gpu);
    EXPECT_EQ(expect_kind<ImportResult::Failed>(clipboard).label, "clipboard");
    // The throw comes from the upload, so a failure at that step must leave neither a row nor an
    // original.
    EXPECT_TRUE(library.live_items().empty());
    EXPECT_TRUE(library.originals().empty());
}

}  // namespace
