/*
 * Derives a profile's loopback port from its name and converts between ports and gateway URLs.
 */
#include "runtime/gateways/ports.h"

#include "core/text_util.h"

namespace qv::gateways {

std::uint16_t profile_gateway_port(std::string_view slug) {
    std::uint32_t h = 0;
    for (char32_t c : utf8_to_u32(trim_unicode(slug))) {
        // h is below 200 before each step, so the sum fits 32 bits; "ab" gives 97, then (31 * 97 +
        // 98) % 200 = 105, hence port 8955.
        h = (31u * h + static_cast<std::uint32_t>(c)) % 200u;
    }
    return static_cast<std::uint16_t>(kFirstProfilePort + h);
}

std::optional<std::uint16_t> port_of_gateway_url(std::string_view url) {
    auto colon = url.rfind(':');
    std::string_view digits = colon == std::string_view::npos ? url : url.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Five digits at most keep stoul from overflowing; a trailing slash fails the digit test.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned long v = std::stoul(std::string(digits));
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

std::string gateway_api_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace qv::gateways
