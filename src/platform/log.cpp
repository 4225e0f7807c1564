/*
 * Keeps the process's one log sink under a mutex, shared by the functions that replace it, test
 * for it and send it lines.
 */
#include "platform/log.h"

#include <mutex>

namespace hobrel {
namespace {

std::mutex sink_mutex;
LogSink sink;

}  // namespace

void set_log_sink(LogSink new_sink) {
    std::lock_guard lock(sink_mutex);
    sink = std::move(new_sink);
}

bool log_enabled() {
    std::lock_guard lock(sink_mutex);
    return static_cast<bool>(sink);
}

void write_log(LogLevel level, std::string_view target, std::string_view text) {
    LogSink copy;
    {
        std::lock_guard lock(sink_mutex);
        copy = sink;
    }
    // The lock is released by now, so a sink that itself logs or replaces the sink does not
    // deadlock.
    if (copy) copy(level, target, text);
}

}  // namespace hobrel
