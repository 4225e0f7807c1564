// How the library's database connections behave.
#pragma once

#include <chrono>

struct StorageOptions {
    // How long an operation waits for another connection's write lock
    // before it is refused with "database is locked".
    std::chrono::milliseconds busy_timeout { 5000 };
};
