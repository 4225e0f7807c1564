// A private Xvfb server for one test. The suite runs in parallel on one
// shared display, where the clipboard is a single shared selection; tests
// that copy and paste get a server of their own. Only started when a display
// exists at all (the suite runs under xvfb-run).
#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

class PrivateDisplay {
public:
    PrivateDisplay() {
        if (!std::getenv("DISPLAY")) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The server must never outlive the test, nor hold its output
            // pipes open for the test runner. Without -noreset it restarts
            // whenever its last client leaves, refusing connections meanwhile.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int const null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            close(fds[0]);
            std::string const fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            pid_ = 0;
            close(fds[0]);
            return;
        }
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (poll(&wait, 1, 20000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) return;
        previous_ = std::getenv("DISPLAY");
        setenv("DISPLAY", (":" + number).c_str(), 1);
        ready_ = true;
    }
    ~PrivateDisplay() {
        if (ready_) setenv("DISPLAY", previous_.c_str(), 1);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    PrivateDisplay(PrivateDisplay const&) = delete;
    PrivateDisplay& operator=(PrivateDisplay const&) = delete;

    bool ready() const { return ready_; }

    // Ends the X server now, as a crash of it would.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    bool ready_ = false;
    std::string previous_;
};

}  // namespace test
