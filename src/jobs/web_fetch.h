// The download behind a web-address import: one GET over HTTP or HTTPS,
// bounded in size and time, and given up at once when the caller stops it.
//
// A server that accepts and then says nothing costs a worker the low-speed
// time, not the total timeout; a stop request (the program is closing) ends
// the transfer within a poll wake-up, wherever it is waiting.
#pragma once

#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace jobs {

inline constexpr uint64_t DOWNLOAD_LIMIT = 67'108'864;   // 64 MiB

struct FetchLimits {
    std::chrono::milliseconds connect_timeout { 10'000 };
    std::chrono::milliseconds total_timeout { 45'000 };
    // A transfer moving fewer than `low_speed_bytes` a second for
    // `low_speed_time` is given up, whether it waits for the answer or
    // stalls inside the body.
    long low_speed_bytes { 1 };
    std::chrono::seconds low_speed_time { 15 };
    uint64_t max_body_bytes { DOWNLOAD_LIMIT };
};

struct Download {
    std::vector<uint8_t> body;
    std::optional<std::string> content_type;   // only when it is visible ASCII
};

// The body of a 2xx answer after redirects. Errors: "failed to download
// image: {}" before the first body byte, "failed to read downloaded image:
// {}" after it, the too-large texts of the size limit, "failed to build
// HTTP client: {}", and "import cancelled" once `stop` was requested.
Result<Download> fetch_image_bytes(std::string const& url, FetchLimits const& limits, std::stop_token stop);

}  // namespace jobs
