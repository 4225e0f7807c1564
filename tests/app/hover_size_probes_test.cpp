// The sizes of hovering files are read off the main thread: a frame never
// waits for a header, the card takes the real size in a later frame, and
// answers for files that stopped hovering are dropped. The probe here is
// held until the test lets it go, so every ordering is forced, not timed.
#include "app/app.h"
#include "app/hover_size_probes.h"
#include "board_library.h"
#include "test_support/poll_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using app::HoverSizeProbes;
using app::ImageSize;
using app::ProbedSize;
using test_support::poll_until;
using Path = std::filesystem::path;

// A probe that blocks on each file until the test releases it. The n-th
// probe of a file answers 100 + n by 50 pixels; files marked unreadable
// answer none. Its state outlives the probe thread, which is never joined.
class HeldProbe {
public:
    HeldProbe() = default;
    HeldProbe(HeldProbe const&) = delete;
    ~HeldProbe() { release_all(); }

    app::SizeProbe probe() const {
        return [state = state_](Path const& path) -> ProbedSize {
            std::unique_lock lock(state->mutex);
            int const call = ++state->calls[path];
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->all_released || state->released.contains(path); });
            if (state->unreadable.contains(path)) return std::nullopt;
            return ImageSize { uint32_t(100 + call), 50 };
        };
    }
    void release(Path const& path) {
        std::lock_guard lock(state_->mutex);
        state_->released.insert(path);
        state_->changed.notify_all();
    }
    void release_all() {
        std::lock_guard lock(state_->mutex);
        state_->all_released = true;
        state_->changed.notify_all();
    }
    void mark_unreadable(Path const& path) {
        std::lock_guard lock(state_->mutex);
        state_->unreadable.insert(path);
    }
    int calls(Path const& path) const {
        std::lock_guard lock(state_->mutex);
        auto const found = state_->calls.find(path);
        return found == state_->calls.end() ? 0 : found->second;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<Path, int> calls;
        std::set<Path> released;
        std::set<Path> unreadable;
        bool all_released { false };
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The answers taken up within the deadline, frame by frame.
bool take_until_known(HoverSizeProbes& probes, Path const& path) {
    return poll_until([&] {
        probes.take_results();
        return probes.known_size(path).has_value();
    });
}

TEST(HoverSizeProbes, AskingNeverWaitsAndTheSizeComesInALaterFrame) {
    HeldProbe held;
    HoverSizeProbes probes(held.probe());
    std::atomic<int> wakes { 0 };
    probes.set_waker([&] { ++wakes; });

    Path const a = "/drag/a.png";
    EXPECT_EQ(probes.size_of(a), std::nullopt);   // the probe is held: this returned without it
    ASSERT_TRUE(poll_until([&] { return held.calls(a) == 1; }));
    EXPECT_FALSE(probes.take_results());
    EXPECT_EQ(probes.size_of(a), std::nullopt);   // still under way, and not asked twice
    EXPECT_EQ(wakes.load(), 0);

    held.release(a);
    ASSERT_TRUE(poll_until([&] { return wakes.load() == 1; })) << "an answer asks for a frame";
    EXPECT_TRUE(probes.take_results());
    EXPECT_EQ(probes.size_of(a), ProbedSize(ImageSize { 101, 50 }));
    EXPECT_EQ(held.calls(a), 1) << "each file is probed once per hover";
}

TEST(HoverSizeProbes, AnswersForFilesThatStoppedHoveringAreDropped) {
    HeldProbe held;
    HoverSizeProbes probes(held.probe());
    Path const a = "/drag/a.png", b = "/drag/b.png", c = "/drag/c.png";
    for (auto const& path : { a, b, c }) probes.size_of(path);
    ASSERT_TRUE(poll_until([&] { return held.calls(a) == 1; }));   // b and c wait behind a

    // a is being read and b is queued when both leave the hover.
    probes.keep_only({ c });
    held.release_all();
    ASSERT_TRUE(take_until_known(probes, c));
    EXPECT_EQ(probes.known_size(c), ProbedSize(ImageSize { 101, 50 }));
    EXPECT_EQ(held.calls(b), 0) << "a queued probe of a file that left is never run";
    EXPECT_EQ(probes.known_size(a), std::nullopt) << "the late answer for a is dropped";

    // a hovers again: it is asked anew and takes only the new answer.
    EXPECT_EQ(probes.size_of(a), std::nullopt);
    ASSERT_TRUE(take_until_known(probes, a));
    EXPECT_EQ(probes.known_size(a), ProbedSize(ImageSize { 102, 50 }));
}

TEST(HoverSizeProbes, AnAnswerFromAnEndedHoverDoesNotFillTheNextOne) {
    HeldProbe held;
    HoverSizeProbes probes(held.probe());
    Path const a = "/drag/a.png";
    probes.size_of(a);
    ASSERT_TRUE(poll_until([&] { return held.calls(a) == 1; }));
    probes.end_hover();
    probes.forget_ended_hover();
    EXPECT_TRUE(probes.empty());

    // The next hover asks again while the first answer is still out.
    EXPECT_EQ(probes.size_of(a), std::nullopt);
    held.release_all();
    ASSERT_TRUE(take_until_known(probes, a));
    EXPECT_EQ(probes.known_size(a), ProbedSize(ImageSize { 102, 50 }));
}

TEST(HoverSizeProbes, SizesOfAnEndedHoverStayForTheDropOfThatFrame) {
    HeldProbe held;
    HoverSizeProbes probes(held.probe());
    Path const readable = "/drag/a.png", unreadable = "/drag/noise.png", late = "/drag/late.png";
    held.mark_unreadable(unreadable);
    held.release(readable);
    held.release(unreadable);
    for (auto const& path : { readable, unreadable, late }) probes.size_of(path);
    ASSERT_TRUE(take_until_known(probes, readable));
    ASSERT_TRUE(take_until_known(probes, unreadable));

    probes.end_hover();
    EXPECT_TRUE(probes.empty());
    EXPECT_EQ(probes.known_size(readable), ProbedSize(ImageSize { 101, 50 }));
    EXPECT_EQ(probes.known_size(unreadable), std::optional<ProbedSize>(ProbedSize())) << "known to have no size";
    EXPECT_EQ(probes.known_size(late), std::nullopt) << "not known at all";
    probes.forget_ended_hover();
    EXPECT_EQ(probes.known_size(readable), std::nullopt);
}

TEST(HoverSizeProbes, DestroyingNeverWaitsForAProbeUnderWay) {
    HeldProbe held;   // released only when the test ends
    auto probes = std::make_unique<HoverSizeProbes>(held.probe());
    probes->size_of("/stuck/mount.png");
    ASSERT_TRUE(poll_until([&] { return held.calls("/stuck/mount.png") == 1; }));

    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    std::thread([destroyed, probes = std::move(probes)]() mutable {
        probes.reset();
        *destroyed = true;
    }).detach();
    EXPECT_TRUE(poll_until([&] { return destroyed->load(); }));
}

// The waker reaches into the window (it pushes an event), which is torn down
// right after the probes stop: stopping waits for a waker already running,
// and no waker starts after it.
TEST(HoverSizeProbes, StoppingWaitsForAWakerUnderWayAndNoneRunsAfter) {
    HeldProbe held;
    held.release_all();
    auto probes = std::make_unique<HoverSizeProbes>(held.probe());
    struct Waking {
        std::mutex mutex;
        std::condition_variable changed;
        int entered { 0 };
        bool let_go { false };
    };
    auto waking = std::make_shared<Waking>();
    probes->set_waker([waking] {
        std::unique_lock lock(waking->mutex);
        ++waking->entered;
        waking->changed.notify_all();
        waking->changed.wait(lock, [&] { return waking->let_go; });
    });
    probes->size_of("/drag/a.png");
    ASSERT_TRUE(poll_until([&] {
        std::lock_guard lock(waking->mutex);
        return waking->entered == 1;
    }));

    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread stopping([stopped, probes = std::move(probes)]() mutable {
        probes.reset();
        *stopped = true;
    });
    EXPECT_FALSE(poll_until([&] { return stopped->load(); }, std::chrono::milliseconds(200)))
        << "stopping returned while the waker still ran";
    {
        std::lock_guard lock(waking->mutex);
        waking->let_go = true;
        waking->changed.notify_all();
    }
    stopping.join();
    EXPECT_TRUE(stopped->load());
    std::lock_guard lock(waking->mutex);
    EXPECT_EQ(waking->entered, 1);
}

TEST(HoverSizeProbes, AStuckProbeDoesNotHoldUpTheOthers) {
    HeldProbe held;   // the stuck file is released only when the test ends
    HoverSizeProbes probes(held.probe());
    Path const stuck = "/dead/mount.png", a = "/drag/a.png", b = "/drag/b.png";
    held.release(a);
    held.release(b);
    for (auto const& path : { stuck, a, b }) probes.size_of(path);
    EXPECT_TRUE(take_until_known(probes, a));
    EXPECT_TRUE(take_until_known(probes, b));
    EXPECT_EQ(probes.known_size(stuck), std::nullopt);
    EXPECT_EQ(held.calls(stuck), 1);
}

// With the real probe: a FIFO among the hovering files is refused at once
// instead of parking the probe in an open that waits for a writer.
TEST(HoverSizeProbes, AFifoIsAnsweredAtOnceAndTheNextFileStillGetsItsSize) {
    app_test::BoardLibrary library;
    Path const fifo = library.storage.originals_dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Path const image = library.write_png("after.png", 8, 2);
    HoverSizeProbes probes;
    probes.size_of(fifo);
    probes.size_of(image);
    bool const answered = take_until_known(probes, fifo);
    if (!answered) {
        // Lets a probe stuck in the open go.
        int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(answered) << "the probe waited for a writer";
    EXPECT_EQ(probes.known_size(fifo), std::optional<ProbedSize>(ProbedSize()));
    ASSERT_TRUE(take_until_known(probes, image));
    EXPECT_EQ(probes.known_size(image), ProbedSize(ImageSize { 8, 2 }));
}

// ---------------------------------------------------------------------------
// Which hovering items get a card, and the count of the rest.

std::string text_of(app::DropItem const& item) {
    if (auto const* url = std::get_if<std::string>(&item)) return *url;
    return std::get<Path>(item).string();
}

// The drop target's hover as it reads a drag: each file once.
jobs::HoveredDrop native_hover(std::vector<std::string> const& paths, std::vector<std::string> urls = {}) {
    jobs::HoveredDrop hover;
    hover.urls = std::move(urls);
    for (auto const& path : paths)
        if (hover.path_texts.insert(path).second) hover.paths.push_back(path);
    return hover;
}

TEST(HoverItems, ShowsTheFirstItemsOfBothSourcesEachOnceAndCountsTheRest) {
    using Texts = std::vector<std::string>;
    std::string const url = "https://e.com/x.png";
    struct Case {
        char const* name;
        Texts toolkit;
        std::optional<jobs::HoveredDrop> native;
        std::size_t max_shown;
        Texts shown;
        std::size_t more;
    } const cases[] = {
        { "toolkit only", { "/a", "/b", "/a" }, std::nullopt, 8, { "/a", "/b" }, 0 },
        { "toolkit beyond the cards", { "/a", "/b", "/c", "/b" }, std::nullopt, 2, { "/a", "/b" }, 1 },
        { "drop target beyond the cards", {}, native_hover({ "/a", "/b", "/c", "/d", "/e" }), 3, { "/a", "/b", "/c" }, 2 },
        { "a file from both sources once", { "/c" }, native_hover({ "/a", "/b", "/c", "/d" }), 8,
          { "/c", "/a", "/b", "/d" }, 0 },
        // /c is among the files the cards do not reach: still counted once.
        { "a file from both sources once, past the cards", { "/c" }, native_hover({ "/a", "/b", "/c", "/d" }), 2,
          { "/c", "/a" }, 2 },
        { "an address from both sources once", { url, "/a" }, native_hover({ "/a" }, { url }), 8, { url, "/a" }, 0 },
        { "addresses after the files", {}, native_hover({ "/a", "/b" }, { url }), 2, { "/a", "/b" }, 1 },
        { "addresses after the files, with room", {}, native_hover({ "/a" }, { url }), 8, { "/a", url }, 0 },
        { "the toolkit fills every card", { "/t1", "/t2" }, native_hover({ "/a", "/t1" }, { url }), 2,
          { "/t1", "/t2" }, 2 },
    };
    for (auto const& c : cases) {
        auto const items = app::hover_items(c.toolkit, c.native ? &*c.native : nullptr, c.max_shown);
        Texts shown;
        for (auto const& item : items.shown) shown.push_back(text_of(item));
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(items.more, c.more) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The hover and drop steps of the frame with a held probe.

class HoverFrames : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);   // no pointer: the target is the view's centre
        app_ = app_test::app_with_one_worker(library_.storage);
        app_->drop_keys = HoverSizeProbes(held_.probe());
        app_->drop_card_sizes = HoverSizeProbes(held_.probe());
        // A drop is taken whole in its frame however loaded the machine,
        // unless a test says otherwise.
        app_->drop_frame_share = std::chrono::seconds(60);
    }
    void TearDown() override {
        jobs::clear_drop_hover();
        jobs::take_dropped_paths();
        app_.reset();
        ImGui::DestroyContext(context_);
    }

    // One hover-and-drop pass of the frame over these files.
    void frame(std::vector<Path> const& hovering, std::vector<Path> const& dropped = {}) {
        hobrel::RawInput input;
        for (auto const& path : hovering) input.hovered_files.push_back({ path.string(), "" });
        for (auto const& path : dropped) input.dropped_files.push_back({ path.string(), "", "" });
        hobrel::Frame frame { input, viewport_, output_, commands_, clipboard_, {}, nullptr };
        app_->show_drop_preview(frame, content_);
        auto const until = std::chrono::steady_clock::now() + app_->drop_frame_share;
        app_->take_drops(frame, content_, until);
        app_->drop_keys.forget_ended_hover();
        app_->resize_drop_cards(until);
    }
    static float aspect(ImportPlaceholder const& card) { return card.width / card.height; }

    ImGuiContext* context_ = nullptr;
    app_test::BoardLibrary library_;
    HeldProbe held_;
    std::unique_ptr<app::App> app_;
    hobrel::ViewportInfo viewport_;
    hobrel::PlatformOutput output_;
    std::vector<hobrel::ViewportCommand> commands_;
    hobrel::SystemClipboard clipboard_ { nullptr };
    app::ContentRect content_ { ImVec2(0, 0), ImVec2(960, 640) };
};

// Files the drop target accepted before the close, which no frame took,
// used to be lost although their source was told they were taken; a drop
// during the close is refused rather than accepted and lost.
TEST_F(HoverFrames, TheCloseStoresWhatWasDroppedBeforeItAndRefusesWhatComesAfter) {
    Path const before = library_.write_png("before.png", 40, 30);
    Path const after = library_.write_png("after.png", 20, 10);
    app_->drop_gate = std::make_shared<app::DropGate>();
    app_->last_canvas_rects = { ScreenRect { 0, 0, 960, 640 }, ScreenRect { 0, 0, 960, 640 } };
    ASSERT_TRUE(app_->drop_gate->let_in({ {}, { before } }));
    app_->on_exit();
    EXPECT_FALSE(app_->drop_gate->let_in({ {}, { after } }));
    EXPECT_TRUE(jobs::take_dropped_paths().empty());
    auto const items = library_.storage.load_board_items(1);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().asset.width, 40u);
}

