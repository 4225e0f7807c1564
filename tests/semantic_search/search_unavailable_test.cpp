// Without model files and without the network, search says once and in full
// why it cannot run, and the interface never waits while the model is tried.
#include "search_service_fakes.h"
#include "test_support/loopback_http_server.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using namespace search_test;

// The kind is checked as well as the text, so a message that merely reports progress with the same
// words does not pass.
bool mentions(SearchStatus const& status, std::string_view text) {
    return status.kind == SearchStatus::Kind::Error && status.text.find(text) != std::string::npos;
}

// Members are destroyed in reverse order, so `state` goes first, while the library, the fake model
// and the document it was given still exist.
struct Search {
    Library library;
    FakeModel fake;
    CanvasDocument document;
    SearchState state;
};

TEST(SearchUnavailable, AMissingModelIsExplainedOnceAndStaysExplained) {
    Search search;
    // The load waits on this promise, which lets the test decide when the failure arrives.
    std::promise<void> open_load;
    search.fake.load_gate = open_load.get_future().share();
    search.fake.load_error = "failed to fetch tokenizer: request for https://hub/tokenizer.json failed: "
                             "Could not resolve host: hub";
    search.state.model_base_folders = { "/opt/quorvel" };
    search.library.add("a.png");
    search.state.ensure_service(true, search.library.storage, search.document, search.fake.backend());
    search.state.palette_open = true;

    // While the worker is held inside the load, every interface call returns.
    ASSERT_TRUE(test_support::poll_until([&] { return search.fake.load_count() == 1; }));
    search.state.set_query("red", search.document);
    // Polling several times with the load still held shows that neither a query nor a poll waits
    // for it. No reason may be reported yet, as the load has not failed.
    for (int frame = 0; frame < 5; ++frame) search.state.poll_service(search.document);
    EXPECT_FALSE(search.state.service->is_model_ready());
    EXPECT_EQ(search.state.model_unavailable, std::nullopt);

    // Opens the gate; the load now ends with load_error, and a later poll brings the reason into
    // the state.
    open_load.set_value();
    ASSERT_TRUE(test_support::poll_until([&] {
        search.state.poll_service(search.document);
        return search.state.model_unavailable.has_value();
    }));
    // Copied, because the checks further down compare the status with this text after more queries
    // and a reset.
    std::string const full = *search.state.model_unavailable;
    EXPECT_TRUE(mentions(search.state.status, "Semantic search unavailable: no model files were found in "
                                              "/opt/quorvel/models/siglip2_base_patch16_224_int8"))
        << search.state.status.text;
    // The full text has three parts: the folder that was searched, the cause given by the loader
    // and the files to provide.
    EXPECT_NE(full.find("Could not resolve host"), std::string::npos) << "the cause";
    EXPECT_NE(full.find("onnx/vision_model_int8.onnx"), std::string::npos) << "how to provide the files";

    // Queries answer the loader's short text; the full one stays shown.
    search.state.set_query("blue", search.document);
    // Both the query and the prefetches must be finished, otherwise a late answer could still
    // change the status after the check.
    ASSERT_TRUE(test_support::poll_until([&] {
        search.state.poll_service(search.document);
        return !search.state.pending && search.state.prefetch.empty();
    }));
    EXPECT_EQ(search.state.status, SearchStatus::error(full));

    // Closing and opening the palette does not hide it behind a message
    // that would never end.
    search.state.reset(search.document);
    EXPECT_EQ(search.state.status, SearchStatus::error(full));

    // A new service tries again.
    search.state.ensure_service(false, search.library.storage, search.document, search.fake.backend());
    // The stored reason is cleared along with the status, so the old failure is not shown while
    // the new service makes its attempt.
    EXPECT_EQ(search.state.model_unavailable, std::nullopt);
    EXPECT_EQ(search.state.status, SearchStatus::idle());
}

