// Real temporary libraries, fixture files and stand-in GPU contexts for the
// import job tests.
#pragma once

#include "image_formats/encoders.h"
#include "jobs/jobs.h"
#include "test_support/poll_until.h"
#include "test_support/temp_library.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace import_test {

using fixtures::Bytes;

// Adds a look at the stored state from outside the workers: the rows of board 1 and the files in
// two storage folders, so that a test can check that a job left both or neither.
struct TempLibrary : test_support::TempLibrary {
    std::vector<BoardItemWithAsset> live_items() const {
        auto items = storage.load_board_items(1);
        // Throwing ends the test as failed; an empty list here would pass for a library that
        // stored nothing.
        if (!items) throw std::runtime_error(items.error());
        return *items;
    }

    std::vector<std::filesystem::path> originals() const { return files_in(storage.originals_dir); }
    std::vector<std::filesystem::path> thumbs() const { return files_in(storage.thumbs_dir); }

    static std::vector<std::filesystem::path> files_in(std::filesystem::path const& folder) {
        std::vector<std::filesystem::path> found;
        for (auto const& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
        // A directory iterator gives entries in no fixed order, so they are sorted to make lists
        // comparable.
        std::sort(found.begin(), found.end());
        return found;
    }
};

inline Bytes png_bytes(uint32_t width, uint32_t height, bool with_alpha = false) {
    auto rgba = fixtures::pattern_rgba(width, height, with_alpha);
    return fixtures::encode_png(width, height, PNG_FORMAT_RGBA, rgba.data());
}

// The sizes are text that goes unescaped into the attributes, so a caller can give units or
// percentages as well as plain numbers.
inline Bytes svg_bytes(std::string_view width, std::string_view height) {
    return fixtures::text_bytes(fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}"><rect width="5" height="5"/></svg>)",
                                            width, height));
}

// Frames alternate between the two palette entries, red for even and blue for odd, so that
// neighbours differ. Each has 8 * 6 = 48 indices and lasts 10 centiseconds, a tenth of a second.
inline Bytes animated_gif(int frames) {
    std::vector<fixtures::GifFrame> list;
    for (int i = 0; i < frames; ++i) {
        fixtures::GifFrame frame;
        frame.width = 8, frame.height = 6, frame.delay_centiseconds = 10;
        frame.indices.assign(48, uint8_t(i % 2));
        list.push_back(frame);
    }
    return fixtures::encode_gif(8, 6, { { 255, 0, 0 }, { 0, 0, 255 } }, list);
}

// The placeholder is the fixed 77; a test that must tell several requests apart overwrites it.
inline ImportTarget target_on_board(int64_t board_id = 1) {
    ImportTarget target;
    target.board_id = board_id;
    target.placeholder_id = 77;
    target.visible_rect = { -480, -320, 480, 320 };
    target.max_texture_side = 8192;
    return target;
}

// Uploads into memory: each texture counts its release.
class MemoryGpu final : public WorkerGpuContext {
public:
    bool attach_to_current_thread() override { return attach_ok; }
    void detach_from_current_thread() override {}
    Result<std::shared_ptr<PreviewTexture const>> upload_rgba(std::span<uint8_t const>, uint32_t width,
                                                              uint32_t height) override {
        if (fail_uploads) return fail("failed to upload preview texture: device lost");
        auto texture = std::make_shared<PreviewTexture>();
        // Counting up before the use makes 1 the first id, so no texture gets 0.
        texture->texture_id = ++next_id;
        texture->width = width;
        texture->height = height;
        // The callback holds its own reference to the counter, so a texture may be released after
        // the context that made it is gone.
        texture->release = [released = released](uint64_t) { ++*released; };
        ++uploads;
        return std::shared_ptr<PreviewTexture const>(std::move(texture));
    }

    bool attach_ok { true };
    bool fail_uploads { false };
    int uploads { 0 };
    uint64_t next_id { 0 };
    // A test can put its own counter here before the first upload, to read the releases after a
    // worker has taken the context.
    std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
};

// Every result the workers send for `count` requests, in arrival order.
inline std::vector<ImportResult> wait_for_results(ImportWorkers& workers, size_t count) {
    return test_support::take_items([&] { return workers.try_take_result(); }, count);
}

// Replaces `path` with a named pipe that no program writes to.
inline void make_writerless_pipe(std::filesystem::path const& path) {
    // mkfifo fails on a path that exists, so the file has to go first.
    std::filesystem::remove(path);
    // A failed ASSERT leaves only this helper: the calling test records the failure but goes on.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// What `job` answers within a few seconds, none when it is still waiting
// then: a job stuck opening the pipe at `pipe` is let go, open after open,
// by writers that come and leave at once, so that the test ends.
template <class Job>
auto answer_without_waiting_on(std::filesystem::path const& pipe, Job job) -> std::optional<decltype(job())> {
    // The future of std::async blocks in its destructor until the job ends. Returning while the
    // job is still stuck would therefore hang, which is why the loop below has to free it first.
    auto answer = std::async(std::launch::async, std::move(job));
    if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return answer.get();
    // A non-blocking open for writing fails while nobody has the pipe open for reading, and
    // succeeds once a reader waits in its own open. That lets the reader go on, and the close then
    // gives it an end of file. An answer that comes only now still counts as none.
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (int const writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
    return std::nullopt;
}

// Returns a reference into `result`, which must outlive it. On another kind the test fails but
// goes on with an empty T, so callers can read fields without a check of their own; T has to be
// default-constructible for that.
template <class T>
T const& expect_kind(ImportResult const& result) {
    // An unwanted failure is reported with its label and error, since the check below would only
    // say that the kind is wrong.
    if (auto const* failed = std::get_if<ImportResult::Failed>(&result.kind); failed && !std::is_same_v<T, ImportResult::Failed>)
        ADD_FAILURE() << "failed: " << failed->label << ": " << failed->error;
    EXPECT_TRUE(std::holds_alternative<T>(result.kind));
    static T const empty {};
    auto const* kind = std::get_if<T>(&result.kind);
    return kind ? *kind : empty;
}

}  // namespace import_test
