// Runs a piece of work in a child process whose address space may grow by
// no more than a given number of bytes beyond what it holds when the work
// starts. Work that asks for more sees its allocations fail (as a machine
// out of memory would show it) instead of taking the memory, so a test can
// show that a decode stays within its limit without the machine paying for
// the fault when it does not.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <unistd.h>

#include "test_support/child_process.h"
#include "test_support/sanitizer.h"

#include <gtest/gtest.h>

namespace test_support {

// AddressSanitizer and ThreadSanitizer reserve terabytes of shadow address
// space when a process starts, so a ceiling on its address space leaves them
// no room: a test that needs one cannot run under them.
inline constexpr bool ADDRESS_SPACE_CEILINGS_WORK = !UNDER_A_SANITIZER;

// Under AddressSanitizer freed memory waits in a quarantine, and under
// ThreadSanitizer every byte touched has shadow bytes: a process's resident
// memory then measures the sanitizer more than the process.
inline constexpr bool RESIDENT_MEMORY_MEASURES_THE_PROCESS = ADDRESS_SPACE_CEILINGS_WORK;

// The address space of process `pid` (this process when absent) in bytes,
// from /proc.
inline std::optional<uint64_t> address_space_bytes(std::optional<pid_t> pid = std::nullopt) {
    std::string const path = pid ? "/proc/" + std::to_string(*pid) + "/statm" : std::string("/proc/self/statm");
    std::FILE* statm = std::fopen(path.c_str(), "r");
    if (!statm) return std::nullopt;
    unsigned long long pages = 0;
    bool const read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    if (!read) return std::nullopt;
    return uint64_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE));
}

// A field of the /proc status of process `pid` (this process when absent)
// in bytes: "VmRSS" (resident now) or "VmHWM" (the most it has been resident).
inline std::optional<uint64_t> status_bytes(char const* field, std::optional<pid_t> pid = std::nullopt) {
    std::string const path = pid ? "/proc/" + std::to_string(*pid) + "/status" : std::string("/proc/self/status");
    std::FILE* status = std::fopen(path.c_str(), "r");
    if (!status) return std::nullopt;
    std::optional<uint64_t> found;
    std::string const prefix = std::string(field) + ":";
    char line[256];
    while (!found && std::fgets(line, sizeof line, status)) {
        unsigned long long kib = 0;
        if (std::string_view(line).starts_with(prefix) && std::sscanf(line + prefix.size(), "%llu", &kib) == 1)
            found = uint64_t(kib) * 1024;
    }
    std::fclose(status);
    return found;
}
inline std::optional<uint64_t> resident_bytes(std::optional<pid_t> pid = std::nullopt) {
    return status_bytes("VmRSS", pid);
}
inline std::optional<uint64_t> peak_resident_bytes(std::optional<pid_t> pid = std::nullopt) {
    return status_bytes("VmHWM", pid);
}

// The text `work` returned in the child, or absent when the child could not
// be run or did not finish within `seconds` (a crash included).
inline std::optional<std::string> run_within_memory(uint64_t extra_bytes, std::function<std::string()> const& work,
                                                    unsigned seconds = 120) {
    return run_in_child(
        [&] {
            auto const base = address_space_bytes();
            if (!base) ::_exit(2);
            rlimit const ceiling { *base + extra_bytes, *base + extra_bytes };
            if (::setrlimit(RLIMIT_AS, &ceiling) != 0) ::_exit(3);
            return work();
        },
        seconds);
}

}  // namespace test_support

// Skips a test that runs work under an address-space ceiling in a sanitizer
// build, saying why.
#define QUORVEL_NEEDS_ADDRESS_SPACE_CEILING()                                                        \
    do {                                                                                            \
        if (!::test_support::ADDRESS_SPACE_CEILINGS_WORK)                                           \
            GTEST_SKIP() << "a sanitizer's shadow memory leaves no room for an address-space ceiling"; \
    } while (0)
