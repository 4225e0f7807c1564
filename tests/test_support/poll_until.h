// Waiting for what another thread or process does: a condition is checked
// every few milliseconds until it holds or a deadline passes, so a test
// fails rather than hangs, and never waits longer than it must.
#pragma once

#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr std::chrono::milliseconds POLL_TIMEOUT { 30'000 };

// Whether `done()` held before `timeout` passed.
template <class Predicate>
bool poll_until(Predicate&& done, std::chrono::milliseconds timeout = POLL_TIMEOUT) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// What `take()` (a source that never waits and answers an optional) sends,
// in arrival order, until `count` items came or `timeout` passed.
template <class Take>
auto take_items(Take&& take, std::size_t count, std::chrono::milliseconds timeout = POLL_TIMEOUT) {
    std::vector<typename decltype(take())::value_type> items;
    poll_until(
        [&] {
            while (items.size() < count) {
                auto item = take();
                if (!item) return false;
                items.push_back(std::move(*item));
            }
            return true;
        },
        timeout);
    return items;
}

}  // namespace test_support
