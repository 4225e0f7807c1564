// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1 for tests that
// stand in for web servers and the model hub. Each request's target goes to
// a handler that decides the response; the body can be sent slowly, cut
// short or sent without a length. The server stops by itself after a minute.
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
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// A listening socket on 127.0.0.1 at a port the system chose, written to
// `port`; a test that cannot have one ends at once.
inline int listen_on_loopback(uint16_t& port, int backlog) {
    int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) std::abort();
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    if (::listen(listener, backlog) != 0) std::abort();
    return listener;
}

struct HttpResponse {
    int status { 200 };
    std::map<std::string, std::string> headers;
    std::string body;
    // Announced length when it should differ from the body (a cut-short body).
    std::optional<size_t> content_length;
    // Pause before each 1 KiB of body.
    std::chrono::milliseconds chunk_delay { 0 };
    // Without a Content-Length the body ends when the connection closes.
    bool send_length { true };
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpResponse(std::string const& path)>;

    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = listen_on_loopback(port_, 8);
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackHttpServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    LoopbackHttpServer(LoopbackHttpServer const&) = delete;
    LoopbackHttpServer& operator=(LoopbackHttpServer const&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view target) const { return base_url() + std::string(target); }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd waiting { listener_, POLLIN, 0 };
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
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd waiting { connection, POLLIN, 0 };
            if (::poll(&waiting, 1, 2000) <= 0) return;
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<size_t>(got));
        }
        auto first_space = request.find(' ');
        auto second_space = request.find(' ', first_space + 1);
        std::string path = request.substr(first_space + 1, second_space - first_space - 1);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(path);
        }
        HttpResponse response = handler_(path);
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\n";
        if (response.send_length)
            head += "Content-Length: " + std::to_string(response.content_length.value_or(response.body.size())) + "\r\n";
        head += "Connection: close\r\n";
        for (auto const& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        if (!send_all(connection, head)) return;
        bool const slow = response.chunk_delay.count() > 0;
        size_t const chunk = slow ? 1024 : 65536;
        for (size_t at = 0; at < response.body.size() && !stop_; at += chunk) {
            if (slow) std::this_thread::sleep_for(response.chunk_delay);
            if (!send_all(connection, std::string_view(response.body).substr(at, chunk))) return;
        }
    }

    static bool send_all(int connection, std::string_view data) {
        while (!data.empty()) {
            ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    Handler handler_;
    int listener_ { -1 };
    uint16_t port_ { 0 };
    std::atomic<bool> stop_ { false };
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace test_support
