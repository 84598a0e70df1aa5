#include "runtime/gateways/ports.h"

#include "core/text_util.h"

namespace qv::gateways {

std::uint16_t profile_gateway_port(std::string_view slug) {
    std::uint32_t h = 0;
    for (char32_t c : utf8_to_u32(trim_unicode(slug))) {
        h = (31u * h + static_cast<std::uint32_t>(c)) % 200u;
    }
    return static_cast<std::uint16_t>(8850 + h);
}

}  // namespace qv::gateways
