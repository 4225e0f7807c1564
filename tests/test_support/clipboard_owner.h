// A clipboard owner of our own for tests, standing for another program: it
// takes CLIPBOARD from a connection and a thread of its own, offers several
// targets as a browser does (TARGETS, TIMESTAMP, then each of its own), and
// sends answers larger than its chunk size by INCR. A hostile one sends INCR
// chunks for ever, or never answers for a silent target; `hold_after` makes
// it stop sending once that many bytes went out, until `release()`, so a
// test can look at the reader meanwhile; `chunk_gap` makes it a slow owner
// that waits that long before each chunk.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace test {

struct OfferedTarget {
    std::string name;
    std::vector<uint8_t> bytes;
    bool silent = false;  // offered, but a request for it is never answered
};

enum class IncrEnd { AfterTheBytes, Never };

class ClipboardOwner {
public:
    ClipboardOwner(std::vector<OfferedTarget> targets, size_t chunk_size, IncrEnd end = IncrEnd::AfterTheBytes,
                   uint64_t hold_after = UINT64_MAX,
                   std::chrono::milliseconds chunk_gap = std::chrono::milliseconds(0))
        : targets_(std::move(targets)), chunk_size_(chunk_size), end_(end), hold_after_(hold_after),
          chunk_gap_(chunk_gap), display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        // Requestors vanish mid-transfer (a reader that gave up): writing to
        // their windows must not end the test process.
        previous_handler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        owned_ = XGetSelectionOwner(display_, clipboard_) == window_;
        thread_ = std::thread([this] { serve(); });
    }
    ~ClipboardOwner() {
        if (!display_) return;
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
        XSetErrorHandler(previous_handler_);
    }
    ClipboardOwner(ClipboardOwner const&) = delete;
    ClipboardOwner& operator=(ClipboardOwner const&) = delete;

    bool owned() const { return owned_; }
    uint64_t bytes_sent() const { return sent_; }
    // True while a transfer waits for `release()`.
    bool holding() const { return holding_; }
    // The window of the last requestor that asked for a target by INCR.
    Window incr_requestor() const { return incr_requestor_; }
    // The window of the last requestor left waiting for a silent target.
    Window unanswered_requestor() const { return unanswered_requestor_; }
    // The owning window, for a look at who owns CLIPBOARD now.
    Window window() const { return window_; }
    void release() { hold_after_ = UINT64_MAX; }

private:
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::vector<uint8_t> const* bytes;
        size_t offset;
        bool asked;  // the requestor deleted the last chunk
        std::chrono::steady_clock::time_point asked_at;
    };

    void serve() {
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) answer(event.xselectionrequest);
                if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete)
                    for (auto& transfer : transfers_)
                        if (transfer.requestor == event.xproperty.window && transfer.property == event.xproperty.atom) {
                            transfer.asked = true;
                            transfer.asked_at = std::chrono::steady_clock::now();
                        }
            }
            send_chunks();
            pollfd fd { ConnectionNumber(display_), POLLIN, 0 };
            poll(&fd, 1, holding_ || pacing_ ? 5 : 20);
        }
    }

    void answer(XSelectionRequestEvent const& request) {
        Atom const property = request.property != None ? request.property : request.target;
        Atom const targets = XInternAtom(display_, "TARGETS", False);
        Atom const timestamp = XInternAtom(display_, "TIMESTAMP", False);
        bool answered = true;
        if (request.target == targets) {
            std::vector<long> atoms { long(targets), long(timestamp) };
            for (auto const& target : targets_) atoms.push_back(long(XInternAtom(display_, target.name.c_str(), False)));
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char const*>(atoms.data()), int(atoms.size()));
        } else if (request.target == timestamp) {
            long const time = 0;
            XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char const*>(&time), 1);
        } else {
            auto const offered = std::find_if(targets_.begin(), targets_.end(), [&](OfferedTarget const& t) {
                return XInternAtom(display_, t.name.c_str(), False) == request.target;
            });
            if (offered == targets_.end()) {
                answered = false;
            } else if (offered->silent) {
                unanswered_requestor_ = request.requestor;
                return;
            } else if (offered->bytes.size() <= chunk_size_ && end_ == IncrEnd::AfterTheBytes) {
                XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                                offered->bytes.data(), int(offered->bytes.size()));
                sent_ += offered->bytes.size();
            } else {
                XSelectInput(display_, request.requestor, PropertyChangeMask);
                long const size = long(offered->bytes.size());
                XChangeProperty(display_, request.requestor, property, XInternAtom(display_, "INCR", False), 32,
                                PropModeReplace, reinterpret_cast<unsigned char const*>(&size), 1);
                transfers_.push_back({ request.requestor, property, request.target, &offered->bytes, 0, false, {} });
                incr_requestor_ = request.requestor;
            }
        }
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = answered ? property : None;
        reply.xselection.time = request.time;
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    // One chunk for every transfer whose requestor took the last one.
    void send_chunks() {
        holding_ = false;
        pacing_ = false;
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (!it->asked) {
                ++it;
                continue;
            }
            if (std::chrono::steady_clock::now() - it->asked_at < chunk_gap_) {
                pacing_ = true;
                ++it;
                continue;
            }
            if (sent_ >= hold_after_) {
                holding_ = true;
                ++it;
                continue;
            }
            auto const& bytes = *it->bytes;
            if (end_ == IncrEnd::Never && it->offset == bytes.size()) it->offset = 0;
            size_t const count = std::min(chunk_size_, bytes.size() - it->offset);
            XChangeProperty(display_, it->requestor, it->property, it->type, 8, PropModeReplace,
                            bytes.data() + it->offset, int(count));
            XFlush(display_);
            it->offset += count;
            it->asked = false;
            sent_ += count;
            if (count == 0) it = transfers_.erase(it);
            else ++it;
        }
    }

    std::vector<OfferedTarget> targets_;
    size_t chunk_size_;
    IncrEnd end_;
    std::atomic<uint64_t> hold_after_;
    std::chrono::milliseconds chunk_gap_;
    bool pacing_ = false;  // a chunk waits for its gap; the serving thread's own
    Display* display_;
    Window window_ = None;
    Atom clipboard_ = None;
    XErrorHandler previous_handler_ = nullptr;
    bool owned_ = false;
    std::vector<Transfer> transfers_;
    std::atomic<uint64_t> sent_ { 0 };
    std::atomic<bool> holding_ { false };
    std::atomic<Window> incr_requestor_ { None };
    std::atomic<Window> unanswered_requestor_ { None };
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

}  // namespace test
