// Result thumbnails: decoded by a small pool of threads, uploaded a few per
// frame on the interface thread, and kept only while they may be shown.
#include "semantic_search/semantic_search.h"

#include "image_formats/image_formats.h"
#include "jobs/jobs.h"
#include "support/channel.h"
#include "support/guarded_work.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace palette {

std::optional<ThumbnailPixels> decode_thumbnail(std::filesystem::path const& preview_path) {
    // Previews are at most a few thousand pixels; a reduced JPEG decode that
    // still covers the thumbnail saves most of the work. A pipe in the
    // preview's place is refused at the decode's open, without holding this
    // thread, and the close that joins it, until a writer comes.
    auto decoded = decode_image_file_for_preview(preview_path, THUMBNAIL_SIDE);
    if (!decoded || decoded->width == 0 || decoded->height == 0) return std::nullopt;
    // The smaller of the two side ratios makes the image fit both ways with its longer side at
    // 512: a decoded 2048 x 1024 gives min(0.25, 0.5) = 0.25 and so 512 x 256, while 256 x 128
    // gives 2 and is scaled up to the same size.
    double const ratio = std::min(double(THUMBNAIL_SIDE) / decoded->width, double(THUMBNAIL_SIDE) / decoded->height);
    // Very long, thin images need the floor of 1: at 2000 x 1 the ratio is 0.256, the height
    // rounds to 0 and is raised to 1, so the target is never empty.
    TargetSize const target { std::max<uint32_t>(1, uint32_t(std::lround(decoded->width * ratio))),
                              std::max<uint32_t>(1, uint32_t(std::lround(decoded->height * ratio))) };
    if (target.width == decoded->width && target.height == decoded->height)
        return ThumbnailPixels { std::move(decoded->rgba), decoded->width, decoded->height };
    auto resized = resize_exact(decoded->width, decoded->height, decoded->rgba, target);
    if (!resized) return std::nullopt;
    return ThumbnailPixels { std::move(resized->rgba), resized->width, resized->height };
}

}  // namespace palette

void SearchThumbnails::Waker::operator()() {
    // The callback is copied under the lock and called after it is released, so it may itself call
    // `set_waker`, and a slow callback does not block the interface thread there.
    std::function<void()> copy;
    {
        std::lock_guard lock(mutex);
        copy = wake;
    }
    if (copy) copy();
}

SearchThumbnails::SearchThumbnails() : decoder_(palette::decode_thumbnail), waker_(std::make_shared<Waker>()) {}

SearchThumbnails::~SearchThumbnails() {
    if (jobs_) jobs_->close();
    // Every thread is asked to stop before the first join, which happens when `threads_` is
    // destroyed after this body, so the decodes at hand run out side by side.
    for (auto& thread : threads_) thread.request_stop();
    // Threads finish the decode at hand; queued ones are skipped.
}

void SearchThumbnails::set_waker(std::function<void()> waker) {
    std::lock_guard lock(waker_->mutex);
    waker_->wake = std::move(waker);
}

// Each thread takes its own copy of the decoder when the first decode starts the pool, so a later
// replacement would not reach it. The waker is shared instead and can change at any time.
void SearchThumbnails::set_decoder(Decoder decoder) { decoder_ = std::move(decoder); }

void SearchThumbnails::begin_frame() { uploads_left_ = THUMBNAIL_UPLOADS_PER_FRAME; }

void SearchThumbnails::start_decode(std::shared_ptr<ThumbnailSlot> const& slot, std::filesystem::path path) {
    // The pool starts with the first request. The threads capture copies and shared pointers, not
    // `this`.
    if (!jobs_) {
        jobs_ = std::make_shared<support::Channel<Job>>();
        for (size_t i = 0; i < THUMBNAIL_DECODE_THREADS; ++i)
            threads_.emplace_back([jobs = jobs_, decoder = decoder_, waker = waker_](std::stop_token stop) {
                while (auto job = jobs->pop(stop)) {
                    // A thumbnail dropped meanwhile is not decoded at all.
                    if (job->slot.expired()) continue;
                    // A decode that cannot finish (memory running out) fails the thumbnail.
                    auto pixels = support::guarded([&] { return decoder(job->path); }, [](std::string const&) {
                        return std::optional<ThumbnailPixels>();
                    });
                    // The slot may have been dropped during the decode; the pixels are then
                    // discarded and nobody is woken.
                    auto slot = job->slot.lock();
                    if (!slot) continue;
                    {
                        // This lock ends before the waker runs, so the frame it triggers does not
                        // find the slot still held by this thread.
                        std::lock_guard lock(slot->mutex);
                        if (pixels) slot->value = std::move(*pixels);
                        else slot->value = ThumbnailSlot::Failed {};
                    }
                    (*waker)();
                }
            });
    }
    ++decodes_started_;
    jobs_->push(Job { slot, std::move(path) });
}

