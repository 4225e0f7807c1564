#include "app/close_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Standard error to be written without waiting, as a descriptor of the
// watch's own: a pipe or a terminal is opened again through /proc with
// O_NONBLOCK. Setting that flag on descriptor 2 itself would change the open
// file description it shares with the shell and whatever else writes there,
// which would then see EAGAIN; a description of our own leaves theirs as it
// was. A socket is sent to with MSG_DONTWAIT instead, and a regular file
// never waits for a reader, so descriptor 2 serves as it is. -1 when none
// could be made.
int open_standard_error_without_waiting(bool& socket) {
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0) return -1;
    socket = S_ISSOCK(status.st_mode);
    if (socket || S_ISREG(status.st_mode)) return STDERR_FILENO;
    if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) return -1;
    return ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// A reader of standard error that went away makes a write fail with EPIPE,
// not end the process by SIGPIPE, for the calling thread while it stands.
class NoBrokenPipeSignal {
public:
    NoBrokenPipeSignal() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigpending(&pending_before_);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &earlier_);
    }
    ~NoBrokenPipeSignal() {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&pending_before_, SIGPIPE)) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            timespec const now {};
            while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &earlier_, nullptr);
    }
    NoBrokenPipeSignal(NoBrokenPipeSignal const&) = delete;
    NoBrokenPipeSignal& operator=(NoBrokenPipeSignal const&) = delete;

private:
    sigset_t earlier_ {};
    sigset_t pending_before_ {};
};

std::string signal_reason(int number) {
    return fmt::format("the close was ended by {}", number == SIGINT ? "SIGINT" : "SIGTERM");
}

}  // namespace

std::vector<std::string> unstored_lines(UnstoredWork const& work, std::string_view reason) {
    std::vector<std::string> lines;
    auto add = [&](NamedWork const& kind, std::string_view one, std::string_view many, std::string_view not_done,
                   std::string_view why) {
        std::size_t const count = kind.names.size();
        if (count == 0) return;
        lines.push_back(fmt::format("{}{} {} {}: {}", kind.at_most ? "at most " : "", count, count == 1 ? one : many,
                                    not_done, why));
        std::size_t const shown = std::min(count, UNSTORED_NAMES_SHOWN);
        for (std::size_t i = 0; i < shown; ++i) lines.push_back(fmt::format("  {}", kind.names[i]));
        if (count > shown) lines.push_back(fmt::format("  and {} more", count - shown));
    };
    add(work.imports, "import", "imports", "not stored", reason);
    add(work.crops, "crop", "crops", "not stored", reason);
    add(work.dropped_files, "dropped file", "dropped files", "not stored", reason);
    add(work.addresses, "web address", "web addresses", "not fetched", "a closing window starts no downloads");
    if (work.edits > 0)
        lines.push_back(fmt::format("{} {} not saved: {}", work.edits, work.edits == 1 ? "board edit" : "board edits",
                                    reason));
    return lines;
}

std::string close_bound_reason() {
    return fmt::format("the close may take at most {} s", CLOSE_BOUND.count());
}

CloseWatch::CloseWatch(std::chrono::milliseconds bound) : deadline_(std::chrono::steady_clock::now() + bound) {
    error_out_ = open_standard_error_without_waiting(error_out_is_socket_);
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
    if (error_out_ > STDERR_FILENO) ::close(error_out_);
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
    noted_.store(std::make_shared<UnstoredWork const>(std::move(work)));
}

bool CloseWatch::take_the_naming() { return !named_.exchange(true); }

void CloseWatch::write_until(std::string_view text, std::chrono::steady_clock::time_point until) const {
    NoBrokenPipeSignal const no_signal;
    int const fd = error_out_ >= 0 ? error_out_ : STDERR_FILENO;
    while (!text.empty()) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (error_out_ < 0) {
            // Descriptor 2 may block: written only a pipe's atomic share at
            // a time, when poll says it fits, and never by the watch itself.
            pollfd out { fd, POLLOUT, 0 };
            if (left.count() <= 0 || ::poll(&out, 1, int(left.count())) <= 0 || !(out.revents & POLLOUT)) return;
        }
        std::size_t const size = error_out_ >= 0 ? text.size() : std::min<std::size_t>(text.size(), PIPE_BUF);
        ssize_t const wrote = error_out_is_socket_ ? ::send(fd, text.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                                   : ::write(fd, text.data(), size);
        if (wrote > 0) {
            text.remove_prefix(std::size_t(wrote));
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left.count() > 0) {
            pollfd out { fd, POLLOUT, 0 };
            ::poll(&out, 1, int(left.count()));
            continue;
        }
        return;
    }
}

void CloseWatch::end_now(std::string_view reason) {
    // Whoever came first is already ending the process.
    if (ended_.exchange(true))
        for (;;) ::pause();
    if (take_the_naming()) {
        std::string text;
        if (auto const work = noted_.load())
            for (auto const& line : unstored_lines(*work, reason)) text += line + "\n";
        // Straight to the descriptor, without waiting: another thread may
        // hold the stream's lock, or be stuck writing to a full pipe.
        write_until(text, std::chrono::steady_clock::now());
    }
    std::_Exit(1);
}

bool CloseWatch::tell_unstored(UnstoredWork const& work, std::string_view reason) {
    // The watch is ending the process and naming what it noted.
    if (!take_the_naming())
        for (;;) ::pause();
    auto const lines = unstored_lines(work, reason);
    std::string text;
    for (auto const& line : lines) text += line + "\n";
    write_until(text, deadline_);
    return !lines.empty();
}

}  // namespace app