TEST_F(HoverFrames, TheCardShowsTheDefaultSizeUntilTheProbeAnswers) {
    Path const wide = library_.write_png("wide.png", 8, 2);
    frame({ wide });   // returns although the probe is held
    ASSERT_EQ(app_->canvas_document.drop_preview.size(), 1u);
    EXPECT_FLOAT_EQ(aspect(app_->canvas_document.drop_preview[0]), 360.0f / 240.0f);

    held_.release(wide);
    ASSERT_TRUE(poll_until([&] {
        frame({ wide });
        return aspect(app_->canvas_document.drop_preview.at(0)) != 360.0f / 240.0f;
    }));
    EXPECT_FLOAT_EQ(aspect(app_->canvas_document.drop_preview[0]), 101.0f / 50.0f);
    EXPECT_EQ(held_.calls(wide), 1);

    frame({});
    EXPECT_TRUE(app_->canvas_document.drop_preview.empty());
    EXPECT_TRUE(app_->drop_keys.empty());
}

TEST_F(HoverFrames, ADropTakesTheHoverSizeAndNeverReadsAHeaderItself) {
    Path const known = library_.write_png("known.png", 8, 2);
    Path const noise = library_.storage.originals_dir / "noise.png";
    Path const pending = library_.write_png("pending.png", 8, 2);
    std::ofstream(noise) << "not an image";
    held_.mark_unreadable(noise);
    held_.release(known);
    held_.release(noise);
    frame({ known, noise, pending });
    ASSERT_TRUE(poll_until([&] {
        frame({ known, noise, pending });
        return app_->drop_keys.known_size(known) && app_->drop_keys.known_size(noise) && held_.calls(pending) == 1;
    }));

    // The drop ends the hover in the same frame; pending's probe is still held.
    frame({}, { known, noise, pending });
    auto const& cards = app_->canvas_document.import_placeholders;
    ASSERT_EQ(cards.size(), 2u) << "the unreadable file goes to the workers without a card";
    EXPECT_EQ(cards[0].label, "known.png");
    EXPECT_FLOAT_EQ(aspect(cards[0]), 101.0f / 50.0f);
    EXPECT_EQ(cards[1].label, "pending.png");
    EXPECT_FLOAT_EQ(aspect(cards[1]), 360.0f / 240.0f) << "a size not known yet gives the default card";
    EXPECT_EQ(app_->status, "Queued import: " + pending.string());

    // The dropped card takes the file's shape around the same centre once
    // its probe answers; the hover's own probe of it was dropped.
    auto const before = cards[1];
    held_.release(pending);
    ASSERT_TRUE(poll_until([&] {
        frame({});
        return app_->drop_cards_awaiting_size.empty();
    }));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_FLOAT_EQ(aspect(cards[1]), 102.0f / 50.0f) << "the drop asks anew; the hover's late answer is dropped";
    EXPECT_EQ(cards[1].key, before.key);
    EXPECT_EQ(std::pair(cards[1].x, cards[1].y), std::pair(before.x, before.y));
    EXPECT_FLOAT_EQ(aspect(cards[0]), 101.0f / 50.0f) << "a card of known size is left alone";
}

