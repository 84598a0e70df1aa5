#pragma once
// The loopback ports of the gateways and the bridge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::gateways {

inline constexpr std::uint16_t kMasterGatewayPort = 8642;
inline constexpr std::uint16_t kBridgePort = 8742;
inline constexpr std::uint16_t kFirstProfilePort = 8850;
inline constexpr std::uint16_t kLastProfilePort = 9049;

// 8850 + h, h folded over the trimmed slug's code points as h = (31 h + c) mod 200.
std::uint16_t profile_gateway_port(std::string_view slug);

// The decimal port after the last ':' of a gateway URL: optional '+', digits only, at most
// 65535.
std::optional<std::uint16_t> port_of_gateway_url(std::string_view url);
// "http://127.0.0.1:<port>".
std::string gateway_api_url(std::uint16_t port);

}  // namespace qv::gateways
