/*
 * Checks that a web import over https refuses a server whose certificate is signed by itself.
 * SelfSignedServer makes a key and a certificate with the openssl command, runs that command's
 * test server as a child process on a free loopback port, and waits until it accepts connections.
 * The import then has to fail over the certificate and store nothing.
 */
#include "test_support/needs.h"
#include "import_test_support.h"
#include "test_support/poll_until.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

using namespace import_test;

namespace {

// Binding to port 0 lets the system choose a free port, and getsockname reads which one it was.
// The socket is closed again so that the server can bind the port.
uint16_t free_loopback_port() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Makes a bare TCP connection without a TLS handshake; the server still counts it as one of its
// two.
bool accepts_connections(uint16_t port) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool const connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

// An HTTPS server on 127.0.0.1 with a self-signed certificate, from the
// openssl command; it ends itself after two connections.
struct SelfSignedServer {
    pid_t pid { -1 };
    uint16_t port { 0 };

    bool start(std::filesystem::path const& folder) {
        auto const key = (folder / "key.pem").string(), cert = (folder / "cert.pem").string();
        std::string const make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                                 " -subj /CN=127.0.0.1 -days 1 >/dev/null 2>&1";
        // Returning here leaves pid at -1, so the destructor has no process to end.
        if (std::system(make.c_str()) != 0) return false;
        port = free_loopback_port();
        std::string const accept = "127.0.0.1:" + std::to_string(port);
        // argv holds bare pointers into accept, cert and key, which therefore have to outlive the
        // spawn.
        char const* argv[] = { "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
                               key.c_str(), "-www", "-naccept", "2", "-quiet", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int const spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return false;
        // the probe uses the first connection
        return test_support::poll_until([&] { return accepts_connections(port); }, std::chrono::seconds(10));
    }

    ~SelfSignedServer() {
        // Runs after a failed wait as well. A server that has already ended still has to be reaped
        // by waitpid.
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST(WebImport, CertificatesAreVerified) {
    TempLibrary library;
    SelfSignedServer server;
    QUORVEL_NEEDS(server.start(library.dir.path()), "the openssl command");
    auto target = target_on_board();
    auto const url = "https://127.0.0.1:" + std::to_string(server.port) + "/a.png";
    auto result = import_web_address(library.storage, target, url, nullptr);
    auto const& failed = expect_kind<ImportResult::Failed>(result);
    EXPECT_TRUE(failed.error.starts_with("failed to download image: ")) << failed.error;
    // A refused connection would share the prefix above; this word shows that the certificate was
    // the reason.
    EXPECT_NE(failed.error.find("certificate"), std::string::npos) << failed.error;
    EXPECT_TRUE(library.originals().empty());
}

}  // namespace
