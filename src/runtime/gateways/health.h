#pragma once
// Read-only health questions about the gateways: which port an agent's gateway listens on and
// whether it answers "/health".

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/command_registry.h"

namespace qv::gateways {

// 8642 for the master; otherwise the port of the agent's registry entry, else the profile rule.
std::uint16_t agent_gateway_port(const std::string& agent_id);

nlohmann::json probe_hermes_health(const std::optional<std::string>& agent_id);
nlohmann::json probe_local_health(std::uint16_t port, const std::optional<std::string>& path);
nlohmann::json bridge_health();

void register_gateway_commands(CommandBodies& bodies);

}  // namespace qv::gateways
