#include "search_service_fakes.h"
#include "test_support/child_process.h"
#include "test_support/poll_until.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace search_test;

TEST(ReloadThread, StartJoinsThePreviousReloadBeforeRunningTheNext) {
    ReloadThread thread;
    std::promise<void> release_first;
    std::shared_future<void> released = release_first.get_future().share();
    std::atomic<bool> first_ended { false };
    thread.start([&] {
        released.wait();
        first_ended.store(true);
    });
    EXPECT_TRUE(thread.running());

    std::atomic<bool> starting { false };
    std::atomic<bool> second_ran { false };
    std::atomic<bool> second_saw_first_ended { false };
    std::thread starter([&] {
        starting.store(true);
        thread.start([&] {
            second_saw_first_ended.store(first_ended.load());
            second_ran.store(true);
        });
    });
    EXPECT_TRUE(test_support::poll_until([&] { return starting.load(); }));
    release_first.set_value();
    starter.join();
    thread.join();
    EXPECT_TRUE(second_ran.load());
    EXPECT_TRUE(second_saw_first_ended.load()) << "two reloads ran at once";
    EXPECT_FALSE(thread.running());
}

TEST(ReloadThread, EndingTheThreadWaitsForTheReloadUnderWay) {
    std::promise<void> release;
    std::future<void> released = release.get_future();
    std::atomic<bool> ended { false };
    {
        ReloadThread thread;
        thread.start([&] {
            released.wait();
            ended.store(true);
        });
        release.set_value();
    }
    EXPECT_TRUE(ended.load()) << "the reload was left running";
}

// A lost display ends the process with `_exit`, which joins nothing. An
// ended thread that nobody joined is a leak to ThreadSanitizer, which then
// fails the exit: an ended reload must leave no such thread behind. (Only a
// ThreadSanitizer build sees the difference.)
TEST(ReloadThread, AnEndedReloadLeavesNoUnjoinedThreadAtAnAbruptExit) {
    auto const answer = test_support::run_in_child([] {
        // Alive until the child's `_exit`, as the running service's is.
        static ReloadThread thread;
        thread.start([] {});
        if (!test_support::poll_until([&] { return !thread.running(); })) return std::string("still running");
        // Time for a thread that ends with its reload to be gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return std::string("ended");
    });
    EXPECT_EQ(answer, std::optional<std::string>("ended")) << "the process did not end cleanly";
}

TEST(ReloadThread, ACacheReloadStartsOnlyOnAnEmptyIdleCache) {
    Library library;
    library.add_embedded("a.png", { 1, 0 });
    auto const filled = std::make_shared<AssetVectors const>();
    struct Case {
        char const* name;
        std::shared_ptr<AssetVectors const> vectors;
        bool loading;
        size_t vectors_after;  // 0: the cache is left as it was
    } const cases[] = {
        { "empty and idle", nullptr, false, 1 },
        { "already filled", filled, false, 0 },
        { "already loading", nullptr, true, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = std::make_shared<LibraryEmbeddingCache>();
        {
            auto guard = cache->state.lock();
            (*guard)->vectors = c.vectors;
            (*guard)->loading = c.loading;
        }
        ReloadThread thread;
        semantic_search::start_cache_reload(thread, library.storage, KEY, cache);
        thread.join();
        auto guard = cache->state.lock();
        ASSERT_TRUE(guard);
        if (c.vectors_after == 0) {
            EXPECT_EQ((*guard)->vectors, c.vectors);
            EXPECT_EQ((*guard)->loading, c.loading);
        } else {
            ASSERT_TRUE((*guard)->vectors);
            EXPECT_EQ((*guard)->vectors->size(), c.vectors_after);
            EXPECT_FALSE((*guard)->loading);
        }
    }
}

}  // namespace
