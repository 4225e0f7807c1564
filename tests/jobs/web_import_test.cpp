/*
 * Imports pictures from web addresses served on the loopback interface and checks both the result
 * and what is left in the library. For most tests WebFixture joins a temporary library to an HTTP
 * server whose replies come from route(), where the target alone decides status, headers and body.
 * Two tests use a server that goes silent instead, to see a download given up for slowness or
 * ended by a stop request. The last test derives names from addresses without any download.
 */
#include "import_test_support.h"
#include "test_support/loopback_http_server.h"
#include "test_support/sanitizer.h"
#include "test_support/silent_server.h"

#include <thread>

using namespace import_test;
using test_support::HttpResponse;
using test_support::LoopbackHttpServer;

namespace {

// 64 * 1024 * 1024. The expected refusals spell this number out as text, so they change together
// with it.
constexpr uint64_t LIMIT = 67'108'864;

std::string as_text(Bytes const& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A valid PNG followed by filler, `size` bytes in all; decoders stop at its end.
std::string png_padded_to(uint64_t size) {
    std::string body = as_text(png_bytes(16, 16));
    // The filler is zero bytes. A size below that of the small PNG would cut the picture instead
    // of padding it.
    body.resize(size, '\0');
    return body;
}

// announced_length lets a reply claim a length that its body does not have; left out, no claim of
// its own is set.
HttpResponse reply(int status, std::map<std::string, std::string> headers, std::string body,
                   std::optional<size_t> announced_length = std::nullopt) {
    HttpResponse answer;
    answer.status = status;
    answer.headers = std::move(headers);
    answer.body = std::move(body);
    answer.content_length = announced_length;
    return answer;
}

HttpResponse route(std::string const& target, LoopbackHttpServer const* self) {
    auto const png = as_text(png_bytes(40, 20));
    // Matched by prefix, so whatever name or query follows gets the same 40x20 PNG.
    if (target.starts_with("/images/")) return reply(200, { { "Content-Type", "image/png" } }, png);
    if (target == "/missing.png") return reply(404, {}, "no such image");
    // The type says plain text, which leaves the upper-case extension as the one sign of an SVG.
    if (target == "/plain/Logo.SVG") return reply(200, { { "Content-Type", "text/plain" } }, as_text(svg_bytes("30", "20")));
    // The reverse case: no extension, and a type that carries a charset parameter after the part
    // that matters.
    if (target == "/drawing")
        return reply(200, { { "Content-Type", "image/svg+xml; charset=utf-8" } }, as_text(svg_bytes("12", "8")));
    // Four bytes that claim to be one more than the limit, so a refusal has to come from the
    // announced length and not from counting what arrives.
    if (target == "/too-large") return reply(200, {}, "tiny", LIMIT + 1);
    if (target == "/exact") return reply(200, { { "Content-Type", "image/png" } }, png_padded_to(LIMIT));
    if (target == "/endless") {
        HttpResponse answer = reply(200, {}, png_padded_to(LIMIT + 70'000));
        // With no length announced, the excess of 70'000 bytes shows up only by counting while the
        // body is read.
        answer.send_length = false;
        return answer;
    }
    // /hop/N leads to the picture after N + 1 redirects: /hop/1 goes to /hop/0, and /hop/0 goes to
    // /images/end.png. The Location is a full address, which is why route() needs the server.
    if (target.starts_with("/hop/")) {
        int const left = std::stoi(target.substr(5));
        std::string const next = left == 0 ? "/images/end.png" : "/hop/" + std::to_string(left - 1);
        return reply(302, { { "Location", self->url(next) } }, "");
    }
    if (target == "/notes") return reply(200, { { "Content-Type", "text/plain" } }, "not a picture");
    if (target == "/broken.svg") return reply(200, { { "Content-Type", "image/svg+xml" } }, "not a document");
    if (target == "/to-ftp") return reply(302, { { "Location", "ftp://127.0.0.1/x.png" } }, "");
    // A target that no branch knows becomes an error status, so a misspelt one cannot pass for a
    // picture.
    return reply(500, {}, "unexpected");
}

struct WebFixture {
    TempLibrary library;
    // The handler keeps a pointer to this fixture and reaches the server through it, so a fixture
    // has to stay where it was built.
    LoopbackHttpServer server { [this](std::string const& target) { return route(target, &server); } };

    ImportResult import(std::string const& url, WorkerGpuContext* gpu = nullptr) {
        auto target = target_on_board();
        // Started here so that the result carries a trace whose decode time can be checked.
        target.trace = ImportTrace::starting_now();
        return import_web_address(library.storage, target, url, gpu);
    }
};

TEST(WebImport, DownloadedBodyIsStoredUnchangedUnderTheAddressStem) {
    WebFixture web;
    auto const url = web.server.url("/images/Cat.Large.PNG?size=2");
    auto result = web.import(url);
    auto const& loaded = expect_kind<ImportResult::Loaded>(result);
    EXPECT_EQ(loaded.source, ImportSourceKind::Url);
    EXPECT_EQ(loaded.placeholder_id, std::optional<uint64_t>(77));
    EXPECT_EQ(loaded.item.asset.mime_type, "image/png");
    EXPECT_EQ(std::pair(loaded.item.asset.width, loaded.item.asset.height), std::pair(40u, 20u));
    std::filesystem::path const stored = loaded.item.asset.original_path;
    // The stem ends at the first dot, so "Cat.Large.PNG" gives "Cat"; the stored extension is in
    // lower case and the query leaves no mark on the name.
    EXPECT_TRUE(stored.filename().string().ends_with("-Cat.png")) << stored;
    // Equal bytes show that the body was stored as it came and not encoded again.
    EXPECT_EQ(fixtures::read_file(stored), png_bytes(40, 20));
    EXPECT_EQ(loaded.item.asset.file_size, int64_t(png_bytes(40, 20).size()));
    // The import caches the Working preview itself, so a later load need not start from the
    // original.
    EXPECT_TRUE(web.library.storage.find_existing_preview(loaded.item.asset.id, 2000, PreviewTier::Working));
    ASSERT_TRUE(loaded.trace);
    EXPECT_GT(loaded.trace->decode.count(), 0);
    // The time for the ui is still zero when the worker hands over its result.
    EXPECT_EQ(loaded.trace->ui.count(), 0);
    EXPECT_EQ(web.library.live_items().size(), 1u);
}

TEST(WebImport, SvgIsRecognisedByTypeOrByExtension) {
    WebFixture web;
    struct Case {
        char const* target;
        uint32_t width, height;
    } const cases[] = { { "/plain/Logo.SVG", 30, 20 }, { "/drawing", 12, 8 } };
    for (auto const& c : cases) {
        auto result = web.import(web.server.url(c.target));
        auto const& loaded = expect_kind<ImportResult::Loaded>(result);
        auto const* svg = std::get_if<PreviewVisual::Svg>(&loaded.visual.kind);
        ASSERT_TRUE(svg) << c.target;
        EXPECT_EQ(svg->uri, svg_image_uri(loaded.item.asset.original_path));
        EXPECT_EQ(std::pair(loaded.preview_width, loaded.preview_height), std::pair(c.width, c.height));
        EXPECT_EQ(loaded.item.asset.mime_type, "image/svg+xml");
        // Holds for "/drawing" too, where the address has no extension to take over.
        EXPECT_TRUE(loaded.item.asset.original_path.ends_with(".svg"));
        // An SVG is shown through its uri, so no pixels travel with the result.
        EXPECT_TRUE(loaded.preview_rgba.empty());
    }
}

// The address is the label, and the status shows "{label}: {error}": an
// error that named the address again (a body that was no picture) used to
// show it twice.
void expect_refused(WebFixture& web, std::string const& url, std::string const& error_start) {
    auto result = web.import(url);
    auto const& failed = expect_kind<ImportResult::Failed>(result);
    EXPECT_EQ(failed.label, url);
    EXPECT_EQ(failed.board_id, std::optional<int64_t>(1));
    EXPECT_EQ(failed.placeholder_id, std::optional<uint64_t>(77));
    // Nothing was placed on the board, so there is no item to name; the placeholder id is what
    // ties the failure to its import.
    EXPECT_FALSE(failed.item_id);
    EXPECT_TRUE(failed.error.starts_with(error_start)) << url << ": " << failed.error;
    EXPECT_EQ(failed.error.find(url), std::string::npos) << failed.error;
}

TEST(WebImport, RefusalsCarryTheAddressAndTheReason) {
    WebFixture web;
    // /hop/10 needs eleven redirects, one more than are followed. /to-ftp starts from an http
    // address and so passes the check of the scheme that stops the first case; it fails later, at
    // the redirect. /notes and /broken.svg download well and fail when their bytes are read as a
    // picture.
    struct Case {
        std::string url;
        std::string error_start;
    } const cases[] = {
        { "ftp://127.0.0.1/x.png", "only http and https image URLs are supported" },
        { "http://", "invalid image URL: " },
        { web.server.url("/missing.png"), "failed to download image: " },
        { web.server.url("/too-large"), "remote image is too large (67108865 bytes > 67108864 byte limit)" },
        { web.server.url("/hop/10"), "failed to download image: " },
        { web.server.url("/to-ftp"), "failed to download image: " },
        { web.server.url("/notes"), "failed to determine image format: The image format could not be determined" },
        { web.server.url("/broken.svg"), "failed to parse SVG: " },
    };
    for (auto const& c : cases) expect_refused(web, c.url, c.error_start);
    // The eight cases share one library, so a row or file left by any of them would show here.
    EXPECT_TRUE(web.library.live_items().empty());
    EXPECT_TRUE(web.library.originals().empty());
    // The ftp address never reached the network.
    for (auto const& target : web.server.requests()) EXPECT_NE(target, "/x.png");
}

// A body sent without a length is cut off at the download limit. The limit
// is only reached after 64 MiB have been read, which a sanitizer does many
// times slower: on a busy machine that outlasts the download's fixed total
// timeout (45 s), and the refusal names the timeout instead.
TEST(WebImport, AnEndlessBodyIsRefusedAtTheDownloadLimit) {
    if (test_support::UNDER_A_SANITIZER)
        GTEST_SKIP() << "a sanitizer build reads the 64 MiB limit slower than the download's fixed timeout allows";
    WebFixture web;
    // The wording differs from that for /too-large, where the announced length already gave the
    // size; here the excess is found while reading.
    expect_refused(web, web.server.url("/endless"), "remote image exceeded the 67108864 byte download limit");
    EXPECT_TRUE(web.library.live_items().empty());
    EXPECT_TRUE(web.library.originals().empty());
}

TEST(WebImport, StatusErrorNamesTheStatus) {
    WebFixture web;
    auto result = web.import(web.server.url("/missing.png"));
    EXPECT_NE(expect_kind<ImportResult::Failed>(result).error.find("404"), std::string::npos);
}

TEST(WebImport, RedirectsAreFollowedUpToTen) {
    WebFixture web;
    // 9 down to 0 and then the picture makes ten redirects, the most that are followed. /hop/10
    // among the refusals is the other side of this limit.
    auto result = web.import(web.server.url("/hop/9"));
    auto const& loaded = expect_kind<ImportResult::Loaded>(result);
    EXPECT_EQ(loaded.item.asset.width, 40u);
}

TEST(WebImport, BodyOfExactlyTheLimitIsAccepted) {
    // The limit itself still passes: a body is refused from one byte above it.
    WebFixture web;
    auto result = web.import(web.server.url("/exact"));
    auto const& loaded = expect_kind<ImportResult::Loaded>(result);
    EXPECT_EQ(uint64_t(loaded.item.asset.file_size), LIMIT);
    EXPECT_EQ(std::filesystem::file_size(loaded.item.asset.original_path), LIMIT);
}

TEST(WebImport, FailureAfterTheRowsWereWrittenUndoesTheImport) {
    WebFixture web;
    MemoryGpu gpu;
    // The upload comes after the item, the original and the preview have been written, so its
    // failure shows whether all three are taken back.
    gpu.fail_uploads = true;
    auto result = web.import(web.server.url("/images/a.png"), &gpu);
    EXPECT_EQ(expect_kind<ImportResult::Failed>(result).error, "failed to upload preview texture: device lost");
    EXPECT_TRUE(web.library.live_items().empty());
    EXPECT_TRUE(web.library.originals().empty());
    EXPECT_TRUE(web.library.thumbs().empty());
}

// A server that accepts and then says nothing, before its answer or in the
// middle of its body, used to hold a worker for the whole total timeout.
TEST(WebFetch, ASilentServerIsGivenUpByTheLowSpeedLimit) {
    // In the first case no byte of an answer arrives, so the request itself fails. In the second
    // the headers and a small PNG arrive out of 5000 announced bytes, so the failure belongs to
    // reading the body and has another prefix.
    struct Case {
        char const* name;
        std::string first_part;
        char const* error_start;
    } const cases[] = {
        { "no answer", "", "failed to download image: " },
        { "silent mid-body",
          "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 5000\r\n\r\n" + as_text(png_bytes(4, 4)),
          "failed to read downloaded image: " },
    };
    jobs::FetchLimits limits;
    // Cut to one second so that each silent case ends quickly.
    limits.low_speed_time = std::chrono::seconds(1);
    for (auto const& c : cases) {
        test_support::SilentServer server(c.first_part);
        auto fetched = jobs::fetch_image_bytes(server.url("/a.png"), limits, {});
        ASSERT_FALSE(fetched) << c.name;
        EXPECT_TRUE(fetched.error().starts_with(c.error_start)) << c.name << ": " << fetched.error();
        // The prefix alone would also fit other failures; "too slow" shows that the speed limit
        // ended the download.
        EXPECT_NE(fetched.error().find("too slow"), std::string::npos) << c.name << ": " << fetched.error();
        // A single request shows that the download was not tried again.
        EXPECT_EQ(server.requests(), 1) << c.name;
    }
}

// Closing the program used to wait for a download from a dead server until
// its timeout.
TEST(WebImport, AStopEndsADownloadThatWaitsForTheServer) {
    TempLibrary library;
    test_support::SilentServer server;
    std::stop_source stop;
    auto const url = server.url("/dead.png");
    // Written by the job thread and read after the join, so it needs no lock.
    std::optional<ImportResult> result;
    std::thread job([&] {
        auto target = target_on_board();
        result = import_web_address(library.storage, target, url, nullptr, stop.get_token());
    });
    // The stop has to come while the download waits for its answer; sent earlier, it could end the
    // import before any request was made.
    bool const waiting = test_support::poll_until([&] { return server.requests() == 1; });
    stop.request_stop();
    job.join();
    // Checked after the stop and the join, because leaving the test with a running std::thread
    // would terminate the program.
    ASSERT_TRUE(waiting);
    auto const& failed = expect_kind<ImportResult::Failed>(*result);
    EXPECT_EQ(failed.label, url);
    EXPECT_EQ(failed.placeholder_id, std::optional<uint64_t>(77));
    EXPECT_EQ(failed.error, "import cancelled");
    EXPECT_TRUE(library.live_items().empty());
    EXPECT_TRUE(library.originals().empty());
}

TEST(RemoteImageName, StemOfTheLastSegmentOrTheHost) {
    // The last path segment is cut at its first dot. When that leaves nothing, as for "/pics/" or
    // "/.hidden", the host is used with dashes for dots: "a.b.c" becomes "a-b-c-image". Percent
    // escapes stay as written.
    struct Case {
        char const* url;
        char const* name;
    } const cases[] = {
        { "https://example.com/pics/Cat.Large.PNG", "Cat" },
        { "https://example.com/pics/Cat.Large.PNG?size=2#top", "Cat" },
        { "http://a.b.c/", "a-b-c-image" },
        { "http://a.b.c/pics/", "a-b-c-image" },
        { "http://a.b.c/.hidden", "a-b-c-image" },
        { "http://host/some%20name.jpg", "some%20name" },
        { "http://host/noextension", "noextension" },
    };
    for (auto const& c : cases) {
        auto name = remote_image_name(c.url);
        ASSERT_TRUE(name) << name.error();
        EXPECT_EQ(*name, c.name) << c.url;
    }
}

}  // namespace
