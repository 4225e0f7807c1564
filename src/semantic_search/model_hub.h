// A small client of the model hub: fetches files of a repository revision
// into the hub's cache folder layout (blobs named by their ETag, snapshots
// per commit pointing at the blobs, refs naming the commit of a revision),
// so a second start finds every file without the network.
#pragma once

#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

namespace hub {

struct HubSettings {
    std::string endpoint { "https://huggingface.co" };
    std::filesystem::path cache_dir;
    // Downloads are bounded so a misbehaving server can neither fill the
    // disk nor hold the worker forever.
    uint64_t max_file_bytes { uint64_t { 4 } << 30 };
    std::chrono::seconds connect_timeout { 30 };
    std::chrono::seconds total_timeout { 3600 };
    // Abort when fewer than `low_speed_bytes` per second arrive for
    // `low_speed_time`.
    long low_speed_bytes { 1024 };
    std::chrono::seconds low_speed_time { 60 };
    // A download in progress gives up within about a second once this is
    // requested, so that the end of the program never waits on the network.
    std::stop_token stop;
};

// The stop token downloads started on this thread take into their default
// settings, while the value lives (the index worker sets its own).
class DownloadStopScope {
public:
    explicit DownloadStopScope(std::stop_token stop);
    ~DownloadStopScope();
    DownloadStopScope(DownloadStopScope const&) = delete;
    DownloadStopScope& operator=(DownloadStopScope const&) = delete;

private:
    std::stop_token previous_;
};

// The default settings: this thread's download stop token, the endpoint
// from HF_ENDPOINT when set, the cache
// under the user's home folder (.cache/huggingface/hub). Fails when the
// home folder cannot be determined.
Result<HubSettings> default_hub_settings();

class HubClient {
public:
    static Result<HubClient> create(HubSettings settings);

    // The local path of `file` of `repo_id` at `revision`, downloading it
    // into the cache first when the cache does not hold it yet.
    Result<std::filesystem::path> get(std::string const& repo_id, std::string const& revision,
                                      std::string const& file) const;

    HubSettings const& settings() const { return settings_; }

private:
    explicit HubClient(HubSettings settings) : settings_(std::move(settings)) {}
    HubSettings settings_;
};

}  // namespace hub
