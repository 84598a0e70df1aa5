#pragma once
// A stand-in HTTP peer on an ephemeral loopback port, and a port that nothing listens on, for
// the probes of the gateway tests.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace qv::test {

// Accepts one connection on an ephemeral loopback port and answers it with `reply` (or stays
// silent for `silence` first), then closes.
class OneShotServer {
  public:
    explicit OneShotServer(std::string reply,
                           std::chrono::milliseconds silence = std::chrono::milliseconds(0))
        : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this, reply = std::move(reply), silence] {
            std::error_code ec;
            asio::ip::tcp::socket s(io_);
            acceptor_.accept(s, ec);
            if (ec) return;
            char buf[4096];
            std::size_t n = s.read_some(asio::buffer(buf), ec);
            request_.assign(buf, n);
            std::this_thread::sleep_for(silence);
            asio::write(s, asio::buffer(reply), ec);
            s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        });
    }
    ~OneShotServer() {
        std::error_code ec;
        acceptor_.close(ec);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    const std::string& request() const { return request_; }

  private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
};

// Accepts one connection and answers it one byte at a time, `pace` apart, until the client leaves:
// a peer that is never silent for long yet never finishes.
class DripServer {
  public:
    explicit DripServer(std::chrono::milliseconds pace)
        : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this, pace] {
            std::error_code ec;
            asio::ip::tcp::socket s(io_);
            acceptor_.accept(s, ec);
            if (ec) return;
            char buf[4096];
            s.read_some(asio::buffer(buf), ec);
            const std::string head = "HTTP/1.0 200 OK\r\nX-Drip: ";
            asio::write(s, asio::buffer(head), ec);
            while (!ec && !stop_) {
                std::this_thread::sleep_for(pace);
                asio::write(s, asio::buffer("x", 1), ec);
            }
        });
    }
    ~DripServer() {
        stop_ = true;
        std::error_code ec;
        acceptor_.close(ec);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

  private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline std::uint16_t closed_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();  // closed again when `a` goes
}

}  // namespace qv::test
