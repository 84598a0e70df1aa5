#pragma once
// How long gateway starts wait, and how often they look. The defaults are the program's; tests
// shorten them through gateway_timings().

#include <chrono>
#include <cstdint>

namespace qv::gateways {

struct GatewayTimings {
    std::chrono::milliseconds stale_wait{5000};  // a foreign master listener to go away
    std::chrono::milliseconds stale_poll{150};
    std::chrono::milliseconds master_wait{20000};  // the master to answer (launched or busy)
    std::chrono::milliseconds master_poll{200};
    std::chrono::milliseconds profile_wait{45000};  // a profile to answer
    std::chrono::milliseconds profile_poll{200};
    std::chrono::milliseconds revival_grace{45000};  // a fresh profile launch is left alone
};

// The process-wide timings; set them before any start runs.
GatewayTimings& gateway_timings();

// How long a second start of a gateway waits for the answer of the start under way: the first
// one's wait, with room for its launch.
std::chrono::milliseconds join_limit(std::chrono::milliseconds wait);

// Probes "/health" at once and then every `poll` until it answers 200 (true) or `wait` has
// passed since the call (false).
bool wait_until_online(std::uint16_t port, std::chrono::milliseconds wait,
                       std::chrono::milliseconds poll);
// The same until the port stops answering 200 (true) or the wait ends (false).
bool wait_until_offline(std::uint16_t port, std::chrono::milliseconds wait,
                        std::chrono::milliseconds poll);

}  // namespace qv::gateways
