// A drag source of our own for tests: offers formats on XdndSelection and
// drags them over a window with the XDND messages a file manager or a
// browser sends (version 5), answering the target's data requests.
#pragma once

#include "support/drop_format.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <poll.h>
#include <string>
#include <vector>

namespace test {

// All four flags start false, so an accepted flag that is false means a refusal only when its seen
// flag is true; otherwise the wait timed out. After a drag that leaves instead of dropping, both
// finished flags stay false.
struct DragOutcome {
    bool status_seen = false;      // the target answered a position
    bool status_accepted = false;  // ... accepting the drag
    bool finished_seen = false;    // the target answered the drop
    bool finished_accepted = false;
};

// Everything runs on the caller's thread inside `drag`: it sends a message, then `pump_until`
// waits for the reply and meanwhile hands the target's data requests to `answer`. Outside `drag`
// no request is served. The display is borrowed and must outlive the source.
class XdndSource {
public:
    // `answer` false makes the source ignore every data request.
    XdndSource(Display* display, std::vector<DropFormat> formats, bool answer = true)
        : display_(display), formats_(std::move(formats)), answer_(answer) {
        // Never mapped: it exists to own the selection and to be the address the target replies
        // to.
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    }
    ~XdndSource() {
        // Destroying the owner window also gives up the selection; the flush keeps the request
        // from sitting in Xlib's buffer.
        XDestroyWindow(display_, window_);
        XFlush(display_);
    }
    XdndSource(XdndSource const&) = delete;
    XdndSource& operator=(XdndSource const&) = delete;

    // Enters `target`, moves over it to (x, y) on the screen, stays there
    // for `hover` (answering data requests, as a person's drag lingers
    // before the release), then drops or leaves. Messages go to the window
    // its XdndProxy names, if any.
    DragOutcome drag(Window target, int x, int y, bool drop,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                     std::chrono::milliseconds hover = std::chrono::milliseconds(0)) {
        DragOutcome outcome;
        Window const to = proxy_of(target);
        // Rises with each drag of this source: 1001, then 1002. Ownership, position and drop all
        // carry the same value.
        Time const time = 1000 + ++drags_;
        XSetSelectionOwner(display_, atom("XdndSelection"), window_, time);

        long types[3] = { 0, 0, 0 };
        long more = 0;
        // XdndEnter has room for three types. With five formats, the property lists all five, the
        // message carries the first three, and `more` tells the target to read the property, which
        // must therefore be set first.
        if (formats_.size() > 3) {
            std::vector<long> all;
            for (auto const& format : formats_) all.push_back(long(atom(format.type.c_str())));
            XChangeProperty(display_, window_, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char const*>(all.data()), int(all.size()));
            more = 1;
        }
        for (size_t i = 0; i < formats_.size() && i < 3; ++i) types[i] = long(atom(formats_[i].type.c_str()));
        send(to, target, "XdndEnter", { long(window_), (5L << 24) | more, types[0], types[1], types[2] });
        // The root position is packed into one long: (100, 50) becomes 100 * 65536 + 50 = 6553650.
        // A negative y would overwrite the x half through its sign bits.
        send(to, target, "XdndPosition",
             { long(window_), 0, (long(x) << 16) | long(y), long(time), long(atom("XdndActionCopy")) });
        // One deadline covers both replies, and hovering counts against it: a 5000 ms timeout with
        // a 2000 ms hover leaves at most 3000 ms for XdndFinished.
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        pump_until(deadline, [&](XClientMessageEvent const& message) {
            if (message.message_type != atom("XdndStatus")) return false;
            outcome.status_seen = true;
            outcome.status_accepted = message.data.l[1] & 1;
            return true;
        });
        // Declining every message makes this run its full time; a later XdndStatus is consumed
        // without changing the outcome.
        if (hover.count() > 0) pump_until(std::chrono::steady_clock::now() + hover, [](XClientMessageEvent const&) {
            return false;
        });
        if (!drop) {
            send(to, target, "XdndLeave", { long(window_), 0, 0, 0, 0 });
            XSync(display_, False);
            return outcome;
        }
        // Sent whatever the status reply was, even when none came.
        send(to, target, "XdndDrop", { long(window_), 0, long(time), 0, 0 });
        pump_until(deadline, [&](XClientMessageEvent const& message) {
            if (message.message_type != atom("XdndFinished")) return false;
            outcome.finished_seen = true;
            outcome.finished_accepted = message.data.l[1] & 1;
            return true;
        });
        return outcome;
    }

private:
    Atom atom(char const* name) { return XInternAtom(display_, name, False); }

    // Falls back to `target` itself when the property is missing or is not a single window.
    Window proxy_of(Window target) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        Window proxy = target;
        if (XGetWindowProperty(display_, target, atom("XdndProxy"), 0, 1, False, XA_WINDOW, &type, &format, &items,
                               &after, &data) == Success && data) {
            if (items == 1) proxy = Window(*reinterpret_cast<long const*>(data));
            XFree(data);
        }
        return proxy;
    }

    // `to` receives the event, while the window field still names the real target, so a proxy
    // knows whom it is for.
    void send(Window to, Window target, char const* type, std::array<long, 5> data) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[size_t(i)];
        XSendEvent(display_, to, False, NoEventMask, &event);
        XFlush(display_);
    }

    // Serves data requests until `done` takes a message or time runs out.
    template <class Done>
    void pump_until(std::chrono::steady_clock::time_point deadline, Done done) {
        while (std::chrono::steady_clock::now() < deadline) {
            // Drains Xlib's queue before polling, since events already read from the socket would
            // not wake `poll`. Messages that `done` declines are dropped.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) answer(event.xselectionrequest);
                if (event.type == ClientMessage && done(event.xclient)) return;
            }
            pollfd fd { ConnectionNumber(display_), POLLIN, 0 };
            poll(&fd, 1, 10);
        }
    }

    void answer(XSelectionRequestEvent const& request) {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        // Sends no notification at all, unlike a refusal, which arrives with property None.
        if (!answer_) return;
        for (auto const& format : formats_) {
            if (atom(format.type.c_str()) != request.target) continue;
            // The data must be in place before the notification that tells the requestor to read
            // it. It goes in one piece, so it has to fit the server's request limit.
            XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                            format.bytes.data(), int(format.bytes.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    Display* display_;
    std::vector<DropFormat> formats_;
    bool answer_;
    Window window_;
    int drags_ = 0;
};

}  // namespace test
