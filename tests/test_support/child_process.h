// Runs a piece of work in a forked child and hands its text back, so a test
// can change what the child may do (its rights, its memory) without changing
// the test process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

// The text `work` returned in the child, or absent when the child could not
// be run, ended early (work may `_exit` with a nonzero status when it cannot
// set itself up) or did not finish within `seconds` (a crash included).
inline std::optional<std::string> run_in_child(std::function<std::string()> const& work, unsigned seconds = 120) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::nullopt;
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        ::alarm(seconds);
        std::string const answer = work();
        bool const sent = ::write(pipe_ends[1], answer.data(), answer.size()) == ssize_t(answer.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(pipe_ends[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(got));
    ::close(pipe_ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

}  // namespace test_support
