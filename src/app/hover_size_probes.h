// Image sizes of the files hovering over the window (and of dropped files
// whose size the hover did not learn in time), read from their headers on a
// thread of their own, so that a drag of hundreds of files or a file on a
// slow mount never holds up a frame. Each path is probed once per hover; a
// result that comes back after its path stopped hovering is dropped.
//
// Everything but the probe runs on the main thread. Probes run one at a
// time; when one has not answered for a while (a dead network mount), the
// next starts beside it on a thread of its own, so one stuck file never
// holds up the others. Probe threads are never joined: a stuck header read
// must not hold up closing the window either, so they share only their own
// state and end at their next look at it.
#pragma once

#include "app/pending_imports.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace app {

// Reads a file's image size; none when it cannot. Runs on the probe thread.
using SizeProbe = std::function<std::optional<ImageSize>(std::filesystem::path const&)>;

// The answer of a finished probe: the size, or none when the header could
// not be read.
using ProbedSize = std::optional<ImageSize>;

class HoverSizeProbes {
public:
    explicit HoverSizeProbes(SizeProbe probe = probe_image_size);
    HoverSizeProbes(HoverSizeProbes&&) noexcept = default;
    HoverSizeProbes& operator=(HoverSizeProbes&& other) noexcept;
    // Never waits for a probe under way.
    ~HoverSizeProbes();

    // Called from the probe thread after each result, to ask for a frame.
    void set_waker(std::function<void()> waker);

    // The probed size of a hovering file; none while it is not known yet,
    // in which case the first ask of this hover queues its probe.
    std::optional<ProbedSize> size_of(std::filesystem::path const& path);
    // Takes up the probes finished since the last call; true when one of
    // them is for a file that still hovers.
    bool take_results();
    // Forgets the files no longer hovering, with their queued probes.
    void keep_only(std::set<std::filesystem::path> const& hovering);
    // Nothing hovers any more: every file is forgotten, but the sizes known
    // so far stay readable through `known_size` until `forget_ended_hover`,
    // for a drop that ends the hover.
    void end_hover();
    void forget_ended_hover();
    // The size known for a file of this hover or of the one that just ended,
    // without queueing anything.
    std::optional<ProbedSize> known_size(std::filesystem::path const& path) const;
    bool empty() const { return entries_.empty(); }

    // The state the probe threads share with this object.
    struct Shared;

private:
    struct Entry {
        uint64_t ticket { 0 };
        std::optional<ProbedSize> size;
    };
    void stop();

    SizeProbe probe_;
    std::shared_ptr<Shared> shared_;
    std::map<std::filesystem::path, Entry> entries_;
    std::map<std::filesystem::path, ProbedSize> ended_;
    uint64_t next_ticket_ { 1 };
};

}  // namespace app
