#include "platform/x11_selection.h"

#include <X11/Xatom.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <poll.h>

namespace hobrel::x11 {
namespace {

constexpr char const* TRANSFER_PROPERTY = "QUORVEL_SELECTION";

Atom atom(Display* display, char const* name) { return XInternAtom(display, name, False); }

// Requestor windows belong to other programs and may vanish at any moment;
// Xlib's default answer to the resulting BadWindow is to end the process.
// Errors raised while the guard lives are dropped.
class IgnoreXErrors {
public:
    explicit IgnoreXErrors(Display* display) : display_(display), previous_(XSetErrorHandler(&ignore)) {}
    ~IgnoreXErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoreXErrors(IgnoreXErrors const&) = delete;
    IgnoreXErrors& operator=(IgnoreXErrors const&) = delete;

private:
    static int ignore(Display*, XErrorEvent*) { return 0; }
    Display* display_;
    XErrorHandler previous_;
};

void notify(Display* display, XSelectionRequestEvent const& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// Servers cap one request; XChangeProperty data beyond it must go by INCR.
size_t default_chunk_size(Display* display) {
    long const words = XExtendedMaxRequestSize(display) > 0 ? XExtendedMaxRequestSize(display) : XMaxRequestSize(display);
    size_t const bytes = static_cast<size_t>(words) * 4;
    return std::clamp<size_t>(bytes / 4, 4096, 256 * 1024);
}

// Waits for an event matching `predicate` on `window`, reading the
// connection until the deadline or until `stop` is requested.
template <class Predicate>
bool wait_for_event(Display* display, XEvent& out, std::chrono::steady_clock::time_point deadline,
                    WaitPump const& pump, std::stop_token const& stop, Predicate predicate) {
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &out);
            if (predicate(out)) return true;
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stop.stop_requested()) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // A read that can be stopped looks at its token at least this often.
        long long const slice = pump ? 2 : stop.stop_possible() ? 20 : 100;
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), slice)));
        if (pump) pump();
    }
}

struct Property {
    Atom type = None;
    int format = 0;
    support::GrowingBytes bytes;  // format 8: the bytes; format 32: longs
    unsigned long items = 0;
};

// The value of a property as Xlib hands it over, freed with it.
struct XProperty {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::unique_ptr<unsigned char, decltype(&XFree)> data { nullptr, &XFree };

    std::span<uint8_t const> bytes() const {
        size_t const unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        return { data.get(), data ? items * unit : 0 };
    }
};

XProperty take_property(Display* display, Window window, Atom property) {
    XProperty out;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 0x1fffffff, True, AnyPropertyType, &out.type, &out.format,
                           &out.items, &bytes_after, &data) != Success) {
        return out;
    }
    out.data.reset(data);
    return out;
}

}  // namespace

Window create_helper_window(Display* display) {
    Window const window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    return window;
}

SelectionOwner::SelectionOwner(Display* display, Window helper)
    : display_(display),
      helper_(helper),
      clipboard_(atom(display, "CLIPBOARD")),
      targets_(atom(display, "TARGETS")),
      png_(atom(display, PNG_TARGET)),
      incr_(atom(display, "INCR")),
      timestamp_(atom(display, "TIMESTAMP")),
      chunk_size_(default_chunk_size(display)) {}

bool SelectionOwner::own(std::vector<uint8_t> png) {
    payload_ = std::move(png);
    transfers_.clear();
    XSetSelectionOwner(display_, clipboard_, helper_, CurrentTime);
    XFlush(display_);
    bool const owned = XGetSelectionOwner(display_, clipboard_) == helper_;
    if (!owned) payload_.clear();
    return owned;
}

bool SelectionOwner::owns() const { return !payload_.empty() && XGetSelectionOwner(display_, clipboard_) == helper_; }

bool SelectionOwner::handle_event(XEvent const& event) {
    switch (event.type) {
    case SelectionRequest:
        if (event.xselectionrequest.owner != helper_) return false;
        answer_request(event.xselectionrequest);
        return true;
    case SelectionClear:
        if (event.xselectionclear.window != helper_ || event.xselectionclear.selection != clipboard_) return false;
        // Another program copied something: our image is no longer offered,
        // but transfers already running finish.
        if (transfers_.empty()) payload_.clear();
        return true;
    case PropertyNotify:
        for (auto const& transfer : transfers_) {
            if (transfer.requestor == event.xproperty.window && transfer.property == event.xproperty.atom) {
                continue_transfer(event.xproperty);
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

void SelectionOwner::answer_request(XSelectionRequestEvent const& request) {
    IgnoreXErrors guard(display_);
    // Obsolete requestors leave the property empty and mean the target.
    Atom const property = request.property != None ? request.property : request.target;
    if (request.selection != clipboard_ || payload_.empty()) {
        notify(display_, request, None);
        return;
    }
    if (request.target == targets_) {
        long const offered[] = {static_cast<long>(targets_), static_cast<long>(timestamp_), static_cast<long>(png_)};
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(offered), 3);
        notify(display_, request, property);
        return;
    }
    if (request.target == timestamp_) {
        long const time = static_cast<long>(owned_since_);
        XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(&time), 1);
        notify(display_, request, property);
        return;
    }
    if (request.target != png_) {
        notify(display_, request, None);
        return;
    }
    if (payload_.size() <= chunk_size_) {
        XChangeProperty(display_, request.requestor, property, png_, 8, PropModeReplace, payload_.data(),
                        static_cast<int>(payload_.size()));
        notify(display_, request, property);
        return;
    }
    // INCR: announce the size; each deletion of the property by the requestor
    // asks for the next chunk, and an empty chunk ends the transfer.
    XSelectInput(display_, request.requestor, PropertyChangeMask);
    long const size = static_cast<long>(payload_.size());
    XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(&size), 1);
    transfers_.push_back(IncrTransfer{request.requestor, property, 0});
    notify(display_, request, property);
}

void SelectionOwner::continue_transfer(XPropertyEvent const& event) {
    if (event.state != PropertyDelete) return;
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](IncrTransfer const& t) {
        return t.requestor == event.window && t.property == event.atom;
    });
    if (it == transfers_.end()) return;
    IgnoreXErrors guard(display_);
    size_t const left = payload_.size() - it->offset;
    size_t const count = std::min(left, chunk_size_);
    XChangeProperty(display_, it->requestor, it->property, png_, 8, PropModeReplace, payload_.data() + it->offset,
                    static_cast<int>(count));
    it->offset += count;
    if (count == 0) {
        XSelectInput(display_, it->requestor, NoEventMask);
        transfers_.erase(it);
    }
    XFlush(display_);
}

