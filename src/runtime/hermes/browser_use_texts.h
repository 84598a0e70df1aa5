#pragma once
// The fixed texts of the browser tool that the program writes into the runtime home: the skill
// document the agents read, and the wrapper script the shim runs.

#include <cstdint>
#include <string_view>

namespace qv::hermes {

// The DevTools port of the browser that the wrapper starts or reuses.
inline constexpr std::uint16_t kBrowserCdpPort = 18765;

std::string_view browser_use_skill_text();
std::string_view browser_use_wrapper_text();

}  // namespace qv::hermes
