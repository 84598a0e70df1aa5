/*
 * Holds the shared gateway waits and polls a port's health; waiting for online and for offline run
 * through one loop that differs only in the answer it wants.
 */
#include "runtime/gateways/timings.h"

#include <thread>

#include "runtime/gateways/loopback.h"

namespace qv::gateways {

namespace {

bool poll_health(std::uint16_t port, bool want_online, std::chrono::milliseconds wait,
                 std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // The probe comes before the deadline check, so a wait of zero still looks once, and a
        // change during the last sleep is still seen.
        if (loopback_health_ok(port) == want_online) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace

GatewayTimings& gateway_timings() {
    static GatewayTimings timings;
    return timings;
}

// Adds a quarter: a wait of 20000 ms gives 25000 ms.
std::chrono::milliseconds join_limit(std::chrono::milliseconds wait) {
    return wait + wait / 4;
}

bool wait_until_online(std::uint16_t port, std::chrono::milliseconds wait,
                       std::chrono::milliseconds poll) {
    return poll_health(port, true, wait, poll);
}

bool wait_until_offline(std::uint16_t port, std::chrono::milliseconds wait,
                        std::chrono::milliseconds poll) {
    return poll_health(port, false, wait, poll);
}

}  // namespace qv::gateways