namespace {

Result<Property> convert(Display* display, Window requestor, Atom target, std::chrono::milliseconds timeout,
                         std::string const& target_name, WaitPump const& pump, SelectionQuery const& query,
                         ReadLimits const& limits) {
    Atom const clipboard = atom(display, query.selection);
    SelectionTexts const& texts = *query.texts;
    Atom const property = atom(display, TRANSFER_PROPERTY);
    Atom const incr = atom(display, "INCR");
    if (XGetSelectionOwner(display, clipboard) == None) return fail(texts.empty);
    auto const too_large = [&] { return fail(fmt::format(fmt::runtime(texts.too_large), limits.max_bytes)); };

    XDeleteProperty(display, requestor, property);
    XConvertSelection(display, clipboard, target, property, requestor, query.time);
    XFlush(display);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    XEvent event{};
    bool const answered = wait_for_event(display, event, deadline, pump, limits.stop, [&](XEvent const& e) {
        return e.type == SelectionNotify && e.xselection.requestor == requestor && e.xselection.selection == clipboard;
    });
    if (!answered) return fail(texts.silent);
    if (event.xselection.property == None) return fail(fmt::format(fmt::runtime(texts.missing), target_name));

    XProperty const first = take_property(display, requestor, property);
    if (first.type != incr) {
        if (first.bytes().size() > limits.max_bytes) return too_large();
        Property whole { first.type, first.format, {}, first.items };
        whole.bytes.append(first.bytes());
        return whole;
    }

    // INCR: our deletion above asked for the first chunk; every new value is
    // read (and deleted, asking for the next) until an empty one arrives.
    Property whole;
    whole.format = 8;
    // The buffer grows with what arrives, never past the limit: reserving
    // the whole limit up front costs its address space on every large
    // paste, which a small machine or an address-space limit refuses. An
    // owner that sends without end is cut off at the limit with one copy
    // of its bytes in memory.
    for (;;) {
        if (limits.deadline == Deadline::EachAnswer) deadline = std::chrono::steady_clock::now() + timeout;
        bool const more = wait_for_event(display, event, deadline, pump, limits.stop, [&](XEvent const& e) {
            return e.type == PropertyNotify && e.xproperty.window == requestor && e.xproperty.atom == property &&
                   e.xproperty.state == PropertyNewValue;
        });
        if (!more) return fail(texts.silent);
        XProperty const chunk = take_property(display, requestor, property);
        if (chunk.items == 0) break;
        if (chunk.bytes().size() > limits.max_bytes - whole.bytes.size()) return too_large();
        whole.type = chunk.type;
        whole.bytes.append(chunk.bytes(), size_t(std::min<uint64_t>(limits.max_bytes, SIZE_MAX)));
        whole.items += chunk.items;
    }
    return whole;
}

}  // namespace

Result<support::GrowingBytes> read_selection(Display* display, Window requestor, std::string const& target,
                                            std::chrono::milliseconds timeout, WaitPump const& pump,
                                            SelectionQuery const& query, ReadLimits const& limits) {
    Property property =
        TRY(convert(display, requestor, atom(display, target.c_str()), timeout, target, pump, query, limits));
    return std::move(property.bytes);
}

Result<std::vector<std::string>> read_targets(Display* display, Window requestor, std::chrono::milliseconds timeout,
                                              WaitPump const& pump, SelectionQuery const& query, std::stop_token stop) {
    // A list of atoms; no owner needs more than this to name its targets.
    ReadLimits const limits { .max_bytes = 1 << 20, .deadline = Deadline::WholeRead, .stop = std::move(stop) };
    Property property =
        TRY(convert(display, requestor, atom(display, "TARGETS"), timeout, "TARGETS", pump, query, limits));
    std::vector<std::string> names;
    if (property.format != 32) return names;
    auto const* atoms = reinterpret_cast<long const*>(property.bytes.data());
    for (unsigned long i = 0; i < property.items; ++i) {
        if (char* name = XGetAtomName(display, static_cast<Atom>(atoms[i]))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

}  // namespace hobrel::x11
