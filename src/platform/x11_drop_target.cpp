/*
 * Answers drags from other X11 programs over a window and hands their data to the callbacks in
 * `handlers_`. The constructor publishes the properties that steer drag messages to `proxy_`, and
 * `handle_event` sorts those messages into enter, position, leave and drop. Enter fills `drag_`,
 * which later messages are checked against, and leave or drop resets it. Position and drop fetch
 * the data through `read_formats`, which blocks the calling thread up to a timeout, and then reply
 * to the source.
 */
#include "platform/x11_drop_target.h"

#include "platform/x11_selection.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace hobrel::x11 {
namespace {

constexpr long XDND_VERSION = 5;

// The formats whose data we read, as Linux programs name them. Only the
// first plain text offered is read: they all hold the same words.
constexpr std::array<std::string_view, 3> RICH_TYPES { "text/uri-list", "text/x-moz-url", "text/html" };
constexpr std::array<std::string_view, 4> PLAIN_TYPES { "UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                                                        "STRING" };

Atom atom(Display* display, char const* name) { return XInternAtom(display, name, False); }

// `None` is caught first because asking the server to name it raises an X error. Xlib allocates
// the name, so it is copied before being freed.
std::string atom_name(Display* display, Atom value) {
    if (value == None) return {};
    char* name = XGetAtomName(display, value);
    if (!name) return {};
    std::string text(name);
    XFree(name);
    return text;
}

bool offers(std::vector<std::string> const& offered, std::string_view type) {
    return std::find(offered.begin(), offered.end(), type) != offered.end();
}

}  // namespace

DropTarget::DropTarget(Display* display, Display* reader, Window toplevel, DropHandlers handlers)
    : display_(display),
      reader_(reader),
      toplevel_(toplevel),
      proxy_(create_helper_window(display)),
      reader_window_(create_helper_window(reader)),
      handlers_(std::move(handlers)),
      aware_(atom(display, "XdndAware")),
      proxy_atom_(atom(display, "XdndProxy")),
      enter_(atom(display, "XdndEnter")),
      position_(atom(display, "XdndPosition")),
      status_(atom(display, "XdndStatus")),
      leave_(atom(display, "XdndLeave")),
      drop_(atom(display, "XdndDrop")),
      finished_(atom(display, "XdndFinished")),
      type_list_(atom(display, "XdndTypeList")),
      action_copy_(atom(display, "XdndActionCopy")) {
    // Xlib takes format 32 property data as an array of `long`, even where `long` has 64 bits, so
    // both values are held in `long` variables before their addresses are passed.
    long const version = XDND_VERSION;
    long const proxy = static_cast<long>(proxy_);
    // Sources look for XdndAware on the toplevel, then send to its proxy,
    // which must name itself.
    XChangeProperty(display_, toplevel_, aware_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(&version), 1);
    XChangeProperty(display_, toplevel_, proxy_atom_, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(&proxy), 1);
    XChangeProperty(display_, proxy_, aware_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(&version), 1);
    XChangeProperty(display_, proxy_, proxy_atom_, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(&proxy), 1);
    XFlush(display_);
}

DropTarget::~DropTarget() {
    // The properties go before the window they name, so a source looking at the toplevel is not
    // sent to a destroyed proxy. The toplevel itself and both connections are left open.
    XDeleteProperty(display_, toplevel_, proxy_atom_);
    XDeleteProperty(display_, toplevel_, aware_);
    XDestroyWindow(display_, proxy_);
    XDestroyWindow(reader_, reader_window_);
    XFlush(display_);
    XFlush(reader_);
}

// A drag message counts as handled even when its source does not match the current drag; other
// client messages return false.
bool DropTarget::handle_event(XEvent const& event) {
    if (event.type != ClientMessage) return false;
    XClientMessageEvent const& message = event.xclient;
    if (message.message_type == enter_) on_enter(message);
    else if (message.message_type == position_) on_position(message);
    else if (message.message_type == leave_) on_leave(message);
    else if (message.message_type == drop_) on_drop(message);
    else return false;
    return true;
}

void DropTarget::on_enter(XClientMessageEvent const& message) {
    // Starting from a fresh `Drag` drops whatever remains of an earlier drag that ended without a
    // leave or drop.
    drag_ = Drag {};
    drag_.source = static_cast<Window>(message.data.l[0]);
    // The top byte of `l[1]` is the source's protocol version and bit 0 says that the types are in
    // a property. For 0x05000001 the shift gives 5, which is accepted, and the list is read from
    // the source window.
    if ((message.data.l[1] >> 24) > XDND_VERSION) {
        drag_.source = None;   // a newer protocol we do not speak
        return;
    }
    if (message.data.l[1] & 1) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, drag_.source, type_list_, 0, 1024, False, XA_ATOM, &type, &format, &items,
                               &after, &data) == Success && data) {
            // Format 32 items arrive as `long` values, hence the cast before indexing.
            if (format == 32)
                for (unsigned long i = 0; i < items; ++i)
                    drag_.offered.push_back(atom_name(display_, reinterpret_cast<long const*>(data)[i]));
            XFree(data);
        }
    } else {
        // Without the list, the message itself carries up to three types, and unused slots are
        // `None`.
        for (int i = 2; i <= 4; ++i)
            if (message.data.l[i] != None) drag_.offered.push_back(atom_name(display_, message.data.l[i]));
    }
}

