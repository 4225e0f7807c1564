/*
 * Checks where model files are taken from and what the user is told meanwhile: a packaged folder
 * is used when it is complete, otherwise the hub or its cache. Helpers copy a generated model into
 * a package layout, serve the same files over loopback HTTP, and damage single files. Every load
 * runs through one wrapper that records the status messages and whether hub settings were
 * requested. The tests then compare the message list, the result and the start of the error text,
 * which together show the route a load took.
 */
#include "semantic_search/model_loading.h"

#include "test_support/loopback_http_server.h"
#include "semantic_search/test_models.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;
using test_support::LoopbackHttpServer;

// The tests compare these texts in full, and the ellipsis is the single character U+2026, so three
// dots would not match.
constexpr char const* LOADING_PACKAGED = "Loading packaged model assets\u2026";
constexpr char const* DOWNLOADING = "Downloading model assets\u2026";
constexpr char const* INITIALIZING = "Initializing model\u2026";

// Copies the generated model into `base`/models/<model key>.
fs::path package_into(fs::path const& base) {
    fs::path folder = base / "models" / "siglip2_base_patch16_224_int8";
    fs::create_directories(folder);
    // Works on a copy, so a test can damage files without touching the generated model that other
    // tests share.
    fs::copy(test_support::packaged_model_dir(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return folder;
}

// Truncates first, so empty bytes leave a file that exists with length zero; the fallback test
// depends on that.
void overwrite(fs::path const& path, std::string const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Serves the generated model's files the way the hub does.
HttpResponse serve_generated_model(std::string const& path) {
    std::string const prefix = "/onnx-community/siglip2-base-patch16-224-ONNX/resolve/main/";
    HttpResponse response;
    fs::path file = test_support::packaged_model_dir() / path.substr(prefix.size());
    if (!path.starts_with(prefix) || !fs::is_regular_file(file)) {
        response.status = 404;
        return response;
    }
    response.body = test_support::read_file(file);
    // Eight hex digits are accepted as a commit, since loads from this server are expected to
    // succeed; the value need not have the full 40.
    response.headers["X-Repo-Commit"] = "feedface";
    // Derived from the content, so a file keeps its tag from one request to the next while
    // different files get different blob names, barring a hash collision.
    response.headers["ETag"] = "\"blob-" + std::to_string(std::hash<std::string> {}(response.body)) + "\"";
    return response;
}

struct LoadRun {
    Result<std::shared_ptr<SemanticModel const>> model;
    std::vector<std::string> messages;
    // Set as soon as the settings callback runs, even if the callback then fails.
    bool hub_asked { false };
};

LoadRun load(std::vector<fs::path> base_folders, std::function<Result<hub::HubSettings>()> hub_settings) {
    // The failure is a placeholder that the load below replaces.
    LoadRun run { fail("not run"), {}, false };
    // Settings are supplied through a callback, so a packaged load can finish without them. The
    // callback writes into the local run, which is alive for the whole load.
    model::ModelSources sources { std::move(base_folders), [&]() {
                                     run.hub_asked = true;
                                     return hub_settings();
                                 } };
    run.model = model::load_model_from(siglip2_model_spec(), [&](std::string text) { run.messages.push_back(text); },
                                       sources);
    return run;
}

std::function<Result<hub::HubSettings>()> hub_at(std::string endpoint, fs::path cache) {
    // Captures by value because the returned function outlives the parameters.
    return [=]() -> Result<hub::HubSettings> {
        hub::HubSettings settings;
        settings.endpoint = endpoint;
        settings.cache_dir = cache;
        settings.total_timeout = std::chrono::seconds(30);
        return settings;
    };
}

// Resources is put ahead of the executable's own folder only for a path shaped like
// Name.app/Contents/MacOS, compared with exact case. With macos, contents or .App instead, the
// result is just the executable's folder, and no executable path gives an empty list.
TEST(ModelLoading, CandidateFoldersPutABundlesResourcesFirst) {
    struct Case {
        std::optional<fs::path> executable;
        std::vector<fs::path> folders;
    } const cases[] = {
        { std::nullopt, {} },
        { fs::path("/opt/quorvel/quorvel"), { "/opt/quorvel" } },
        { fs::path("/A/Quorvel.app/Contents/MacOS/quorvel"),
          { "/A/Quorvel.app/Contents/Resources", "/A/Quorvel.app/Contents/MacOS" } },
        { fs::path("/A/Quorvel.app/Contents/macos/quorvel"), { "/A/Quorvel.app/Contents/macos" } },
        { fs::path("/A/Quorvel.App/Contents/MacOS/quorvel"), { "/A/Quorvel.App/Contents/MacOS" } },
        { fs::path("/A/Quorvel/Contents/MacOS/quorvel"), { "/A/Quorvel/Contents/MacOS" } },
        { fs::path("/A/Quorvel.app/contents/MacOS/quorvel"), { "/A/Quorvel.app/contents/MacOS" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(model::candidate_base_folders(c.executable), c.folders) << c.executable.value_or("(none)");
}

TEST(ModelLoading, APackagedFolderLoadsWithoutTheHub) {
    test_support::TempDir base;
    package_into(base.path());
    // The first base folder does not exist, so the loader has to move on to the second. The
    // failing settings would surface if it turned to the hub.
    auto run = load({ base.path() / "missing", base.path() }, [] { return Result<hub::HubSettings>(fail("offline")); });
    ASSERT_TRUE(run.model) << run.model.error();
    EXPECT_FALSE(run.hub_asked);
    EXPECT_EQ(run.messages, (std::vector<std::string> { LOADING_PACKAGED, INITIALIZING }));
    EXPECT_EQ((*run.model)->spec.model_key, "siglip2_base_patch16_224_int8");

    // every query is padded or cut to exactly 64 ids
    for (std::string text : { std::string(), std::string("a cat"), std::string(500, 'a') }) {
        auto ids = (*run.model)->tokenizer.encode(text, true);
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->size(), 64u) << text.size();
    }
}

TEST(ModelLoading, TheBundlesFilesWinOverTheOnesBesideTheExecutable) {
    test_support::TempDir root;
    fs::path contents = root.path() / "Quorvel.app" / "Contents";
    package_into(contents / "Resources");
    fs::path beside = package_into(contents / "MacOS");
    // Only the copy beside the executable is damaged. The hub is unavailable too, so a successful
    // load must have used the files in Resources.
    overwrite(beside / "onnx" / "text_model_int8.onnx", "not a model");

    auto run = load(model::candidate_base_folders(contents / "MacOS" / "quorvel"),
                    [] { return Result<hub::HubSettings>(fail("offline")); });
    ASSERT_TRUE(run.model) << run.model.error();
    EXPECT_EQ(run.messages.front(), LOADING_PACKAGED);
}

TEST(ModelLoading, AnIncompletePackageFallsBackToTheHubAndItsCache) {
    test_support::TempDir base, cache;
    fs::path folder = package_into(base.path());
    // An empty file makes the package count as incomplete, and the load moves on to the hub. A
    // file with wrong but non-empty content is treated differently: it is loaded and its error
    // reported, as the last test shows.
    overwrite(folder / "onnx" / "vision_model_int8.onnx", "");
    {
        LoopbackHttpServer server(serve_generated_model);
        auto run = load({ base.path() }, hub_at(server.base_url(), cache.path()));
        ASSERT_TRUE(run.model) << run.model.error();
        EXPECT_EQ(run.messages, (std::vector<std::string> { DOWNLOADING, INITIALIZING }));
        // Tokenizer, text model and vision model are requested once each. Two of them are intact
        // in the package, yet nothing is mixed in from there.
        EXPECT_EQ(server.requests().size(), 3u);
    }
    // second start without the network: the cache serves all three files
    auto offline = load({ base.path() }, hub_at("http://127.0.0.1:9", cache.path()));
    ASSERT_TRUE(offline.model) << offline.model.error();
    // The download message also appears when the cache supplies everything, so it does not prove
    // network use.
    EXPECT_EQ(offline.messages, (std::vector<std::string> { DOWNLOADING, INITIALIZING }));
}

TEST(ModelLoading, EachFailingStepHasItsOwnText) {
    struct Case {
        char const* name;
        // When set, a complete package is copied and this one file overwritten.
        char const* broken_file;  // relative to the packaged folder; null: no package at all
        std::string broken_bytes;
        char const* missing_on_hub;  // a file the hub answers 404 for
        bool hub_settings_fail;
        // Compared as a prefix, because what follows can vary, such as the server's address.
        char const* error_start;
    } const cases[] = {
        { "no home folder", nullptr, "", nullptr, true, "failed to initialize Hugging Face API: no home" },
        { "tokenizer not on the hub", nullptr, "", "tokenizer.json", false, "failed to fetch tokenizer: request for http" },
        { "text model not on the hub", nullptr, "", "onnx/text_model_int8.onnx", false, "failed to fetch text model: " },
        { "vision model not on the hub", nullptr, "", "onnx/vision_model_int8.onnx", false, "failed to fetch vision model: " },
        { "tokenizer is not JSON", "tokenizer.json", "{ nope", nullptr, false,
          "failed to load tokenizer: tokenizer definition is not valid JSON" },
        { "text model is garbage", "onnx/text_model_int8.onnx", "garbage", nullptr, false, "failed to load text model: " },
        { "vision model is garbage", "onnx/vision_model_int8.onnx", "garbage", nullptr, false, "failed to load vision model: " },
    };
    for (auto const& c : cases) {
        test_support::TempDir base, cache;
        // Without a broken file the base folder stays empty, which sends the load to the hub. With
        // one, the server still offers good copies, so the expected error also proves that a
        // damaged packaged file is not replaced by a download.
        if (c.broken_file) overwrite(package_into(base.path()) / c.broken_file, c.broken_bytes);
        // A std::string must not be built from a null pointer, so null becomes the empty string,
        // which the handler takes as nothing missing.
        std::string missing = c.missing_on_hub ? c.missing_on_hub : "";
        LoopbackHttpServer server([&](std::string const& path) {
            // The added slash makes the name match from the start of a path component, not as the
            // tail of a longer file name.
            if (!missing.empty() && path.ends_with("/" + missing)) {
                HttpResponse not_found;
                not_found.status = 404;
                return not_found;
            }
            return serve_generated_model(path);
        });
        // Both branches need one type, so the lambda is wrapped in a std::function to match what
        // hub_at returns.
        auto settings = c.hub_settings_fail ? std::function([] { return Result<hub::HubSettings>(fail("no home")); })
                                            : hub_at(server.base_url(), cache.path());
        auto run = load({ base.path() }, settings);
        ASSERT_FALSE(run.model) << c.name;
        EXPECT_EQ(run.model.error().rfind(c.error_start, 0), 0u) << c.name << ": " << run.model.error();
    }
}

}  // namespace
