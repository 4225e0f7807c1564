// The receiving side of XDND (version 5): a window of ours that other
// programs' drags talk to. The toplevel is marked XdndAware and points its
// XdndProxy at a window on this object's own connection, so drag messages
// reach this object and never the toolkit. Each drag's data is read from
// XdndSelection on a second connection, so that waiting for it cannot eat
// drag messages.
#pragma once

#include "platform/drop_handlers.h"

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace hobrel::x11 {

class DropTarget {
public:
    // `display` and `reader` are connections only this object's thread uses;
    // `toplevel` is the window drags are aimed at (it may belong to another
    // connection).
    DropTarget(Display* display, Display* reader, Window toplevel, DropHandlers handlers);
    ~DropTarget();
    DropTarget(DropTarget const&) = delete;
    DropTarget& operator=(DropTarget const&) = delete;

    Window proxy() const { return proxy_; }
    // One event of `display`; true when it belonged to a drag.
    bool handle_event(XEvent const& event);

    // How long one read of the drag's data may take.
    void set_read_timeouts(std::chrono::milliseconds hover, std::chrono::milliseconds drop) {
        hover_timeout_ = hover;
        drop_timeout_ = drop;
    }

private:
    struct Drag {
        Window source = None;
        std::vector<std::string> offered;
        bool hover_read = false;
        bool accepted = false;
    };
    void on_enter(XClientMessageEvent const& message);
    void on_position(XClientMessageEvent const& message);
    void on_leave(XClientMessageEvent const& message);
    void on_drop(XClientMessageEvent const& message);
    std::vector<DropFormat> read_formats(Time time, std::chrono::milliseconds timeout);
    void send_to_source(Window source, Atom type, long l1, long l2, long l3, long l4);

    Display* display_;
    Display* reader_;
    Window toplevel_;
    Window proxy_;
    Window reader_window_;
    DropHandlers handlers_;
    Drag drag_;
    std::chrono::milliseconds hover_timeout_ { 250 };
    std::chrono::milliseconds drop_timeout_ { 2000 };
    Atom aware_, proxy_atom_, enter_, position_, status_, leave_, drop_, finished_, type_list_, action_copy_;
};

}  // namespace hobrel::x11
