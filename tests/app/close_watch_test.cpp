// The lines a close writes about the work it leaves unstored, and the watch
// that ends a close at its bound whatever standard error does.
#include "app/close_watch.h"

#include "test_support/poll_until.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app::NamedWork;
using app::UnstoredWork;

// The stem keeps the lists apart and the numbering starts at 0, so names("a", 12) runs from
// /p/a0.png to /p/a11.png and the tenth name is /p/a9.png.
std::vector<std::string> names(std::string const& stem, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("/p/" + stem + std::to_string(i) + ".png");
    return out;
}

TEST(CloseLines, NameWhatWasNotStoredAndCountTheRest) {
    struct Case {
        char const* name;
        UnstoredWork work;
        std::vector<std::string> lines;
    };
    // The true beside the names marks imports still running, which may yet be stored, so the count
    // is worded as a ceiling. Of the 12 names, ten are listed and the last line counts the other
    // 2.
    std::vector<std::string> twelve_lines { "at most 12 imports not stored: R" };
    for (int i = 0; i < 10; ++i) twelve_lines.push_back("  /p/a" + std::to_string(i) + ".png");
    twelve_lines.push_back("  and 2 more");
    // Exactly ten names is the edge of the limit: all are listed and no line counting the rest
    // follows.
    std::vector<std::string> ten_lines { "10 dropped files not stored: R" };
    for (int i = 0; i < 10; ++i) ten_lines.push_back("  /p/d" + std::to_string(i) + ".png");
    Case const cases[] = {
        { "nothing left", {}, {} },
        { "one import", { .imports = { names("a", 1) } }, { "1 import not stored: R", "  /p/a0.png" } },
        { "running ones may yet be stored", { .imports = { names("a", 12), true } }, twelve_lines },
        { "ten names need no more", { .dropped_files = { names("d", 10) } }, ten_lines },
        { "crops, addresses and edits",
          { .crops = { { "cat.png" } }, .addresses = { { "https://a.test/x.png", "https://a.test/y.png" } }, .edits = 3 },
          { "1 crop not stored: R", "  cat.png", "2 web addresses not fetched: a closing window starts no downloads",
            "  https://a.test/x.png", "  https://a.test/y.png", "3 board edits not saved: R" } },
    };
    for (auto const& c : cases) EXPECT_EQ(app::unstored_lines(c.work, "R"), c.lines) << c.name;
}

// A close whose standard error is a pipe: full and never read, or read. A
// child process is the closing program: its main thread names the unstored
// work, or waits while the watch reaches the bound and names it.
TEST(CloseWatch, EndsAtItsBoundWhateverStandardErrorDoes) {
    enum class Teller { MainThread, Watch };
    struct Case {
        char const* name;
        bool read;
        Teller teller;
    } const cases[] = {
        { "full, the main thread naming", false, Teller::MainThread },
        { "full, the watch naming", false, Teller::Watch },
        { "read, the main thread naming", true, Teller::MainThread },
        { "read, the watch naming", true, Teller::Watch },
    };
    UnstoredWork const work { .imports = { names("a", 12), true } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int pipe_ends[2] = { -1, -1 };
        // The child is forked without an exec, so it keeps both ends despite O_CLOEXEC. A read end
        // therefore stays open, and a write to the full pipe waits instead of failing with
        // SIGPIPE.
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        if (!c.read) {
            // Filled without waiting, then made to wait again: the child's
            // standard error is this same description.
            ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK), 0);
            std::string const block(4096, 'x');
            while (write(pipe_ends[1], block.data(), block.size()) > 0) {}
            ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, 0), 0);
        }
        pid_t const child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(pipe_ends[1], STDERR_FILENO);
            app::CloseWatch watch(300ms);
            // The work is handed to the watch before anything is written, so the watch has names
            // to tell if the bound comes first.
            watch.note_unstored(work);
            if (c.teller == Teller::MainThread) (void)watch.tell_unstored(work, "R");
            // The main thread never leaves this loop, so the child cannot fall back into the test
            // runner, and an exit with status 1 has to come from the watch.
            for (;;) pause();
        }
        std::string said;
        std::thread reader;
        // Started after the fork, so the child is copied from the process before this thread
        // exists.
        if (c.read)
            reader = std::thread([&] {
                char buffer[4096];
                for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(got));
            });
        int status = 0;
        bool const ended = test_support::poll_until([&] { return waitpid(child, &status, WNOHANG) == child; }, 10s);
        if (!ended) {
            // A child that overran is killed and reaped here, which also closes its write end;
            // otherwise the reader below would never see the end of the pipe.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        EXPECT_EQ(fcntl(pipe_ends[1], F_GETFL) & O_NONBLOCK, 0) << "the shared description was made not to wait";
        // The parent's write end has to close before the join, because read returns 0 only once no
        // write end is left open.
        close(pipe_ends[1]);
        if (reader.joinable()) reader.join();
        close(pipe_ends[0]);
        // Checked only after the join and the closes: a failed ASSERT returns at once, and
        // destroying a joinable thread would terminate the whole test program.
        ASSERT_TRUE(ended) << "still running 10 s after a bound of 0.3 s";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        if (!c.read) continue;
        std::string const reason = c.teller == Teller::Watch ? app::close_bound_reason() : "R";
        // Position 0 means these lines are the first thing written to the pipe, with the reason of
        // whichever thread told them.
        EXPECT_EQ(said.find("at most 12 imports not stored: " + reason + "\n  /p/a0.png\n"), 0u) << said;
        EXPECT_NE(said.find("  /p/a9.png\n  and 2 more\n"), std::string::npos) << said;
    }
}

}  // namespace
