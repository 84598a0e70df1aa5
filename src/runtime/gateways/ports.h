#pragma once
// The loopback ports of the gateways and the bridge.

#include <cstdint>
#include <string_view>

namespace qv::gateways {

inline constexpr std::uint16_t kMasterGatewayPort = 8642;
inline constexpr std::uint16_t kBridgePort = 8742;

// 8850 + h, h folded over the trimmed slug's code points as h = (31 h + c) mod 200.
std::uint16_t profile_gateway_port(std::string_view slug);

}  // namespace qv::gateways
