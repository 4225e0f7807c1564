// A web server on 127.0.0.1 that accepts every connection, reads the
// request, optionally sends a first part of an answer, and then says
// nothing more until the test ends: a dead server as browsers' links meet
// them. Connections stay open (never refused, never closed) so that a
// client waits as long as its own limits let it.
#pragma once

#include "test_support/loopback_http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

class SilentServer {
public:
    // `first_part` is sent once a request's headers arrived (empty: nothing
    // at all), for example a status line, headers and some of the body.
    explicit SilentServer(std::string first_part = {}) : first_part_(std::move(first_part)) {
        listener_ = listen_on_loopback(port_, 64);
        thread_ = std::thread([this] { serve(); });
    }

    ~SilentServer() {
        stop_ = true;
        thread_.join();
        for (auto const& connection : connections_) ::close(connection.fd);
        ::close(listener_);
    }

    SilentServer(SilentServer const&) = delete;
    SilentServer& operator=(SilentServer const&) = delete;

    std::string url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }

    // Requests whose headers arrived.
    int requests() const { return requests_.load(); }

private:
    struct Connection {
        int fd { -1 };
        std::string request;   // bytes so far
    };

    void serve() {
        while (!stop_) {
            std::vector<pollfd> waiting { { listener_, POLLIN, 0 } };
            for (auto const& connection : connections_) waiting.push_back({ connection.fd, POLLIN, 0 });
            if (::poll(waiting.data(), waiting.size(), 20) <= 0) continue;
            std::vector<Connection> kept;
            for (size_t i = 1; i < waiting.size(); ++i) {
                Connection& connection = connections_[i - 1];
                if (waiting[i].revents != 0 && !receive(connection)) ::close(connection.fd);
                else kept.push_back(std::move(connection));
            }
            connections_ = std::move(kept);
            if (waiting[0].revents & POLLIN)
                if (int fd = ::accept(listener_, nullptr, nullptr); fd >= 0) connections_.push_back({ fd, {} });
        }
    }

    // False once the client went away.
    bool receive(Connection& connection) {
        char buffer[4096];
        ssize_t const got = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        bool const complete_before = connection.request.find("\r\n\r\n") != std::string::npos;
        connection.request.append(buffer, size_t(got));
        if (complete_before || connection.request.find("\r\n\r\n") == std::string::npos) return true;
        ++requests_;
        if (!first_part_.empty()) (void)::send(connection.fd, first_part_.data(), first_part_.size(), MSG_NOSIGNAL);
        return true;
    }

    std::string first_part_;
    int listener_ { -1 };
    uint16_t port_ { 0 };
    std::atomic<bool> stop_ { false };
    std::atomic<int> requests_ { 0 };
    std::thread thread_;
    std::vector<Connection> connections_;   // only the serving thread, until it is joined
};

}  // namespace test_support
