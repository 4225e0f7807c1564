// One bounded GET through a curl multi handle of its own: the worker waits
// in curl_multi_poll, which a stop request wakes, so that a closing program
// never waits for a server.
#include "jobs/jobs.h"
#include "jobs/web_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace jobs {

namespace {

// The longest one wait in curl_multi_poll lasts; curl's own timers (the
// timeouts and the low-speed check) usually wake it sooner.
constexpr int POLL_WAIT_MS = 1000;
constexpr long MAX_REDIRECTS = 10;

struct Transfer {
    std::vector<uint8_t> body;
    uint64_t max_body_bytes { DOWNLOAD_LIMIT };
    bool declared_too_large { false };
    curl_off_t declared_length { -1 };
    bool exceeded { false };
    CURL* curl { nullptr };
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t const length = size * count;
    std::string_view const line(data, length);
    // The blank line ends a response's headers: a final response that
    // announces too much is refused before its body is read.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        bool const redirect = status >= 300 && status < 400;
        curl_off_t declared = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (!redirect && status < 400 && declared > curl_off_t(transfer->max_body_bytes)) {
            transfer->declared_too_large = true;
            transfer->declared_length = declared;
            return 0;
        }
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t const length = size * count;
    if (transfer->body.size() + length > transfer->max_body_bytes) {
        transfer->exceeded = true;
        return 0;
    }
    transfer->body.insert(transfer->body.end(), data, data + length);
    return length;
}

bool visible_header_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// The easy handle inside its multi handle, released in the order curl asks.
class MultiTransfer {
public:
    MultiTransfer() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
    ~MultiTransfer() {
        if (added_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
    }
    MultiTransfer(MultiTransfer const&) = delete;
    MultiTransfer& operator=(MultiTransfer const&) = delete;

    bool made() const { return easy_ && multi_; }
    CURL* easy() const { return easy_; }
    CURLM* multi() const { return multi_; }
    bool add() { return added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK; }

private:
    CURL* easy_;
    CURLM* multi_;
    bool added_ { false };
};

enum class Ending { Finished, Stopped };

// Drives the transfer until curl is done with it or `stop` is requested;
// the transfer's own result code, or the multi interface's failure text.
Result<std::pair<Ending, CURLcode>> drive(MultiTransfer& transfer, std::stop_token const& stop) {
    // Wakes the poll below from the thread that requests the stop.
    std::stop_callback const wake(stop, [multi = transfer.multi()] { curl_multi_wakeup(multi); });
    for (;;) {
        if (stop.stop_requested()) return std::pair(Ending::Stopped, CURLE_ABORTED_BY_CALLBACK);
        int running = 0;
        if (CURLMcode const code = curl_multi_perform(transfer.multi(), &running); code != CURLM_OK)
            return fail(fmt::format("failed to download image: {}", curl_multi_strerror(code)));
        if (running == 0) break;
        if (CURLMcode const code = curl_multi_poll(transfer.multi(), nullptr, 0, POLL_WAIT_MS, nullptr);
            code != CURLM_OK)
            return fail(fmt::format("failed to download image: {}", curl_multi_strerror(code)));
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(transfer.multi(), &left))
        if (message->msg == CURLMSG_DONE) return std::pair(Ending::Finished, message->data.result);
    return fail("failed to download image: the transfer ended without a result");
}

}  // namespace

Result<Download> fetch_image_bytes(std::string const& url, FetchLimits const& limits, std::stop_token stop) {
    static std::once_flag curl_started;
    std::call_once(curl_started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    MultiTransfer handles;
    if (!handles.made()) return fail("failed to build HTTP client: curl_easy_init failed");
    Transfer transfer;
    transfer.max_body_bytes = limits.max_body_bytes;
    transfer.curl = handles.easy();
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = handles.easy();
    bool const configured = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect_timeout.count())) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limits.total_timeout.count())) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(limits.low_speed_time.count())) == CURLE_OK
        // A stopped transfer does not wait for a name lookup still running.
        && curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_USERAGENT, "quorvel") == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!configured) return fail("failed to build HTTP client: unsupported client option");
    if (!handles.add()) return fail("failed to build HTTP client: curl_multi_add_handle failed");

    auto const [ending, code] = TRY(drive(handles, stop));
    if (ending == Ending::Stopped) return fail(std::string(IMPORT_CANCELLED_ERROR));
    if (transfer.declared_too_large)
        return fail(fmt::format("remote image is too large ({} bytes > {} byte limit)", transfer.declared_length,
                                transfer.max_body_bytes));
    if (transfer.exceeded)
        return fail(fmt::format("remote image exceeded the {} byte download limit", transfer.max_body_bytes));
    if (code != CURLE_OK) {
        std::string const reason = error_text[0] ? error_text : curl_easy_strerror(code);
        // A failure after the first body byte is a read error; before it, a download error.
        if (!transfer.body.empty() && code != CURLE_HTTP_RETURNED_ERROR)
            return fail(fmt::format("failed to read downloaded image: {}", reason));
        return fail(fmt::format("failed to download image: {}", reason));
    }
    Download result { std::move(transfer.body), std::nullopt };
    char* content_type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type
        && visible_header_text(content_type))
        result.content_type = std::string(content_type);
    return result;
}

}  // namespace jobs
