/*
 * Fetches single files of a model repository over HTTP into a disk cache and answers their paths
 * there. HubClient::get first follows the revision's recorded commit to a snapshot entry and makes
 * no request on a hit. On a miss, download() streams the body into a temporary file while the curl
 * callbacks collect the commit and ETag headers; get then names the blob by its ETag, links the
 * snapshot entry to it and records the commit last. A stop request reaches the transfer through a
 * token kept per thread, which default_hub_settings copies into the settings.
 */
#include "semantic_search/model_hub.h"
#include "support/whole_file.h"
#include "support/utf8.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>

namespace hub {
namespace {

namespace fs = std::filesystem;

// Names that come from the server become path components: only plain
// names pass, so no header can point a write outside the cache.
bool is_safe_name(std::string_view name) {
    // A dot is not accepted either, which rules out "." and ".." without a test of their own; a
    // revision containing a slash is refused too.
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
}

// Unlike is_safe_name this allows subfolders, as in "onnx/text_model_int8.onnx", but no absolute
// path and no "." or ".." part, so the joined path stays below the folder it is appended to.
bool is_safe_relative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (auto const& part : fs::path(path))
        if (part == ".." || part == ".") return false;
    return true;
}

std::string trim(std::string_view text) { return std::string(support::utf8::trim_white_space(text)); }

// Reduces an ETag header to its bare value: W/"ab12" loses the weak mark, then the quotes, and
// becomes ab12. An unpaired quote stays and makes is_safe_name refuse the value later.
std::string clean_etag(std::string value) {
    value = trim(value);
    if (value.starts_with("W/")) value.erase(0, 2);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

std::string random_suffix() {
    // One engine serves all threads and is not thread-safe itself, hence the mutex. The 16 hex
    // digits keep simultaneous downloads from writing to the same temporary file.
    static std::mutex mutex;
    static std::mt19937_64 engine { std::random_device {}() };
    std::lock_guard lock(mutex);
    return fmt::format("{:016x}", engine());
}

// Writes `text` to `path` through a temporary file renamed into place.
Result<void> write_atomically(fs::path const& path, std::string const& text) {
    // The temporary file lies beside its target, so the rename stays within one file system and a
    // reader sees either the old text or the new, never part of it.
    fs::path temporary = path;
    temporary += "." + random_suffix() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed open or write also shows here, since the stream keeps its error state; one
        // check covers all three steps.
        if (!out.flush()) {
            std::error_code ec;
            fs::remove(temporary, ec);
            return fail(fmt::format("cannot write {}", temporary.string()));
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return fail(fmt::format("cannot write {}: {}", path.string(), ec.message()));
    }
    return {};
}

// State shared between download() and its curl callbacks. Curl holds its address during the
// transfer, so it may be moved only after curl_easy_perform has returned. `status` stays 0 when no
// HTTP answer arrived.
struct Transfer {
    std::FILE* file { nullptr };
    uint64_t written { 0 };
    uint64_t limit { 0 };
    bool too_large { false };
    long status { 0 };
    std::string commit;
    std::string linked_etag;
    std::string etag;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    // The limit is tested before writing, so the file never grows past it. The flag is needed
    // because curl reports this stop and a full disk as the same write error.
    if (transfer.written + bytes > transfer.limit) {
        transfer.too_large = true;
        return 0;  // makes curl stop with a write error
    }
    if (std::fwrite(data, 1, bytes, transfer.file) != bytes) return 0;
    transfer.written += bytes;
    return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    auto colon = line.find(':');
    // Status lines and the blank line ending the headers have no colon; they must still report
    // their full size, or curl would abort the transfer.
    if (colon == std::string_view::npos) return size * count;
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive, and HTTP/2 sends them in lower case.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = trim(line.substr(colon + 1));
    // The hub's own answer comes before any redirect to file storage; keep
    // the first value of each header.
    if (name == "x-repo-commit" && transfer.commit.empty()) transfer.commit = value;
    else if (name == "x-linked-etag" && transfer.linked_etag.empty()) transfer.linked_etag = clean_etag(value);
    else if (name == "etag" && transfer.etag.empty()) transfer.etag = clean_etag(value);
    return size * count;
}

void initialize_curl() {
    // Global set-up must happen once, and before threads start transfers side by side; call_once
    // makes later callers wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Flattens the repository id into one folder name: "onnx-community/siglip2" becomes
// "models--onnx-community--siglip2".
std::string repo_folder_name(std::string const& repo_id) {
    std::string name = "models--";
    for (char c : repo_id) name += c == '/' ? std::string("--") : std::string(1, c);
    return name;
}

// Belongs to the thread that holds the DownloadStopScope. Without a scope it is an empty token,
// which never reports a stop.
thread_local std::stop_token download_stop;

// Asked by curl about once a second, also while connecting.
int on_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero answer makes curl abort, so a stopped download ends as a failed request and its
    // temporary file is removed.
    return static_cast<std::stop_token const*>(data)->stop_requested() ? 1 : 0;
}

// Downloads `url` into a temporary file inside `blobs`; answers the
// temporary path and the response headers. Nothing is left on failure.
Result<std::pair<fs::path, Transfer>> download(HubSettings const& settings, std::string const& url, fs::path const& blobs) {
    initialize_curl();
    fs::path temporary = blobs / (random_suffix() + ".incomplete");
    Transfer transfer;
    transfer.limit = settings.max_file_bytes;
    transfer.file = std::fopen(temporary.c_str(), "wb");
    if (!transfer.file) return fail(fmt::format("cannot create {}", temporary.string()));

    CURL* curl = curl_easy_init();
    if (!curl) {
        std::fclose(transfer.file);
        std::error_code ec;
        fs::remove(temporary, ec);
        return fail("cannot start an HTTP transfer");
    }
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Both the first address and any redirect are held to HTTP, so a server cannot redirect the
    // transfer to a local file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Curl reads this, the total timeout and the low-speed time as whole seconds, and the counts
    // are passed on unconverted.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
    // Refuses a file whose announced length is too large before its body arrives; on_body covers
    // answers that announce no length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_file_bytes));
    // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "quorvel");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &settings.stop);
    CURLcode code = curl_easy_perform(curl);
    // Must be read before the cleanup, which frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.status);
    curl_easy_cleanup(curl);
    // Closing writes out what stdio still buffers, so a full disk may show only here; the result
    // counts as a failure below.
    bool closed = std::fclose(transfer.file) == 0;
    transfer.file = nullptr;

    // Tested from the most specific cause down: an overrun also sets a curl error and would
    // otherwise be worded as a failed request. Curl treats an HTTP 404 as success here and saves
    // its error page as the body, so the status needs its own test.
    std::string problem;
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        problem = fmt::format("{} is larger than the limit of {} bytes", url, settings.max_file_bytes);
    else if (code != CURLE_OK)
        problem = fmt::format("request for {} failed: {}", url, error_text[0] ? error_text : curl_easy_strerror(code));
    else if (transfer.status >= 400)
        problem = fmt::format("request for {} failed with HTTP status {}", url, transfer.status);
    else if (!closed)
        problem = fmt::format("cannot write {}", temporary.string());
    if (!problem.empty()) {
        std::error_code ec;
        fs::remove(temporary, ec);
        return fail(std::move(problem));
    }
    return std::pair { temporary, std::move(transfer) };
}

}  // namespace

// Keeps the token it replaces and puts it back at the end, so scopes can nest. Create and destroy
// a scope on the same thread.
DownloadStopScope::DownloadStopScope(std::stop_token stop) : previous_(std::exchange(download_stop, std::move(stop))) {}

DownloadStopScope::~DownloadStopScope() { download_stop = std::move(previous_); }

Result<HubSettings> default_hub_settings() {
    HubSettings settings;
    // A copy taken now: a scope opened later, or on another thread, does not affect these
    // settings.
    settings.stop = download_stop;
    if (char const* endpoint = std::getenv("HF_ENDPOINT"); endpoint && *endpoint) settings.endpoint = endpoint;
    while (settings.endpoint.ends_with('/')) settings.endpoint.pop_back();
    std::string home;
    if (char const* value = std::getenv("HOME"); value && *value) {
        home = value;
    } else {
        // Without HOME the user database is asked. The strings of `entry` point into `buffer`, so
        // the folder is copied into `home` before the buffer goes away.
        passwd entry {};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) return fail("cannot determine the home folder");
    settings.cache_dir = fs::path(home) / ".cache" / "huggingface" / "hub";
    return settings;
}

Result<HubClient> HubClient::create(HubSettings settings) {
    if (settings.cache_dir.empty()) return fail("no cache folder given");
    while (settings.endpoint.ends_with('/')) settings.endpoint.pop_back();
    initialize_curl();
    return HubClient(std::move(settings));
}

// Answers the path of `file` at `revision`, downloading it if needed. While the recorded commit
// and its snapshot entry exist no request is made, so a revision that has moved on is not noticed.
// Once another file's download records a newer commit, files held only under the older one are
// fetched again.
Result<fs::path> HubClient::get(std::string const& repo_id, std::string const& revision, std::string const& file) const {
    if (!is_safe_relative(repo_id) || !is_safe_name(revision) || !is_safe_relative(file))
        return fail(fmt::format("invalid file reference {}@{}/{}", repo_id, revision, file));
    fs::path repo = settings_.cache_dir / repo_folder_name(repo_id);
    fs::path ref_file = repo / "refs" / revision;

    // Cached: the revision's commit is known and its snapshot holds the file.
    {
        auto ref = support::read_whole_text_file(ref_file);
        std::string const commit = ref ? ref->substr(0, ref->find('\n')) : std::string();
        if (!commit.empty() && is_safe_name(trim(commit))) {
            fs::path cached = repo / "snapshots" / trim(commit) / file;
            std::error_code ec;
            // Follows the link, so an entry whose blob was deleted counts as missing and is
            // downloaded again.
            if (fs::is_regular_file(cached, ec)) return cached;
        }
    }

    fs::path blobs = repo / "blobs";
    std::error_code ec;
    fs::create_directories(blobs, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", blobs.string(), ec.message()));
    // A failure here is not reported at once; it surfaces when the ref is written at the end.
    fs::create_directories(repo / "refs", ec);

    std::string url = fmt::format("{}/{}/resolve/{}/{}", settings_.endpoint, repo_id, revision, file);
    auto [temporary, transfer] = TRY(download(settings_, url, blobs));
    auto discard = [&](std::string problem) -> Result<fs::path> {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fail(std::move(problem));
    };
    // The linked ETag describes the stored file itself, so it wins over the plain one, which may
    // belong to a redirect answer.
    std::string etag = transfer.linked_etag.empty() ? transfer.etag : transfer.linked_etag;
    std::string commit = transfer.commit;
    // Both values become path components below, so a missing or odd one discards the download.
    if (!is_safe_name(commit)) return discard(fmt::format("{} answered without a valid commit header", url));
    if (!is_safe_name(etag)) return discard(fmt::format("{} answered without a valid ETag header", url));

    // Naming the blob by ETag lets several commits share one copy of an unchanged file; the rename
    // replaces a blob of the same name.
    fs::path blob = blobs / etag;
    fs::rename(temporary, blob, ec);
    if (ec) return discard(fmt::format("cannot store {}: {}", blob.string(), ec.message()));

    // The temporary file has become the blob, so failures from here on have nothing to discard.
    fs::path snapshot = repo / "snapshots" / commit / file;
    fs::create_directories(snapshot.parent_path(), ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", snapshot.parent_path().string(), ec.message()));
    // The snapshot entry is a relative link to the blob, made under a
    // temporary name and renamed into place.
    fs::path link_target = fs::relative(blob, snapshot.parent_path(), ec);
    fs::path link_temporary = snapshot;
    link_temporary += "." + random_suffix() + ".tmp";
    // For "onnx/text_model_int8.onnx" the link reads ../../../blobs/ plus the ETag, which survives
    // moving the cache folder. If no relative path can be formed, the blob's own path is used.
    fs::create_symlink(ec ? blob : link_target, link_temporary, ec);
    if (!ec) fs::rename(link_temporary, snapshot, ec);
    if (ec) {
        // Where links cannot be made, the entry becomes a full copy of the blob.
        std::error_code ignored;
        fs::remove(link_temporary, ignored);
        fs::copy_file(blob, snapshot, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(fmt::format("cannot store {}: {}", snapshot.string(), ec.message()));
    }
    // Comes last so that the ref names this commit only once the entry is in place; a failure
    // before this keeps the previous ref.
    TRY(write_atomically(ref_file, commit));
    return snapshot;
}

}  // namespace hub
