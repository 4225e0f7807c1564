#include "app/close_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace app {

namespace {

// The watch's wake-up pipe, for the signal handler; -1 while none watches.
std::atomic<int> signal_pipe { -1 };
struct sigaction earlier_term {}, earlier_int {};

// Only what is safe in a signal handler: the signal's number down the pipe.
extern "C" void on_close_signal(int number) {
    int const saved = errno;
    if (int const fd = signal_pipe.load(); fd >= 0) {
        unsigned char const byte = static_cast<unsigned char>(number);
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

constexpr unsigned char STOP_WATCHING = 0;

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t const wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        text.remove_prefix(std::size_t(wrote));
    }
}

std::string signal_reason(int number) {
    return fmt::format("the close was ended by {}", number == SIGINT ? "SIGINT" : "SIGTERM");
}

}  // namespace

std::vector<std::string> unstored_lines(UnstoredWork const& work, std::string_view reason) {
    std::vector<std::string> lines;
    auto add = [&](std::size_t count, std::string_view one, std::string_view many, std::string_view verb) {
        if (count > 0) lines.push_back(fmt::format("{} {} not {}: {}", count, count == 1 ? one : many, verb, reason));
    };
    add(work.imports, "import", "imports", "stored");
    add(work.crops, "crop", "crops", "stored");
    add(work.dropped_files, "dropped file", "dropped files", "stored");
    add(work.edits, "board edit", "board edits", "saved");
    return lines;
}

std::string close_bound_reason() {
    return fmt::format("the close may take at most {} s", CLOSE_BOUND.count());
}

CloseWatch::CloseWatch(std::chrono::milliseconds bound) : deadline_(std::chrono::steady_clock::now() + bound) {
    int fds[2] = { -1, -1 };
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without its pipe the watch still bounds the close, by the main
        // thread's own checks; only the signals keep their earlier handling.
        std::fprintf(stderr, "failed to watch the close: %s\n", std::strerror(errno));
        return;
    }
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    signal_pipe = wake_write_;
    struct sigaction action {};
    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &earlier_term);
    sigaction(SIGINT, &action, &earlier_int);
    watcher_ = std::thread([this] { watch(); });
}

CloseWatch::~CloseWatch() {
    if (watcher_.joinable()) {
        unsigned char const byte = STOP_WATCHING;
        (void)!::write(wake_write_, &byte, 1);
        watcher_.join();
    }
    if (wake_write_ >= 0) {
        sigaction(SIGTERM, &earlier_term, nullptr);
        sigaction(SIGINT, &earlier_int, nullptr);
        signal_pipe = -1;
        ::close(wake_write_);
        ::close(wake_read_);
    }
}

void CloseWatch::watch() {
    for (;;) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) end_now(close_bound_reason());
        pollfd wake { wake_read_, POLLIN, 0 };
        int const ready = ::poll(&wake, 1, int(std::min<long long>(left.count(), 60'000)));
        if (ready <= 0) continue;
        unsigned char byte = STOP_WATCHING;
        if (::read(wake_read_, &byte, 1) != 1) continue;
        if (byte == STOP_WATCHING) return;
        end_now(signal_reason(byte));
    }
}

void CloseWatch::note_unstored(UnstoredWork work) {
    imports_ = work.imports;
    crops_ = work.crops;
    dropped_files_ = work.dropped_files;
    edits_ = work.edits;
}

UnstoredWork CloseWatch::noted() const { return { imports_, crops_, dropped_files_, edits_ }; }

bool CloseWatch::take_the_end() { return !ended_.exchange(true); }

void CloseWatch::end_now(std::string_view reason) {
    // Whoever came first is already ending the process.
    if (!take_the_end())
        for (;;) ::pause();
    std::lock_guard lock(telling_);
    std::string text;
    for (auto const& line : unstored_lines(noted(), reason)) text += line + "\n";
    // Straight to the descriptor: the closing thread may hold the stream's lock.
    write_all(STDERR_FILENO, text);
    std::_Exit(1);
}

bool CloseWatch::tell_unstored(UnstoredWork const& work, std::string_view reason) {
    std::lock_guard lock(telling_);
    auto const lines = unstored_lines(work, reason);
    for (auto const& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    note_unstored({});
    return !lines.empty();
}

}  // namespace app