// Here the loader fails on reading, not on fetching. The advice about missing files would mislead,
// so the status must equal the loader's text exactly.
TEST(SearchUnavailable, ABrokenPackagedModelNamesTheLoadersText) {
    Search search;
    search.fake.load_error = "failed to load tokenizer: unexpected end of input";
    search.state.ensure_service(true, search.library.storage, search.document, search.fake.backend());
    ASSERT_TRUE(test_support::poll_until([&] {
        search.state.poll_service(search.document);
        return search.state.model_unavailable.has_value();
    }));
    EXPECT_EQ(search.state.status,
              SearchStatus::error("failed to load tokenizer: unexpected end of input"))
        << "the loader's own text, unchanged";
}

// Sets an environment variable for the life of the value.
struct ScopedEnv {
    std::string name;
    // Empty when the variable was not set at all, which is different from being set to an empty
    // text.
    std::optional<std::string> old;
    ScopedEnv(std::string n, std::string const& value) : name(std::move(n)) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (char const* was = std::getenv(name.c_str())) old = was;
        setenv(name.c_str(), value.c_str(), 1);
    }
    // A variable that did not exist before is removed again instead of being left behind empty.
    ~ScopedEnv() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

TEST(SearchUnavailable, TheRealLoaderTriesTheHubAndIsRefused) {
    test_support::TempDir home;
    // A port nobody listens on: the download is refused at once.
    std::string closed;
    {
        // The server lives only inside this block. Its address outlives it, and by then nothing
        // answers on that port.
        test_support::LoopbackHttpServer server([](std::string const&) { return test_support::HttpResponse {}; });
        closed = server.base_url();
    }
    ScopedEnv const endpoint("HF_ENDPOINT", closed);
    // HOME points to an empty folder, so files kept under the real home folder cannot make the
    // load succeed. Both variables are declared before the Search and so are restored only after
    // it is gone.
    ScopedEnv const home_env("HOME", home.path().string());
    Search search;
    search.state.model_base_folders = model::packaged_model_base_folders();
    // No backend is passed, unlike in the tests above, so the real loader runs.
    search.state.ensure_service(true, search.library.storage, search.document);
    ASSERT_TRUE(test_support::poll_until([&] {
        search.state.poll_service(search.document);
        return search.state.model_unavailable.has_value();
    }));
    EXPECT_TRUE(mentions(search.state.status, "no model files were found in")) << search.state.status.text;
    EXPECT_TRUE(mentions(search.state.status, "failed to fetch tokenizer")) << search.state.status.text;
}

TEST(SearchUnavailable, TheEndOfTheProgramDoesNotWaitForASlowDownload) {
    test_support::TempDir home;
    // A hub that trickles its answer for a minute.
    test_support::LoopbackHttpServer hub([](std::string const&) {
        test_support::HttpResponse slow;
        // Sent in chunks with a second between them, the body takes far longer than the 15 seconds
        // allowed below.
        slow.body = std::string(60 * 1024, 'x');
        slow.chunk_delay = std::chrono::milliseconds(1000);
        return slow;
    });
    ScopedEnv const endpoint("HF_ENDPOINT", hub.base_url());
    ScopedEnv const home_env("HOME", home.path().string());
    // Held by pointer so that the test can destroy it at a chosen moment.
    auto search = std::make_unique<Search>();
    search->state.ensure_service(true, search->library.storage, search->document);
    // A request seen by the hub proves that the download is under way; dropping the state earlier
    // would test nothing.
    ASSERT_TRUE(test_support::poll_until([&] { return !hub.requests().empty(); })) << "the download started";

    // Dropping the search state (the program ends) stops the download.
    std::atomic<bool> dropped { false };
    // The state is destroyed on a second thread, so this one can measure how long that takes.
    std::thread closing([&] {
        search.reset();
        dropped = true;
    });
    bool const in_time = test_support::poll_until([&] { return dropped.load(); }, std::chrono::seconds(15));
    // The join comes before the check because a std::thread destroyed while joinable ends the
    // program. If the drop was late, the test still waits for it here and then reports the
    // failure.
    closing.join();
    EXPECT_TRUE(in_time) << "the download held the end of the program";
}

}  // namespace
