// Drags from other programs over XDND: what the target reads and how it
// answers the source. Each test runs on a private X server; the target runs
// on a thread of its own, as in the application.
// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "platform/x11_drop_target.h"
#include "platform/x11_errors.h"
#include "private_display.h"
#include "test_support/poll_until.h"
#include "test_support/xdnd_source.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Xlib needs XInitThreads before any other Xlib call when threads share the library. A
// namespace-scope constant runs it during static initialisation, ahead of main and so ahead of the
// first XOpenDisplay.
[[maybe_unused]] Status const threads_ready = XInitThreads();

DropFormat format(std::string type, std::string_view text) { return { std::move(type), { text.begin(), text.end() } }; }

// What the handlers saw, read after the drag.
struct Seen {
    // The handlers write on the pump thread while the test reads on its own, so both sides hold
    // this lock.
    std::mutex mutex;
    // Overwritten on each hover, as is offered, so after several position messages they show the
    // last one.
    std::vector<DropFormat> hovered;
    std::vector<std::string> offered;
    std::vector<DropFormat> dropped;
    int leaves = 0;
    int drops = 0;
};

// A toplevel on the test's connection and a target on two more, pumped by
// a thread until the fixture ends.
class DropTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once, but TearDown still runs, which is why it copes with
        // null displays and a thread that was not started.
        if (!server_.ready()) GTEST_SKIP() << "no X server";
        source_display_ = XOpenDisplay(nullptr);
        target_display_ = XOpenDisplay(nullptr);
        reader_display_ = XOpenDisplay(nullptr);
        ASSERT_TRUE(source_display_ && target_display_ && reader_display_);
        hobrel::x11::ignore_errors_on(target_display_);
        hobrel::x11::ignore_errors_on(reader_display_);
        toplevel_ = XCreateSimpleWindow(source_display_, DefaultRootWindow(source_display_), 0, 0, 200, 200, 0, 0, 0);
        XMapWindow(source_display_, toplevel_);
        // The round trip makes the server create the window before another connection names it.
        // Without it the request could still sit in this connection's buffer when the target is
        // built.
        XSync(source_display_, False);
    }

    // One flag gives the answer of both the hover and the drop handler. It is called from the test
    // body, after SetUp has made the window and the connections.
    void start(bool accept) {
        hobrel::DropHandlers handlers;
        // The spans are copied because the test looks at the formats long after this call has
        // returned.
        handlers.hover = [this, accept](std::span<DropFormat const> formats, std::span<std::string const> offered) {
            std::lock_guard lock(seen_.mutex);
            seen_.hovered.assign(formats.begin(), formats.end());
            seen_.offered.assign(offered.begin(), offered.end());
            return accept;
        };
        handlers.leave = [this] {
            std::lock_guard lock(seen_.mutex);
            ++seen_.leaves;
        };
        handlers.drop = [this, accept](std::span<DropFormat const> formats) {
            std::lock_guard lock(seen_.mutex);
            seen_.dropped.assign(formats.begin(), formats.end());
            ++seen_.drops;
            return accept;
        };
        target_ = std::make_unique<hobrel::x11::DropTarget>(target_display_, reader_display_, toplevel_, handlers);
        // Short limits keep the test with a silent source quick, since there the reads end by
        // running out of time.
        target_->set_read_timeouts(300ms, 300ms);
        // From here until the join in TearDown, the target and its connections belong to the pump
        // thread.
        pump_ = std::thread([this] {
            while (!stop_) {
                // The queue is drained before polling, because Xlib may already have read events
                // off the socket and poll would not report those. XNextEvent blocks on an empty
                // queue, hence the XPending check.
                while (XPending(target_display_) > 0) {
                    XEvent event;
                    XNextEvent(target_display_, &event);
                    target_->handle_event(event);
                }
                pollfd fd { ConnectionNumber(target_display_), POLLIN, 0 };
                // The wait of at most 10 ms bounds how long a set stop_ goes unnoticed when no
                // events arrive.
                poll(&fd, 1, 10);
            }
        });
    }

    void TearDown() override {
        // The order matters: the thread must have ended before the target it calls is destroyed,
        // and the target must be gone before the connections it was given are closed.
        stop_ = true;
        if (pump_.joinable()) pump_.join();
        target_.reset();
        for (Display* display : { reader_display_, target_display_, source_display_})
            if (display) XCloseDisplay(display);
    }

    // Declared first, so it is destroyed last, and it is already constructed when SetUp opens the
    // displays.
    test::PrivateDisplay server_;
    Display* source_display_ = nullptr;
    Display* target_display_ = nullptr;
    Display* reader_display_ = nullptr;
    Window toplevel_ = 0;
    std::unique_ptr<hobrel::x11::DropTarget> target_;
    std::thread pump_;
    std::atomic<bool> stop_ { false };
    Seen seen_;
};

