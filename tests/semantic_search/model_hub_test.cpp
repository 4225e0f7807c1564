/*
 * Runs the hub client against a loopback HTTP server and a temporary cache folder, then looks at
 * the paths it returns and at what is left on disk. The response helpers set commit and ETag
 * headers, and the expected cache layout reuses both: the commit names the snapshot folder and the
 * ETag names the blob. Download tests get their client settings from one helper that points
 * endpoint and cache at the test's own server and folder. The last two tests start no server,
 * since they check the refusal of bad references and the defaults taken from the environment.
 */
#include "semantic_search/model_hub.h"

#include "test_support/loopback_http_server.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;
using test_support::LoopbackHttpServer;

constexpr char const* REPO = "org/some-model";
constexpr char const* COMMIT = "0123456789abcdef0123456789abcdef01234567";

// The ETag goes out in double quotes, as HTTP writes it, while the first test expects a blob named
// etag-model without them. The client therefore has to strip the quotes before it uses the value
// as a file name.
HttpResponse file_response(std::string body, std::string etag) {
    HttpResponse response;
    response.body = std::move(body);
    response.headers["X-Repo-Commit"] = COMMIT;
    response.headers["ETag"] = "\"" + etag + "\"";
    return response;
}

// Serves two files of one repository at revision main.
HttpResponse serve_repository(std::string const& path) {
    if (path == "/org/some-model/resolve/main/tokenizer.json") return file_response("{\"tokens\": 1}", "etag-tokenizer");
    if (path == "/org/some-model/resolve/main/onnx/model.onnx") return file_response(std::string(5000, 'm'), "etag-model");
    HttpResponse missing;
    missing.status = 404;
    missing.body = "Entry not found";
    return missing;
}

