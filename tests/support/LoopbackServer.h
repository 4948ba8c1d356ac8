// A tiny HTTP server on 127.0.0.1 for the HTTP client, telemetry and crop tests: accepts
// connections on a thread, records each request's target ("/path?query"), answers 200 with an
// empty body.
// waitFor() waits on arriving requests (condition variable), never by sleeping.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mivora::test {

class LoopbackServer {
public:
    LoopbackServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

    /// Waits until some request satisfies `match`; returns it, or "" after the timeout.
    std::string waitFor(const std::function<bool(const std::string&)>& match,
                        std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        std::string found;
        cv_.wait_for(lock, timeout, [&] {
            for (const auto& t : targets_)
                if (match(t)) {
                    found = t;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    void serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, size_t(n));
            }
            // The request is recorded before the reply goes out: a client that has its answer
            // finds its request in targets() at once.
            const auto sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
            if (sp1 != std::string::npos && sp2 != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    targets_.push_back(req.substr(sp1 + 1, sp2 - sp1 - 1));
                }
                cv_.notify_all();
            }
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> targets_;
};

/// Splits "a=1&b=2" into ordered pairs (no decoding).
inline std::vector<std::pair<std::string, std::string>> splitQuery(const std::string& q) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos <= q.size()) {
        size_t amp = q.find('&', pos);
        if (amp == std::string::npos) amp = q.size();
        std::string pair = q.substr(pos, amp - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
        }
        pos = amp + 1;
    }
    return out;
}

inline std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && i + 2 <= s.size() - 1) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

/// The query fields of a target, in order.
inline std::vector<std::pair<std::string, std::string>> queryOf(const std::string& target) {
    const auto q = target.find('?');
    return q == std::string::npos ? std::vector<std::pair<std::string, std::string>>{} : splitQuery(target.substr(q + 1));
}

inline std::string field(const std::string& target, const std::string& key) {
    for (const auto& [k, v] : queryOf(target))
        if (k == key) return v;
    return {};
}

}  // namespace mivora::test
