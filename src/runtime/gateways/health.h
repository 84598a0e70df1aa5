#pragma once
// Read-only health questions about the gateways: which port an agent's gateway listens on,
// whether it answers "/health", whether an agent can actually talk (gateway up and a profile with
// a model and a usable key), and where the interface reaches a gateway.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/command_registry.h"
#include "platform/credential_store.h"

namespace qv::gateways {

// 8642 for the master; otherwise the port of the agent's registry entry, else the profile rule.
std::uint16_t agent_gateway_port(const std::string& agent_id);

nlohmann::json probe_hermes_health(const std::optional<std::string>& agent_id);
nlohmann::json probe_local_health(std::uint16_t port, const std::optional<std::string>& path);
nlohmann::json bridge_health();

// {online, gateway_online, profile_ready, configured, url, agent_id, provider, model, env_name,
// has_key, error} and, with the gateway down, `detail` and `reason`. `error` is "no_config",
// "no_model", "no_key" or "" with the gateway up, "gateway" with it down. `reason` says why it is
// down: "not_installed" (no runtime interpreter or config.yaml), "no_config", "no_model",
// "no_key", "port_held" (another program listens on the gateway's port) or "" (nothing known).
// Reading the key may move a plain .env value into the store.
nlohmann::json probe_agent_health(platform::CredentialStore& store, const std::string& agent_id);
// {url, api_key, hermes_root, configured}: the chosen agent's gateway address, the runtime's
// API-server key, the runtime home and whether the runtime there is ready.
nlohmann::json hermes_api_info(platform::CredentialStore& store,
                               const std::optional<std::string>& agent_id);

void register_gateway_commands(CommandBodies& bodies);

}  // namespace qv::gateways
