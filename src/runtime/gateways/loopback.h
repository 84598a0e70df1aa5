#pragma once
// One small blocking HTTP/1.0 exchange with a server on 127.0.0.1: the probe that answers
// whether a gateway or the bridge is up. 800 ms for the connect, each write and each read, and
// 2.4 s for the whole exchange, so a peer that keeps dripping bytes cannot hold a caller.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::gateways {

struct LoopbackResponse {
    std::uint16_t status = 0;  // 0 when the status line holds no readable code
    std::string body;          // the text after the first blank line, up to the next one
};

inline constexpr std::chrono::milliseconds kLoopbackTimeout{800};
inline constexpr std::chrono::milliseconds kLoopbackOverallTimeout{2400};

Result<LoopbackResponse> loopback_get(std::uint16_t port, std::string_view path);
bool loopback_health_ok(std::uint16_t port);

// Splits a raw answer into status and body (invalid UTF-8 already replaced).
LoopbackResponse parse_loopback_response(std::string_view text);

}  // namespace qv::gateways
