#include "runtime/gateways/loopback.h"

#include <algorithm>
#include <asio.hpp>
#include <optional>

#include "core/text_util.h"

namespace qv::gateways {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the io_context until the pending operation completes or the time-out passes (800 ms, and
// never past the exchange's deadline); on a time-out the socket is closed so the operation ends
// with an error.
template <class Op>
std::error_code run_with_timeout(asio::io_context& io, asio::ip::tcp::socket& socket,
                                 Clock::time_point deadline, Op&& start,
                                 std::size_t* transferred = nullptr) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // After the deadline the remainder is negative, and the clamp turns it into zero. With 2100 ms
    // of the 2400 used, the next step gets 300 ms rather than 800.
    const auto limit = std::clamp(left, std::chrono::milliseconds(0), kLoopbackTimeout);
    std::optional<std::error_code> result;
    std::size_t n = 0;
    start([&](std::error_code ec, std::size_t bytes = 0) {
        result = ec;
        n = bytes;
    });
    // An io_context that has run out of work stays stopped, so without a restart the run for the
    // second and later steps would return at once.
    io.restart();
    io.run_for(limit);
    if (!result) {
        std::error_code ignored;
        socket.close(ignored);
        // The completion handler refers to result and n in this stack frame, so the cancelled
        // operation is run to its end before the function returns.
        io.restart();
        io.run_for(kLoopbackTimeout);  // let the cancelled operation finish
        return std::make_error_code(std::errc::timed_out);
    }
    if (transferred) *transferred = n;
    return *result;
}

// On Linux a refused connection reads "connect: Connection refused (os error 111)".
Error failure(const char* step, const std::error_code& ec) {
    return make_error(std::string(step) + ": " + ec.message() + " (os error " +
                      std::to_string(ec.value()) + ")");
}

}  // namespace

LoopbackResponse parse_loopback_response(std::string_view text) {
    LoopbackResponse r;
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    // The second white-space separated piece of the first line, as a 16-bit number.
    std::size_t i = 0;
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    auto skip_space = [&] {
        while (i < first.size() && blank(first[i])) ++i;
    };
    auto skip_word = [&] {
        while (i < first.size() && !blank(first[i])) ++i;
    };
    // For "HTTP/1.0 200 OK" this skips "HTTP/1.0" and the space, leaving "200" as the code.
    skip_space();
    skip_word();
    skip_space();
    std::size_t start = i;
    skip_word();
    std::string_view code = first.substr(start, i - start);
    if (!code.empty() && code.front() == '+') code.remove_prefix(1);
    // At most five digits reach stoul, so it cannot throw or overflow. A value such as 70000
    // passes this test but fails the next one, and the status stays 0.
    if (!code.empty() && code.size() <= 5 &&
        code.find_first_not_of("0123456789") == std::string_view::npos) {
        unsigned long v = std::stoul(std::string(code));
        if (v <= 65535) r.status = static_cast<std::uint16_t>(v);
    }
    constexpr std::string_view sep = "\r\n\r\n";
    auto at = text.find(sep);
    if (at != std::string_view::npos) {
        auto rest = text.substr(at + sep.size());
        // Without a second blank line, find gives npos and substr keeps all the remaining text.
        r.body = std::string(rest.substr(0, rest.find(sep)));
    }
    return r;
}

Result<LoopbackResponse> loopback_get(std::uint16_t port, std::string_view path) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    const auto deadline = Clock::now() + kLoopbackOverallTimeout;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);

    auto ec = run_with_timeout(io, socket, deadline, [&](auto done) {
        socket.async_connect(endpoint, [done](std::error_code e) mutable { done(e); });
    });
    if (ec) return failure("connect", ec);

    // HTTP/1.0 with "Connection: close" asks the server to close when it is done, so the read loop
    // can take end of file as the end of the answer without looking at a length.
    const std::string request = "GET " + std::string(path) +
                                " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    ec = run_with_timeout(io, socket, deadline, [&](auto done) {
        asio::async_write(socket, asio::buffer(request),
                          [done](std::error_code e, std::size_t n) mutable { done(e, n); });
    });
    if (ec) return failure("write", ec);

    std::string raw;
    char buf[8192];
    for (;;) {
        std::size_t n = 0;
        ec = run_with_timeout(
            io, socket, deadline,
            [&](auto done) {
                socket.async_read_some(
                    asio::buffer(buf),
                    [done](std::error_code e, std::size_t k) mutable { done(e, k); });
            },
            &n);
        // The bytes are kept before the error is examined, so data arriving together with an end
        // of file is not lost. On a time-out n is still 0 and nothing is added.
        raw.append(buf, n);
        if (ec == asio::error::eof) break;
        if (ec) return failure("read", ec);
    }
    std::error_code ignored;
    socket.close(ignored);
    return parse_loopback_response(sanitize_utf8(raw));
}

// A transport error counts the same as a bad status: not healthy.
bool loopback_health_ok(std::uint16_t port) {
    auto r = loopback_get(port, "/health");
    return r && r->status == 200;
}

}  // namespace qv::gateways