// List iterators stay valid while other elements come and go, which lets `recency_at_` hold them.
// Erasing the old position first keeps each id in the list once.
void SearchThumbnails::touch(int64_t asset_id) {
    if (auto at = recency_at_.find(asset_id); at != recency_at_.end()) recency_.erase(at->second);
    recency_.push_front(asset_id);
    recency_at_[asset_id] = recency_.begin();
}

std::optional<search_thumbnail::Ready> SearchThumbnails::thumbnail(int64_t asset_id,
                                                                   std::filesystem::path const& preview_path,
                                                                   Uploader const& upload) {
    // Touching comes before any return, so every entry, loading and failed ones included, has a
    // place in `recency_`, the only list `retain` walks.
    touch(asset_id);
    auto entry = entries_.find(asset_id);
    // The path counts only here: while the entry lives, a different path for the same asset is
    // ignored.
    if (entry == entries_.end()) {
        auto slot = std::make_shared<ThumbnailSlot>();
        entries_.emplace(asset_id, search_thumbnail::Loading { slot });
        start_decode(slot, preview_path);
        return std::nullopt;
    }
    if (auto const* ready = std::get_if<search_thumbnail::Ready>(&entry->second)) return *ready;
    auto* loading = std::get_if<search_thumbnail::Loading>(&entry->second);
    if (!loading) return std::nullopt;  // failed: not tried again
    // The upload allowance of this frame is spent: the pixels wait.
    if (uploads_left_ == 0) return std::nullopt;
    ThumbnailSlot::Value taken;
    {
        std::unique_lock lock(loading->slot->mutex, std::try_to_lock);
        // The decoding thread is writing right now: next frame.
        if (!lock.owns_lock()) return std::nullopt;
        // Taking the pixels out keeps the upload outside the lock. The slot then reads Pending and
        // is not filled again, so once pixels or a failure were taken, the entry must become Ready
        // or Failed below.
        taken = std::exchange(loading->slot->value, ThumbnailSlot::Pending {});
    }
    if (std::holds_alternative<ThumbnailSlot::Pending>(taken)) return std::nullopt;
    if (std::holds_alternative<ThumbnailSlot::Failed>(taken)) {
        entry->second = search_thumbnail::Failed {};
        return std::nullopt;
    }
    auto const& pixels = std::get<ThumbnailSlot::Decoded>(taken);
    // Spent before the upload, so a failed one counts too.
    --uploads_left_;
    auto texture = upload(fmt::format("search-asset-preview-{}", asset_id), pixels);
    if (!texture) {
        entry->second = search_thumbnail::Failed {};
        return std::nullopt;
    }
    search_thumbnail::Ready ready { std::move(texture), float(pixels.width), float(pixels.height) };
    // This assignment destroys the Loading value, so `loading` must not be used afterwards.
    entry->second = ready;
    return ready;
}

std::optional<search_thumbnail::Ready> SearchThumbnails::thumbnail(int64_t asset_id,
                                                                   std::filesystem::path const& preview_path,
                                                                   TextureMaker& maker) {
    return thumbnail(asset_id, preview_path, [&](std::string name, ThumbnailPixels const& pixels) {
        return maker.create_texture(std::move(name), pixels.rgba, pixels.width, pixels.height);
    });
}

void SearchThumbnails::retain(std::span<int64_t const> shown) {
    std::vector<int64_t> keep(shown.begin(), shown.end());
    std::sort(keep.begin(), keep.end());
    size_t unshown_kept = 0;
    for (auto it = recency_.begin(); it != recency_.end();) {
        int64_t const id = *it;
        bool const is_shown = std::binary_search(keep.begin(), keep.end(), id);
        // The counter rises only for unshown ids, since the test stops at `is_shown`. Walking from
        // the most recent, 45 unshown entries keep their first 40 and lose the 5 oldest.
        if (is_shown || unshown_kept++ < THUMBNAILS_KEPT_UNSHOWN) {
            ++it;
            continue;
        }
        // For an entry still loading this gives up the map's hold on the slot, which is how a
        // queued job, holding only a weak pointer, finds out it is not wanted.
        entries_.erase(id);
        recency_at_.erase(id);
        it = recency_.erase(it);
    }
}

// The threads and their queue live on, so thumbnails can be requested again at once.
void SearchThumbnails::clear() {
    entries_.clear();
    recency_.clear();
    recency_at_.clear();
}

// Failed entries do not count, so a broken preview does not keep asking for frames.
bool SearchThumbnails::loading() const {
    return std::any_of(entries_.begin(), entries_.end(), [](auto const& entry) {
        return std::holds_alternative<search_thumbnail::Loading>(entry.second);
    });
}

void SearchState::begin_thumbnail_frame() {
    thumbnails.begin_frame();
    std::vector<int64_t> shown;
    shown.reserve(results.size());
    // Hits that have just arrived have no entry yet and are unaffected; those that left `results`
    // now count towards the unshown limit.
    for (auto const& hit : results) shown.push_back(hit.asset_id);
    thumbnails.retain(shown);
}