TEST_F(DropTargetTest, DropHandsOverTheOfferedFormatsAndIsFinished) {
    start(true);
    // Six formats are offered and four come through: text/plain is passed over because
    // UTF8_STRING, offered earlier, already supplies the plain text, and the private type is not
    // read.
    std::vector<DropFormat> const offered { format("text/uri-list", "file:///tmp/a.png\r\nfile:///tmp/b.png\r\n"),
                                            format("text/x-moz-url", "h\0t"),
                                            format("text/html", "<img src=\"https://e.com/c.png\">"),
                                            format("UTF8_STRING", "https://e.com/c.png"),
                                            format("text/plain", "https://e.com/c.png"),
                                            format("application/x-private", "ignored") };
    test::XdndSource source(source_display_, offered);
    test::DragOutcome const outcome = source.drag(toplevel_, 50, 50, true);

    EXPECT_TRUE(outcome.status_accepted);
    EXPECT_TRUE(outcome.finished_seen);
    EXPECT_TRUE(outcome.finished_accepted);
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.offered.size(), offered.size());   // more than three: read from XdndTypeList
    // The rich formats and the first plain text, each with its bytes.
    ASSERT_EQ(seen_.dropped.size(), 4u);
    EXPECT_EQ(seen_.dropped[0].type, "text/uri-list");
    EXPECT_EQ(seen_.dropped[0].bytes, offered[0].bytes);
    EXPECT_EQ(seen_.dropped[1].type, "text/x-moz-url");
    EXPECT_EQ(seen_.dropped[2].type, "text/html");
    EXPECT_EQ(seen_.dropped[3].type, "UTF8_STRING");
    EXPECT_EQ(seen_.hovered.size(), 4u);   // this source lets us read during the hover
    EXPECT_EQ(seen_.drops, 1);
    EXPECT_EQ(seen_.leaves, 0);
}

TEST_F(DropTargetTest, RefusedDragIsAnsweredAndLeft) {
    start(false);
    test::XdndSource source(source_display_, { format("UTF8_STRING", "just words") });
    // The source asks for a drop although hover said no. The handler then hears one leave, and the
    // source gets a finished message that reports refusal.
    test::DragOutcome const outcome = source.drag(toplevel_, 10, 10, true);
    EXPECT_TRUE(outcome.status_seen);
    EXPECT_FALSE(outcome.status_accepted);
    EXPECT_TRUE(outcome.finished_seen);   // the source must never wait for ever
    EXPECT_FALSE(outcome.finished_accepted);
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.leaves, 1);
}

TEST_F(DropTargetTest, SilentSourceStillGetsFinished) {
    start(true);
    // The final false makes the source withhold its data, so the target has to give up reading and
    // still answer.
    test::XdndSource source(source_display_, { format("text/uri-list", "file:///tmp/a.png") }, false);
    test::DragOutcome const outcome = source.drag(toplevel_, 10, 10, true);
    EXPECT_TRUE(outcome.finished_seen);
    std::lock_guard lock(seen_.mutex);
    // This holds both when the drop handler was not called and when it was called with no formats.
    EXPECT_TRUE(seen_.dropped.empty());
}

TEST_F(DropTargetTest, LeavingTellsTheHandler) {
    start(true);
    test::XdndSource source(source_display_, { format("text/uri-list", "file:///tmp/a.png") });
    test::DragOutcome const outcome = source.drag(toplevel_, 10, 10, false);
    EXPECT_TRUE(outcome.status_accepted);
    // XDND has no reply to a leave message, so drag can return before the pump thread has handled
    // it. The lock is taken afresh on each try, which lets the handler in between.
    EXPECT_TRUE(test_support::poll_until([&] {
        std::lock_guard lock(seen_.mutex);
        return seen_.leaves == 1;
    }));
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.drops, 0);
}

}  // namespace
