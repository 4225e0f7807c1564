// Helpers every measuring mode uses to time its work and print its
// lines. Internal to this folder.
#pragma once

#include "jobs/jobs.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace import {

inline double ms_since(ImportClock::time_point start) { return duration_ms(ImportClock::now() - start); }

inline double mebibytes(uint64_t bytes) { return double(bytes) / 1024.0 / 1024.0; }

// One report line on standard output; a process without one drops it.
inline void print_line(std::string const& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace import
