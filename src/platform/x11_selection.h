// The X11 CLIPBOARD selection for images: offering PNG bytes from a helper
// window (TARGETS and image/png, INCR for transfers larger than one
// request), and asking the current owner for a target. Independent of SDL,
// so two plain connections can exchange an image.
#pragma once

#include "support/growing_bytes.h"
#include "support/result.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace hobrel::x11 {

inline constexpr char const* PNG_TARGET = "image/png";

// Answers requests for the CLIPBOARD selection with one PNG payload.
// `helper` is a window of `display` that this object uses as the owner.
class SelectionOwner {
public:
    SelectionOwner(Display* display, Window helper);

    // Takes CLIPBOARD, offering the bytes as image/png; false when the server
    // refused the ownership.
    bool own(std::vector<uint8_t> png);
    // True while the helper window still owns CLIPBOARD.
    bool owns() const;
    std::vector<uint8_t> const& payload() const { return payload_; }
    // One event of the display; true when it was part of our exchange.
    bool handle_event(XEvent const& event);
    // Largest property written in one piece; larger payloads go by INCR.
    void set_chunk_size(size_t bytes) { chunk_size_ = bytes; }
    size_t active_incr_transfers() const { return transfers_.size(); }

private:
    struct IncrTransfer {
        Window requestor;
        Atom property;
        size_t offset;
    };
    void answer_request(XSelectionRequestEvent const& request);
    void continue_transfer(XPropertyEvent const& event);

    Display* display_;
    Window helper_;
    Atom clipboard_, targets_, png_, incr_, timestamp_;
    Time owned_since_ = CurrentTime;
    std::vector<uint8_t> payload_;
    size_t chunk_size_;
    std::vector<IncrTransfer> transfers_;
};

// Called every few milliseconds while a read waits: the owner may be served
// by this very thread on another connection (SDL's), which must keep moving.
using WaitPump = std::function<void()>;

// The error texts of one selection's reads.
struct SelectionTexts {
    char const* empty;      // nobody owns the selection
    char const* missing;    // "{}" is the target asked for
    char const* silent;     // the owner did not answer in time
    char const* too_large;  // "{}" is the most a read may take, in bytes
};
inline constexpr SelectionTexts CLIPBOARD_TEXTS { "the clipboard is empty", "the clipboard holds no {}",
                                                  "clipboard owner did not answer",
                                                  "the clipboard holds more than {} bytes" };
inline constexpr SelectionTexts DRAG_TEXTS { "nothing is being dragged", "the drag offers no {}",
                                             "drag source did not answer", "the drag offers more than {} bytes" };

// Which selection a read asks, with the time the request names (a drag's
// data is asked with the time of its position or drop message).
struct SelectionQuery {
    char const* selection = "CLIPBOARD";
    Time time = CurrentTime;
    SelectionTexts const* texts = &CLIPBOARD_TEXTS;
};

// What the timeout of a read bounds: the whole read, or the wait for each
// answer of the owner (a large INCR transfer from a slow owner then takes as
// long as it keeps sending).
enum class Deadline { WholeRead, EachAnswer };

// How much one read may take besides its timeout. An owner may send INCR
// chunks for ever: `max_bytes` ends such a read, and `stop` ends any read
// early (as "owner did not answer").
struct ReadLimits {
    uint64_t max_bytes = UINT64_MAX;
    Deadline deadline = Deadline::WholeRead;
    std::stop_token stop;
};

// Asks the CLIPBOARD owner (or the query's selection) for `target` on behalf of `requestor` (a window of
// `display` that no one else reads events for) and waits up to `timeout`
// for the answer, INCR included. Errors: "the clipboard is empty",
// "the clipboard holds no {target}", "clipboard owner did not answer",
// "the clipboard holds more than {max_bytes} bytes".
Result<support::GrowingBytes> read_selection(Display* display, Window requestor, std::string const& target,
                                            std::chrono::milliseconds timeout, WaitPump const& pump = {},
                                            SelectionQuery const& query = {}, ReadLimits const& limits = {});
// The targets the CLIPBOARD owner offers, by name.
Result<std::vector<std::string>> read_targets(Display* display, Window requestor, std::chrono::milliseconds timeout,
                                              WaitPump const& pump = {}, SelectionQuery const& query = {},
                                              std::stop_token stop = {});

// An unmapped 1 × 1 window for selection traffic.
Window create_helper_window(Display* display);

}  // namespace hobrel::x11
