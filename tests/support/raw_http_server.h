// Test helper: a server on 127.0.0.1 (port 0) that misbehaves on purpose. Each connection runs
// on a thread of its own: the request head (and a body by its Content-Length) is read, then the
// script writes whatever it likes, as slowly as it likes, and the connection closes when the
// script returns. The destructor stops listening and waits for the connections' threads, whose
// scripts must therefore end on their own (bounded sleeps, or waitForStop()).
#pragma once

#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qz::test {

class RawHttpServer {
public:
    class Connection {
    public:
        explicit Connection(int fd, RawHttpServer& server) : fd_(fd), server_(server) {}
        bool send(const std::string& bytes) const {
            size_t at = 0;
            while (at < bytes.size()) {
                const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return false;
                at += size_t(n);
            }
            return true;
        }
        // One byte at a time with the pause between them; false once the peer has gone.
        bool drip(const std::string& bytes, std::chrono::milliseconds pause) const {
            for (const char c : bytes) {
                if (!send(std::string(1, c))) return false;
                std::this_thread::sleep_for(pause);
            }
            return true;
        }
        // Waits until the server is being destroyed or the peer closed, at most the limit.
        void waitForStop(std::chrono::milliseconds limit) const {
            const auto end = std::chrono::steady_clock::now() + limit;
            while (!server_.stopping_ && std::chrono::steady_clock::now() < end) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    char b[256];
                    if (::recv(fd_, b, sizeof b, MSG_DONTWAIT) == 0) return;
                }
            }
        }
        const std::string& request() const { return request_; }

    private:
        friend class RawHttpServer;
        int fd_;
        RawHttpServer& server_;
        std::string request_;
    };
    using Script = std::function<void(const Connection&)>;

    explicit RawHttpServer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~RawHttpServer() {
        stopping_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        std::lock_guard lock(mutex_);
        for (std::thread& t : connections_)
            t.join();
        ::close(listener_);
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    bool ok() const { return port_ != 0; }
    quint16 port() const { return port_; }
    QString url(const char* path = "/") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path));
    }
    int connections() const { return accepted_; }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            ++accepted_;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, fd] {
                Connection c(fd, *this);
                readRequest(c);
                script_(c);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
            });
        }
    }
    // The head, then as many body bytes as Content-Length says (bounded by a short wait).
    static void readRequest(Connection& c) {
        std::string& in = c.request_;
        char b[4096];
        size_t headEnd = std::string::npos;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (headEnd != std::string::npos) {
                size_t length = 0;
                const size_t at = in.find("Content-Length:");
                if (at != std::string::npos && at < headEnd) length = std::stoul(in.substr(at + 15));
                if (in.size() >= headEnd + 4 + length) return;
            }
            pollfd p{c.fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(c.fd_, b, sizeof b, 0);
            if (n <= 0) return;
            in.append(b, size_t(n));
            if (headEnd == std::string::npos) headEnd = in.find("\r\n\r\n");
        }
    }

    Script script_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

} // namespace qz::test