TEST_F(HoverFrames, ACardWhoseImportEndedBeforeItsProbeIsNotBroughtBack) {
    Path const first = library_.write_png("first.png", 8, 2);
    Path const second = library_.write_png("second.png", 8, 2);
    frame({}, { first, second });
    auto& cards = app_->canvas_document.import_placeholders;
    ASSERT_EQ(cards.size(), 2u);
    app_->forget_pending_import(app_->active_board_id, uint64_t(cards[0].key));   // first's import finished

    held_.release_all();
    ASSERT_TRUE(poll_until([&] {
        frame({});
        return app_->drop_cards_awaiting_size.empty();
    }));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].label, "second.png");
    EXPECT_FLOAT_EQ(aspect(cards[0]), 101.0f / 50.0f);
    EXPECT_TRUE(app_->drop_card_sizes.empty());
}

// A probe that answers each file with the size the test sets for it, once
// it is set; files never given a size wait until the probe is dropped.
class SetProbe {
public:
    ~SetProbe() {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        state_->changed.notify_all();
    }
    app::SizeProbe probe() const {
        return [state = state_](Path const& path) -> ProbedSize {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->ended || state->sizes.contains(path); });
            if (!state->sizes.contains(path)) return std::nullopt;
            return state->sizes.at(path);
        };
    }
    void answer(Path const& path, ImageSize size) {
        std::lock_guard lock(state_->mutex);
        state_->sizes[path] = size;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<Path, ImageSize> sizes;
        bool ended { false };
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

BoardRect rect_of(ImportPlaceholder const& card) {
    return { card.x - card.width / 2, card.y - card.height / 2, card.x + card.width / 2, card.y + card.height / 2 };
}

// A dropped card that grows into its file's shape where a neighbour stands
// moves clear of it, as the drop places cards; it used to keep its centre
// and cover the neighbour.
TEST_F(HoverFrames, ACardThatGrowsIntoItsNeighbourIsPlacedAgain) {
    SetProbe sizes;
    app_->drop_card_sizes = HoverSizeProbes(sizes.probe());
    Path const first = library_.write_png("first.png", 8, 2);
    Path const second = library_.write_png("second.png", 8, 2);
    frame({}, { first, second });
    auto const& cards = app_->canvas_document.import_placeholders;
    ASSERT_EQ(cards.size(), 2u);
    ImportPlaceholder const before = cards[0], neighbour = cards[1];
    float const gap = app_->workspace_settings.import_gap;

    // Wide when the neighbour stands beside it, tall when above or below.
    bool const beside = std::abs(neighbour.y - before.y) < std::abs(neighbour.x - before.x);
    ImageSize const grown = beside ? ImageSize { 1000, 90 } : ImageSize { 90, 1000 };
    auto const [width, height] = app::auto_scaled_size(float(grown.width), float(grown.height),
                                                       app_->workspace_settings.import_target_canvas_area);
    ImportPlaceholder in_place = before;
    in_place.width = width, in_place.height = height;
    ASSERT_TRUE(canvas::collides(rect_of(in_place), rect_of(neighbour), gap)) << "the fixture shows the overlap";

    sizes.answer(first, grown);
    ASSERT_TRUE(poll_until([&] {
        frame({});
        return app_->drop_cards_awaiting_size.size() == 1;
    }));
    auto const card = *std::find_if(cards.begin(), cards.end(), [&](auto const& c) { return c.key == before.key; });
    EXPECT_FLOAT_EQ(card.width, width);
    EXPECT_FLOAT_EQ(card.height, height);
    EXPECT_FALSE(canvas::collides(rect_of(card), rect_of(neighbour), gap))
        << "at " << card.x << ", " << card.y << " beside " << neighbour.x << ", " << neighbour.y;
    auto const& pending = app_->pending_imports.by_board.at(app_->active_board_id);
    auto const entry = std::find_if(pending.begin(), pending.end(), [&](auto const& p) { return p.key == uint64_t(before.key); });
    ASSERT_NE(entry, pending.end());
    EXPECT_EQ(std::pair(entry->center_x, entry->center_y), std::pair(card.x, card.y));
}

// Cards taking their files' shapes no longer read storage each frame (that
// waited on the workers' writes): they still move clear of the board's stored
// items that the document has not loaded yet, and of pictures imported
// after the drop, which only the document knows.
TEST_F(HoverFrames, AGrowingCardAvoidsStoredItemsAndPicturesImportedSince) {
    SetProbe sizes;
    app_->drop_card_sizes = HoverSizeProbes(sizes.probe());
    auto const stored = library_.place("stored.png", 0, 0);   // in storage, not in the document
    ASSERT_TRUE(app_->canvas_document.placements.empty());
    Path const first = library_.write_png("first.png", 8, 2);
    frame({}, { first });
    auto const& cards = app_->canvas_document.import_placeholders;
    ASSERT_EQ(cards.size(), 1u);
    float const gap = app_->workspace_settings.import_gap;
    BoardRect const stored_rect { -20, -15, 20, 15 };
    ASSERT_FALSE(canvas::collides(rect_of(cards[0]), stored_rect, gap));

    // The card grows towards the stored item, and a picture lands on its
    // far side after the drop.
    ImportPlaceholder const card = cards[0];
    bool const beside = std::abs(card.y) < std::abs(card.x);
    ImageSize const grown = beside ? ImageSize { 4000, 300 } : ImageSize { 300, 4000 };
    float const away = beside ? (card.x > 0 ? 1.0f : -1.0f) : (card.y > 0 ? 1.0f : -1.0f);
    ImagePlacement imported;
    imported.record = stored;
    imported.record.item.id = stored.item.id + 1000;
    imported.record.item.scale = 10;   // 400 x 300
    imported.record.item.x = beside ? card.x + away * (card.width / 2 + gap + 300) : card.x;
    imported.record.item.y = beside ? card.y : card.y + away * (card.height / 2 + gap + 250);
    app_->canvas_document.placements.push_back(imported);
    BoardRect const imported_rect { imported.record.item.x - 200, imported.record.item.y - 150,
                                    imported.record.item.x + 200, imported.record.item.y + 150 };
    ImportPlaceholder in_place = card;
    std::tie(in_place.width, in_place.height) =
        app::auto_scaled_size(float(grown.width), float(grown.height), app_->workspace_settings.import_target_canvas_area);
    ASSERT_TRUE(canvas::collides(rect_of(in_place), stored_rect, gap)) << "the fixture shows the overlap";
    ASSERT_TRUE(canvas::collides(rect_of(in_place), imported_rect, gap)) << "the fixture shows the overlap";

    sizes.answer(first, grown);
    ASSERT_TRUE(poll_until([&] {
        frame({});
        return app_->drop_cards_awaiting_size.empty();
    }));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_FLOAT_EQ(cards[0].width, in_place.width);
    EXPECT_FALSE(canvas::collides(rect_of(cards[0]), stored_rect, gap)) << "at " << cards[0].x << ", " << cards[0].y;
    EXPECT_FALSE(canvas::collides(rect_of(cards[0]), imported_rect, gap)) << "at " << cards[0].x << ", " << cards[0].y;
}

// A drag of many files: cards for the first few, a count of the rest, only
// those few probed, and the layout done again only when something it
// depends on changes, not every frame.
TEST_F(HoverFrames, AHoverOfManyFilesShowsAFewCardsLaidOutOncePerChange) {
    std::vector<Path> hovering;
    for (int i = 0; i < 500; ++i) hovering.push_back(Path("/nowhere") / ("file-" + std::to_string(i) + ".png"));
    frame(hovering);
    auto const& preview = app_->canvas_document.drop_preview;
    ASSERT_EQ(preview.size(), app::MAX_DROP_PREVIEW_CARDS);
    EXPECT_EQ(app_->canvas_document.drop_preview_more, 500 - app::MAX_DROP_PREVIEW_CARDS);
    EXPECT_EQ(app_->drop_preview_layouts, 1u);
    for (int i = 0; i < 3; ++i) frame(hovering);
    EXPECT_EQ(app_->drop_preview_layouts, 1u) << "nothing changed: no layout";
    ASSERT_TRUE(poll_until([&] { return held_.calls(hovering[0]) == 1; }));

    // A probed size is a change.
    held_.release(hovering[0]);
    ASSERT_TRUE(poll_until([&] {
        frame(hovering);
        return app_->drop_preview_layouts == 2;
    }));
    EXPECT_FLOAT_EQ(aspect(preview[0]), 101.0f / 50.0f);
    frame(hovering);
    EXPECT_EQ(app_->drop_preview_layouts, 2u);

    // So is the pointer moving, and what hovers.
    ImGui::GetIO().MousePos = ImVec2(300, 200);
    frame(hovering);
    EXPECT_EQ(app_->drop_preview_layouts, 3u);
    hovering.pop_back();
    frame(hovering);
    EXPECT_EQ(app_->drop_preview_layouts, 4u);
    EXPECT_EQ(app_->canvas_document.drop_preview_more, 499 - app::MAX_DROP_PREVIEW_CARDS);
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    for (size_t i = app::MAX_DROP_PREVIEW_CARDS; i < hovering.size(); ++i)
        EXPECT_EQ(held_.calls(hovering[i]), 0) << "a file without a card is not probed";
}

// A drop too large for one frame goes on over the next ones; every card is
// still placed among all the cards before it, those of earlier frames too,
// just as placing them all at once places them.
TEST_F(HoverFrames, ALargeDropGoesOnOverFramesPlacingCardsAsInOneGo) {
    std::vector<Path> dropped;
    for (int i = 0; i < 60; ++i) dropped.push_back(library_.write_png("f" + std::to_string(i) + ".png", 8, 2));
    app_->drop_frame_share = {};   // one item a frame
    frame({}, dropped);
    EXPECT_EQ(app_->canvas_document.import_placeholders.size(), 1u);
    int frames = 1;
    while (app_->drop_backlog && frames < 100) {
        frame({});
        ++frames;
    }
    EXPECT_EQ(frames, 60);
    auto const& cards = app_->canvas_document.import_placeholders;
    ASSERT_EQ(cards.size(), dropped.size());
    std::vector<BoardLayoutItem> occupied;
    for (size_t i = 0; i < cards.size(); ++i) {
        BoardPoint const expected = canvas::place_without_overlap(
            occupied, 0, 0, float(app::DEFAULT_IMPORT_WIDTH), float(app::DEFAULT_IMPORT_HEIGHT),
            app_->workspace_settings.import_gap, app::drop_snap_radius(app_->canvas_document.zoom));
        EXPECT_EQ(std::pair(cards[i].x, cards[i].y), std::pair(expected.x, expected.y)) << "card " << i;
    }
    EXPECT_EQ(app_->status, "Queued import: " + dropped.back().string());
    held_.release_all();
}

// A drag of thousands of files through the drop target: the frame shows the
// first cards and counts the rest without copying or walking the files; the
// files without a card are never probed.
TEST_F(HoverFrames, ADragOfThousandsThroughTheDropTargetShowsAFewCards) {
    std::vector<Path> dragged;
    for (int i = 0; i < 20000; ++i) dragged.push_back(Path("/nowhere") / ("file-" + std::to_string(i % 15000) + ".png"));
    jobs::set_drop_hover({ {}, dragged });
    for (int i = 0; i < 3; ++i) frame({});
    auto const& preview = app_->canvas_document.drop_preview;
    ASSERT_EQ(preview.size(), app::MAX_DROP_PREVIEW_CARDS);
    EXPECT_EQ(app_->canvas_document.drop_preview_more, 15000 - app::MAX_DROP_PREVIEW_CARDS);
    EXPECT_EQ(app_->drop_preview_layouts, 1u);

    // The toolkit offers one of the drop target's files too: still once.
    frame({ dragged[14999] });
    EXPECT_EQ(app_->canvas_document.drop_preview_more, 15000 - app::MAX_DROP_PREVIEW_CARDS);
    ASSERT_TRUE(poll_until([&] { return held_.calls(dragged[0]) == 1; }));
    for (size_t i = app::MAX_DROP_PREVIEW_CARDS; i < 15000; i += 997)
        EXPECT_EQ(held_.calls(dragged[i]), 0) << "a file without a card is not probed";

    jobs::clear_drop_hover();
    frame({});
    EXPECT_TRUE(preview.empty());
    EXPECT_EQ(app_->canvas_document.drop_preview_more, 0u);
}

// The items of a drop are told apart as they are placed, frame by frame:
// a file dropped through both the toolkit and the drop target, or twice in
// one drag, is still imported once; a later drop of it is a new import.
TEST_F(HoverFrames, ADropPlacedOverManyFramesImportsEachFileOnce) {
    Path const a = library_.write_png("a.png", 8, 2);
    Path const b = library_.write_png("b.png", 8, 2);
    Path const c = library_.write_png("c.png", 8, 2);
    app_->drop_frame_share = {};   // one item a frame
    jobs::append_dropped({ {}, { b, a, c, c } });
    frame({}, { a, b });
    for (int frames = 1; app_->drop_backlog && frames < 20; ++frames) frame({});
    auto const& cards = app_->canvas_document.import_placeholders;
    std::vector<std::string> labels;
    for (auto const& card : cards) labels.push_back(card.label);
    EXPECT_EQ(labels, (std::vector<std::string> { "a.png", "b.png", "c.png" }));
    EXPECT_EQ(app_->pending_imports.by_board.at(app_->active_board_id).size(), 3u);

    frame({}, { a });
    EXPECT_EQ(cards.size(), 4u) << "a new drop of the same file";
    held_.release_all();
}

}  // namespace
