#pragma once
// A scripted HTTP peer for client tests, on an ephemeral loopback port: each accepted
// connection's request is read whole (head and Content-Length body), then handed with the socket
// to the script, one connection at a time.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

// A scripted HTTP peer on an ephemeral loopback port: each accepted connection's request is
// read whole, then handed with the socket to the script, one connection at a time.
class ScriptedServer {
  public:
    using Script = std::function<void(asio::ip::tcp::socket&, const std::string& request)>;

    explicit ScriptedServer(Script script)
        : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          script_(std::move(script)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        // A blocked accept() is not woken by closing the acceptor: connect once to end it.
        stopping_ = true;
        std::error_code ec;
        asio::ip::tcp::socket wake(io_);
        wake.connect({asio::ip::address_v4::loopback(), port_}, ec);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

  private:
    void serve() {
        for (;;) {
            std::error_code ec;
            asio::ip::tcp::socket s(io_);
            acceptor_.accept(s, ec);
            if (ec || stopping_) return;
            std::string request = read_request(s);
            {
                std::lock_guard lock(mu_);
                requests_.push_back(request);
            }
            script_(s, request);
            s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        }
    }
    static std::string read_request(asio::ip::tcp::socket& s) {
        std::string data;
        char buf[4096];
        std::error_code ec;
        while (data.find("\r\n\r\n") == std::string::npos) {
            std::size_t n = s.read_some(asio::buffer(buf), ec);
            if (ec) return data;
            data.append(buf, n);
        }
        auto head_end = data.find("\r\n\r\n") + 4;
        std::size_t length = 0;
        auto pos = data.find("Content-Length: ");
        if (pos != std::string::npos && pos < head_end) length = std::stoul(data.substr(pos + 16));
        while (data.size() < head_end + length) {
            std::size_t n = s.read_some(asio::buffer(buf), ec);
            if (ec) break;
            data.append(buf, n);
        }
        return data;
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    Script script_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> requests_;
};

inline void send(asio::ip::tcp::socket& s, const std::string& text) {
    std::error_code ec;
    asio::write(s, asio::buffer(text), ec);
}

// Blocks until the peer closes its side (or 5 s pass); true when it closed.
inline bool wait_for_close(asio::ip::tcp::socket& s) {
    std::promise<bool> closed;
    auto result = closed.get_future();
    std::thread([&s, &closed] {
        char buf[256];
        std::error_code ec;
        while (!ec) s.read_some(asio::buffer(buf), ec);
        closed.set_value(true);
    }).detach();
    bool ok = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ok) {
        std::error_code ec;
        s.close(ec);  // ends the reader thread
    }
    return ok;
}

}  // namespace qv::test