// A slash is added to the base URL on purpose of coverage: the request paths expected below begin
// with a single slash, so the client must join an endpoint that ends in one without doubling it.
hub::HubSettings settings_for(LoopbackHttpServer const& server, fs::path const& cache) {
    hub::HubSettings settings;
    settings.endpoint = server.base_url() + "/";
    settings.cache_dir = cache;
    settings.total_timeout = std::chrono::seconds(20);
    return settings;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string read(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file below `folder`, as paths relative to it.
std::vector<std::string> files_below(fs::path const& folder) {
    std::vector<std::string> files;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (auto const& entry : fs::recursive_directory_iterator(folder, ec))
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
    // Directory iteration has no defined order, so the list is sorted before it is compared.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(HubClient, DownloadsIntoTheCacheLayoutAndReusesItOffline) {
    test_support::TempDir cache;
    // Declared outside the block because the paths are checked after the server has been
    // destroyed.
    fs::path tokenizer, model;
    {
        LoopbackHttpServer server(serve_repository);
        auto client = hub::HubClient::create(settings_for(server, cache.path()));
        ASSERT_TRUE(client) << client.error();
        auto got_tokenizer = client->get(REPO, "main", "tokenizer.json");
        ASSERT_TRUE(got_tokenizer) << got_tokenizer.error();
        auto got_model = client->get(REPO, "main", "onnx/model.onnx");
        ASSERT_TRUE(got_model) << got_model.error();
        tokenizer = *got_tokenizer;
        model = *got_model;
        // The whole list is compared, so each get may send exactly one request, in call order; an
        // extra probe would fail here.
        EXPECT_EQ(server.requests(), (std::vector<std::string> { "/org/some-model/resolve/main/tokenizer.json",
                                                                 "/org/some-model/resolve/main/onnx/model.onnx" }));
    }
    // The slash in the repository id turns into two dashes: org/some-model becomes
    // models--org--some-model.
    fs::path repo = cache.path() / "models--org--some-model";
    EXPECT_EQ(tokenizer, repo / "snapshots" / COMMIT / "tokenizer.json");
    EXPECT_EQ(model, repo / "snapshots" / COMMIT / "onnx" / "model.onnx");
    EXPECT_EQ(read(tokenizer), "{\"tokens\": 1}");
    EXPECT_EQ(read(model), std::string(5000, 'm'));
    // The ref file holds the bare commit, and a trailing newline would break the match. It ties
    // the name main to a snapshot folder.
    EXPECT_EQ(read(repo / "refs" / "main"), COMMIT);
    EXPECT_EQ(read(repo / "blobs" / "etag-model"), std::string(5000, 'm'));
    EXPECT_TRUE(fs::is_symlink(model));

    // The server is gone: the second client answers from the cache.
    hub::HubSettings offline;
    offline.endpoint = "http://127.0.0.1:9";
    offline.cache_dir = cache.path();
    auto client = hub::HubClient::create(offline);
    ASSERT_TRUE(client);
    auto again = client->get(REPO, "main", "onnx/model.onnx");
    ASSERT_TRUE(again) << again.error();
    // The offline client receives no commit header, so it can only arrive at this same snapshot
    // path through what the first client stored.
    EXPECT_EQ(*again, model);
}

TEST(HubClient, FailedDownloadsLeaveNothingInTheCache) {
    struct Case {
        char const* name;
        HttpResponse response;
        uint64_t max_bytes;
        std::chrono::seconds total_timeout;
        // A fragment of the expected error. For the cut and the slow body it only pins that the
        // request is named, not the cause.
        char const* error_part;
    };
    HttpResponse cut_short = file_response(std::string(3000, 'x'), "etag-cut");
    // Announces 10000 bytes for a body of 3000, so the transfer ends 7000 bytes early.
    cut_short.content_length = 10000;
    HttpResponse slow = file_response(std::string(64 * 1024, 's'), "etag-slow");
    // The pauses have to stretch the transfer past the one second its case allows; a smaller body
    // or a longer timeout could let it finish.
    slow.chunk_delay = std::chrono::milliseconds(100);
    HttpResponse missing;
    missing.status = 404;
    HttpResponse escaping_commit = file_response("data", "etag-escape");
    // The commit becomes a folder name below snapshots, so a value with parent steps would place
    // files elsewhere.
    escaping_commit.headers["X-Repo-Commit"] = "../../outside";
    HttpResponse no_etag = file_response("data", "ignored");
    no_etag.headers.erase("ETag");
    Case const cases[] = {
        { "larger than the limit", file_response(std::string(5000, 'b'), "etag-big"), 4096, std::chrono::seconds(20),
          "larger than the limit of 4096 bytes" },
        { "body cut short", cut_short, 1 << 20, std::chrono::seconds(20), "request for" },
        { "too slow for the total timeout", slow, 1 << 20, std::chrono::seconds(1), "request for" },
        { "missing file", missing, 1 << 20, std::chrono::seconds(20), "HTTP status 404" },
        { "commit header with a path", escaping_commit, 1 << 20, std::chrono::seconds(20), "without a valid commit header" },
        { "no etag", no_etag, 1 << 20, std::chrono::seconds(20), "without a valid ETag header" },
    };
    for (auto const& c : cases) {
        test_support::TempDir cache;
        // One response answers whatever path is asked. Capturing the case by reference works
        // because the array outlives the server.
        LoopbackHttpServer server([&](std::string const&) { return c.response; });
        auto settings = settings_for(server, cache.path());
        // Only the first case hits this limit, with 5000 bytes against 4096. The others allow
        // 1048576, well above the 65536 of the slow body.
        settings.max_file_bytes = c.max_bytes;
        settings.total_timeout = c.total_timeout;
        auto client = hub::HubClient::create(settings);
        ASSERT_TRUE(client);
        auto got = client->get(REPO, "main", "onnx/model.onnx");
        ASSERT_FALSE(got) << c.name;
        EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.name << ": " << got.error();
        EXPECT_EQ(files_below(cache.path()), std::vector<std::string> {}) << c.name;
        // From the snapshots folder, two steps up lead to the cache folder itself, which the
        // listing above covers. This looks one level higher.
        EXPECT_FALSE(fs::exists(cache.path().parent_path() / "outside")) << c.name;
    }
}

TEST(HubClient, RefusesFileReferencesThatLeaveTheRepository) {
    test_support::TempDir cache;
    hub::HubSettings settings;
    settings.cache_dir = cache.path();
    auto client = hub::HubClient::create(settings);
    ASSERT_TRUE(client);
    for (auto const& [repo, revision, file] : { std::tuple { "org/model", "main", "../../etc/passwd" },
                                                std::tuple { "../org", "main", "tokenizer.json" },
                                                std::tuple { "org/model", "../main", "tokenizer.json" },
                                                std::tuple { "org/model", "main", "/abs/tokenizer.json" } }) {
        auto got = client->get(repo, revision, file);
        ASSERT_FALSE(got) << file;
        // rfind with position 0 is a prefix test. The prefix shows that the reference itself was
        // refused, rather than a download having failed.
        EXPECT_EQ(got.error().rfind("invalid file reference", 0), 0u) << got.error();
    }
}

TEST(HubClient, DefaultSettingsFollowTheEnvironment) {
    struct Saved {
        char const* name;
        // Empty when the variable was unset, which differs from set to an empty string: the first
        // is restored with unsetenv, the second with setenv. The value is copied because later
        // setenv calls may invalidate the pointer from getenv.
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (char const* name : { "HF_ENDPOINT", "HOME" }) {
        char const* value = std::getenv(name);
        saved.push_back({ name, value ? std::optional<std::string>(value) : std::nullopt });
    }

    ::setenv("HOME", "/home/someone", 1);
    ::unsetenv("HF_ENDPOINT");
    auto defaults = hub::default_hub_settings();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->endpoint, "https://huggingface.co");
    EXPECT_EQ(defaults->cache_dir, fs::path("/home/someone/.cache/huggingface/hub"));

    ::setenv("HF_ENDPOINT", "http://mirror.example:8080/", 1);
    // The second call must see the changed variable, so the settings cannot be remembered from the
    // first. The trailing slash is dropped from the endpoint.
    auto mirrored = hub::default_hub_settings();
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->endpoint, "http://mirror.example:8080");

    for (auto const& entry : saved) {
        if (entry.value) ::setenv(entry.name, entry.value->c_str(), 1);
        else ::unsetenv(entry.name);
    }
}

}  // namespace
