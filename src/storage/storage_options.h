// How the library's database connections behave.
#pragma once

#include <chrono>

struct StorageOptions {
    // How long an operation waits for another connection's write lock
    // before it is refused with "database is locked".
    std::chrono::milliseconds busy_timeout { 5000 };
    // Temporary files younger than this may belong to another running
    // process on the same library; the sweep at open leaves them alone,
    // except originals whose rows are committed, which it finishes at once.
    std::chrono::seconds leftover_min_age { 3600 };
};
