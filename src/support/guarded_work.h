// Work on a thread of ours never ends the program: an allocation that fails
// (a small machine, an address-space limit, strict overcommit) or any other
// exception leaving the work becomes the failure text of the operation the
// thread was doing, and the thread goes on or ends as it would after any
// other failure. Without this, an exception leaving a thread's body calls
// std::terminate.
#pragma once

#include "support/result.h"

#include <string>
#include <type_traits>
#include <utility>

namespace support {

// The text of the exception being handled: "out of memory" for a failed
// allocation, the exception's own text for a standard one. Call only inside
// a catch block.
std::string current_exception_text();

// `work()`, or `on_failure(text)` when an exception leaves it.
template <class Work, class OnFailure>
auto guarded(Work&& work, OnFailure&& on_failure) -> std::invoke_result_t<Work&> {
    try {
        return work();
    } catch (...) {
        return std::forward<OnFailure>(on_failure)(current_exception_text());
    }
}

// `work()`, which answers a Result, or that Result's failure when an
// exception leaves it.
template <class Work>
auto guarded_result(Work&& work) -> std::invoke_result_t<Work&> {
    using Answer = std::invoke_result_t<Work&>;
    return guarded(work, [](std::string text) -> Answer { return std::unexpected(std::move(text)); });
}

}  // namespace support
