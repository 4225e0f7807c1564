// Thumbnails of the result grid, by asset id. Previews are decoded on a
// small pool of worker threads, never on the interface thread; the interface
// thread uploads at most a few finished ones per frame, and keeps textures
// only for the results shown and a bounded number of recently shown ones.
#pragma once

#include "canvas/texture.h"
#include "support/pixel_bytes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

namespace support {
template <class T>
class Channel;
}

// Decoded thumbnail pixels: RGBA8, rows top to bottom, not premultiplied.
struct ThumbnailPixels {
    support::PixelBytes rgba;
    uint32_t width { 0 };
    uint32_t height { 0 };
};

// Shared between the interface and the decoding thread of one thumbnail;
// the lock is held only to swap the content.
struct ThumbnailSlot {
    struct Pending {};
    struct Failed {};
    using Decoded = ThumbnailPixels;
    using Value = std::variant<Pending, Failed, Decoded>;

    std::mutex mutex;
    Value value { Pending {} };
};

// One entry of the thumbnail map.
namespace search_thumbnail {
struct Loading {
    std::shared_ptr<ThumbnailSlot> slot;
};
struct Ready {
    std::shared_ptr<ManagedTexture> texture;  // freed with the last handle
    float width { 0 };
    float height { 0 };
};
struct Failed {};
}  // namespace search_thumbnail
using SearchThumbnail = std::variant<search_thumbnail::Loading, search_thumbnail::Ready, search_thumbnail::Failed>;

namespace palette {

// A preview file decoded and scaled to fit 512 x 512 (smaller images are
// scaled up), keeping the aspect ratio; none on any failure.
std::optional<ThumbnailPixels> decode_thumbnail(std::filesystem::path const& preview_path);

}  // namespace palette

inline constexpr uint32_t THUMBNAIL_SIDE = 512;
// Textures made from decoded thumbnails per frame; the rest wait for the
// next frames, so a page of results never stalls one frame.
inline constexpr size_t THUMBNAIL_UPLOADS_PER_FRAME = 3;
// Thumbnails of results no longer shown that are kept for a quick return
// (for example Tab back to the other scope); older ones are dropped.
inline constexpr size_t THUMBNAILS_KEPT_UNSHOWN = 40;
inline constexpr size_t THUMBNAIL_DECODE_THREADS = 2;

class SearchThumbnails {
public:
    // Turns decoded pixels into a texture named "search-asset-preview-{asset id}".
    using Uploader = std::function<std::shared_ptr<ManagedTexture>(std::string name, ThumbnailPixels const& pixels)>;
    using Decoder = std::function<std::optional<ThumbnailPixels>(std::filesystem::path const&)>;

    SearchThumbnails();
    SearchThumbnails(SearchThumbnails const&) = delete;
    SearchThumbnails& operator=(SearchThumbnails const&) = delete;
    // Abandons queued decodes and joins the decoding threads.
    ~SearchThumbnails();

    // Asked of every decoding thread after it filled a slot (a repaint).
    void set_waker(std::function<void()> waker);
    // Replaces the decoder (tests); before the first request.
    void set_decoder(Decoder decoder);

    // Once per frame before the grid draws: renews the upload allowance.
    void begin_frame();

    // The texture of the asset's thumbnail when it is ready. An asset seen
    // for the first time is queued for decoding; a decoded one is uploaded
    // when this frame's allowance permits, and drawn in the same frame.
    // Marks the asset as shown in this frame.
    std::optional<search_thumbnail::Ready> thumbnail(int64_t asset_id, std::filesystem::path const& preview_path,
                                                     Uploader const& upload);
    // The same with textures made by `maker`.
    std::optional<search_thumbnail::Ready> thumbnail(int64_t asset_id, std::filesystem::path const& preview_path,
                                                     TextureMaker& maker);

    // Keeps the entries of `shown` and at most THUMBNAILS_KEPT_UNSHOWN
    // others, the most recently shown; drops the rest (their textures are
    // freed; their queued decodes are skipped).
    void retain(std::span<int64_t const> shown);

    // Drops every entry (the palette closed).
    void clear();

    // Some shown thumbnail is still decoding or waits for its upload: the
    // interface should come back in 16 ms.
    bool loading() const;

    std::map<int64_t, SearchThumbnail> const& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    // Decodes started since this map was made (tests).
    size_t decodes_started() const { return decodes_started_; }

private:
    struct Job {
        std::weak_ptr<ThumbnailSlot> slot;
        std::filesystem::path path;
    };
    void start_decode(std::shared_ptr<ThumbnailSlot> const& slot, std::filesystem::path path);
    void touch(int64_t asset_id);

    std::map<int64_t, SearchThumbnail> entries_;
    std::list<int64_t> recency_;  // most recently shown first
    std::map<int64_t, std::list<int64_t>::iterator> recency_at_;
    size_t uploads_left_ { THUMBNAIL_UPLOADS_PER_FRAME };
    size_t decodes_started_ { 0 };
    Decoder decoder_;
    struct Waker {
        std::mutex mutex;
        std::function<void()> wake;
        void operator()();
    };
    std::shared_ptr<Waker> waker_;
    std::shared_ptr<support::Channel<Job>> jobs_;
    std::vector<std::jthread> threads_;
};
