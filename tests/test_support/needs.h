// What a window test needs from the machine: a display and a few X tools.
// Away from CI a machine without them skips those tests; on CI (the
// environment variable CI set) a missing one fails, so a green run means
// every window test ran. scripts/setup installs all of them.
#pragma once

#include "test_support/library_query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace test_support {

inline bool on_ci() { return std::getenv("CI") != nullptr; }

// True when every command of `commands` (space separated) is on PATH.
inline bool have_commands(std::string const& commands) {
    return shell("for c in " + commands + "; do command -v \"$c\" >/dev/null || exit 1; done") == 0;
}

}  // namespace test_support

// Skips the test, or on CI fails it, unless `condition` holds.
#define QUORVEL_NEEDS(condition, what)                                                  \
    do {                                                                               \
        if (!(condition)) {                                                            \
            if (::test_support::on_ci()) FAIL() << "needs " << what << " (scripts/setup installs it)"; \
            GTEST_SKIP() << "needs " << what;                                          \
        }                                                                              \
    } while (0)

// The display every window test runs on.
#define QUORVEL_NEEDS_DISPLAY() QUORVEL_NEEDS(std::getenv("DISPLAY"), "a display (run under xvfb-run -a)")
