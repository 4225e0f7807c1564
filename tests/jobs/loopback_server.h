// A small HTTP/1.1 server on 127.0.0.1 for web-address import tests. It
// answers one connection at a time through a handler, can leave out the
// length (the body then ends when the connection closes), and stops by
// itself after a minute even if a test forgets it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace import_test {

// The numeric status is sent as given, while the reason word after it is fixed in answer().
struct HttpAnswer {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length to announce; the body's own size when absent.
    std::optional<uint64_t> announced_length;
    // When false, no Content-Length goes out and announced_length is ignored. An announced length
    // larger than the body makes the client see the connection close too early.
    bool send_length { true };
};

// The handler runs on the server's own thread, so state it shares with the test needs its own
// synchronisation.
class LoopbackServer {
public:
    using Handler = std::function<HttpAnswer(std::string const& target)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener_ < 0) std::abort();
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The zeroed address leaves the port at 0, which asks the system for a free one.
        // getsockname() then reads back the port chosen, so servers running side by side do not
        // collide.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (::listen(listener_, 8) != 0) std::abort();
        // The thread starts last, on a socket that already listens, so a client may connect as
        // soon as the constructor returns. Starting it in the initialiser list would let serve()
        // touch members declared after thread_ before they exist.
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackServer() {
        // The flag must be set before the join, and the listener closed after it, so that serve()
        // does not poll a closed descriptor.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    LoopbackServer(LoopbackServer const&) = delete;
    LoopbackServer& operator=(LoopbackServer const&) = delete;

    std::string url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }

    // Returns a copy made under the lock, because the server thread may be appending. A target is
    // recorded before its reply is sent, so a client holding a reply finds its request here.
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    void serve() {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd waiting { listener_, POLLIN, 0 };
            // The 50 ms limit lets the loop look at stop_ and the deadline again; a blocking
            // accept() would hold up the destructor's join.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            answer(connection);
            ::shutdown(connection, SHUT_RDWR);
            ::close(connection);
        }
    }

    void answer(int connection) {
        std::string request;
        char buffer[4096];
        // The request may arrive in pieces, so reading goes on until the blank line that ends the
        // headers. Two seconds of silence or a closed connection drops it unanswered and
        // unrecorded.
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd waiting { connection, POLLIN, 0 };
            if (::poll(&waiting, 1, 2000) <= 0) return;
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, size_t(got));
        }
        // For "GET /a.png HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4.
        auto const first = request.find(' ');
        auto const second = request.find(' ', first + 1);
        std::string const target = request.substr(first + 1, second - first - 1);
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
        }
        // Called after the lock is released, so a handler may itself call targets() without
        // deadlock.
        HttpAnswer const reply = handler_(target);
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\n";
        if (reply.send_length)
            head += "Content-Length: " + std::to_string(reply.announced_length.value_or(reply.body.size())) + "\r\n";
        head += "Connection: close\r\n";
        for (auto const& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        if (!send_all(connection, head)) return;
        // Slices of 64 KiB let stop_ end a long body early; 150000 bytes go out as 65536, 65536
        // and 18928.
        for (size_t at = 0; at < reply.body.size() && !stop_; at += 65536)
            if (!send_all(connection, std::string_view(reply.body).substr(at, 65536))) return;
    }

    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error return instead of a SIGPIPE that would end the test process.
    static bool send_all(int connection, std::string_view data) {
        while (!data.empty()) {
            ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data.remove_prefix(size_t(sent));
        }
        return true;
    }

    Handler handler_;
    int listener_ { -1 };
    uint16_t port_ { 0 };
    std::atomic<bool> stop_ { false };
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
};

}  // namespace import_test