void DropTarget::on_position(XClientMessageEvent const& message) {
    Window const source = static_cast<Window>(message.data.l[0]);
    // After a refused enter `drag_.source` is `None`, so this also turns down every position of
    // that drag.
    if (source != drag_.source || source == None) {
        send_to_source(source, status_, 0, 0, 0, None);
        return;
    }
    // The data is read once a drag, at its first position over the window.
    if (!drag_.hover_read) {
        drag_.hover_read = true;
        auto const formats = read_formats(static_cast<Time>(message.data.l[3]), hover_timeout_);
        // The verdict is kept in `drag_`, so later positions are answered without another blocking
        // read. A missing handler means refusal.
        drag_.accepted = handlers_.hover && handlers_.hover(formats, drag_.offered);
    }
    // Bit 1 asks for a position message at every move.
    send_to_source(source, status_, drag_.accepted ? 3 : 2, 0, 0, drag_.accepted ? long(action_copy_) : long(None));
}

void DropTarget::on_leave(XClientMessageEvent const& message) {
    if (static_cast<Window>(message.data.l[0]) != drag_.source) return;
    if (handlers_.leave) handlers_.leave();
    drag_ = Drag {};
}

void DropTarget::on_drop(XClientMessageEvent const& message) {
    Window const source = static_cast<Window>(message.data.l[0]);
    bool taken = false;
    if (source == drag_.source && source != None) {
        // The data is read again with the drop's own timestamp and timeout; nothing is kept from
        // the hover read.
        auto const formats = read_formats(static_cast<Time>(message.data.l[2]), drop_timeout_);
        taken = handlers_.drop && handlers_.drop(formats);
    }
    if (!taken && handlers_.leave) handlers_.leave();
    // The source waits for this answer, whatever became of the drop.
    send_to_source(source, finished_, taken ? 1 : 0, taken ? long(action_copy_) : long(None), 0, 0);
    drag_ = Drag {};
}

// Reads the offered formats one after another, rich types first, then one plain type. A format
// that fails to arrive is left out, so the result may be partial or empty.
std::vector<DropFormat> DropTarget::read_formats(Time time, std::chrono::milliseconds timeout) {
    std::vector<std::string_view> wanted;
    for (auto type : RICH_TYPES)
        if (offers(drag_.offered, type)) wanted.push_back(type);
    // The array order is the preference. If a source offers text/plain, UTF8_STRING and text/html,
    // then text/html and UTF8_STRING are read.
    for (auto type : PLAIN_TYPES)
        if (offers(drag_.offered, type)) {
            wanted.push_back(type);
            break;
        }
    SelectionQuery const query { "XdndSelection", time, &DRAG_TEXTS };
    // One deadline covers all formats. With a 250 ms timeout, if the first read takes 200 ms, the
    // next gets at most 50 ms.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<DropFormat> formats;
    for (auto type : wanted) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto bytes = read_selection(reader_, reader_window_, std::string(type), left, {}, query);
        if (bytes) formats.push_back({ std::string(type), std::vector<uint8_t>(bytes->begin(), bytes->end()) });
    }
    return formats;
}

// Serves both status and finished replies, whose remaining four values differ in meaning.
void DropTarget::send_to_source(Window source, Atom type, long l1, long l2, long l3, long l4) {
    if (source == None) return;
    XEvent reply {};
    reply.xclient.type = ClientMessage;
    reply.xclient.display = display_;
    reply.xclient.window = source;
    reply.xclient.message_type = type;
    reply.xclient.format = 32;
    // Replies name the toplevel, not the proxy, because that is the window the source believes it
    // is dragging over.
    reply.xclient.data.l[0] = static_cast<long>(toplevel_);
    reply.xclient.data.l[1] = l1;
    reply.xclient.data.l[2] = l2;
    reply.xclient.data.l[3] = l3;
    reply.xclient.data.l[4] = l4;
    XSendEvent(display_, source, False, NoEventMask, &reply);
    XFlush(display_);
}

}  // namespace hobrel::x11
