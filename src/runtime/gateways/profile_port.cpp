/*
 * Settles which port a profile's gateway gets, from the registry's records and from what is
 * listening at the moment. choose_profile_port keeps the profile's own port if no other agent
 * records it and no foreign process holds it, and otherwise searches the profile range. It changes
 * nothing itself: the caller has to store a move through record_profile_port, or the next lookup
 * returns the old port.
 */
#include "runtime/gateways/profile_port.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/text_util.h"
#include "platform/listeners.h"
#include "runtime/gateways/gateway_processes.h"
#include "runtime/gateways/ports.h"
#include "runtime/profiles/profiles.h"

namespace qv::gateways {

namespace {

std::optional<std::uint16_t> recorded_port(const nlohmann::json& entry) {
    auto url = entry.find("gateway_api_url");
    if (url == entry.end() || !url->is_string()) return std::nullopt;
    return port_of_gateway_url(url->get<std::string>());
}

// Ports that agents other than the slug record.
std::set<std::uint16_t> ports_of_others(std::string_view slug) {
    std::set<std::uint16_t> ports;
    for (const auto& entry : profiles::read_registry_agents()) {
        const std::string id = profiles::registry_entry_id(entry);
        // Ids are compared without regard to ASCII case, so "Writer" and "writer" are one agent
        // and do not block each other's port.
        if (id.empty() || ascii_iequals(id, trim_unicode(slug))) continue;
        if (auto port = recorded_port(entry)) ports.insert(*port);
    }
    return ports;
}

// Something listens on the port that is not this profile's gateway (a listener that cannot be
// seen into counts as someone else's).
bool taken_by_other(std::uint16_t port, const fs::path& profile, const fs::path& launcher) {
    if (!platform::port_has_listener(port)) return false;
    const auto pids = platform::port_listener_pids(port);
    if (pids.empty()) return true;
    for (std::uint32_t pid : pids) {
        // One foreign listener is enough, even if the profile's own gateway listens there too.
        if (!is_agent_gateway(pid, profile, {launcher})) return true;
    }
    return false;
}

}  // namespace

std::uint16_t own_profile_port(std::string_view slug) {
    const std::string id = trim_unicode(slug);
    for (const auto& entry : profiles::read_registry_agents()) {
        if (!ascii_iequals(profiles::registry_entry_id(entry), id) || id.empty()) continue;
        if (auto port = recorded_port(entry)) return *port;
        // The first entry with this id decides; if it has no usable URL, the rule port applies.
        break;
    }
    return profile_gateway_port(slug);
}

bool port_recorded_for_another(std::uint16_t port, std::string_view slug) {
    return ports_of_others(slug).count(port) > 0;
}

ProfilePortChoice choose_profile_port(std::string_view slug, const fs::path& profile,
                                      const fs::path& launcher) {
    const std::uint16_t own = own_profile_port(slug);
    const auto others = ports_of_others(slug);
    if (!others.count(own) && !taken_by_other(own, profile, launcher)) return {own, false};
    constexpr int kRange = kLastProfilePort - kFirstProfilePort + 1;
    // An own port outside the range starts at index 199, so the first step gives (199 + 1) % 200 =
    // 0, port 8850. From 9049 the search wraps the same way.
    const int start =
        own >= kFirstProfilePort && own <= kLastProfilePort ? own - kFirstProfilePort : kRange - 1;
    for (int step = 1; step <= kRange; ++step) {
        const auto port = static_cast<std::uint16_t>(kFirstProfilePort + (start + step) % kRange);
        // Here any listener rules a port out, even one of this profile's.
        if (port == own || others.count(port) || platform::port_has_listener(port)) continue;
        return {port, true};
    }
    // With moved false the start neither records a port nor ends processes on account of a move.
    return {own, false};
}

Status record_profile_port(const std::string& slug, std::uint16_t port) {
    return profiles::merge_registry_entry(
        nlohmann::json{{"id", slug}, {"gateway_api_url", gateway_api_url(port)}});
}

}  // namespace qv::gateways
