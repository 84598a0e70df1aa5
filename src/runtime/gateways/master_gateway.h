#pragma once
// The master agent's gateway: the runtime's gateway for the runtime home on 127.0.0.1:8642.
// A start finds it running and recognised as the program's own, or clears a stale gateway of this
// home from the port, writes the launch files, launches, records and waits for it; every start
// but a held one then revives the profile gateways.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/shared_state.h"
#include "core/result.h"
#include "platform/credential_store.h"
#include "runtime/hermes/hermes.h"

namespace qv::gateways {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline constexpr const char* kMasterName = "master";

// The reply of the interface command: readiness ("Hermes 尚未安裝" when the runtime is not
// ready), the config.yaml block for 8642, the n8n wiring and the browser tool (their results
// ignored), the API-server settings (an error when the key cannot be ensured), then
// ensure_master_gateway.
Result<json> start_master_gateway(RuntimeState& state, platform::CredentialStore& store);

// For callers that ran ensure_api_server_env first and pass its key (only its length is used).
// Replies: held {"error": "hermes_update", "gateway_online": false, "held": true, "ok": false};
// already {"already": true, "api_key_len", "gateway_online": true, "ok": true}; busy {"busy":
// true, "gateway_online", "ok"} after waiting for the other start; launched {"api_key_len",
// "cmd", "error": null or "gateway_timeout", "gateway_online", "ok", "pid"}. Errors: no
// interpreter, files that cannot be written, a launch that fails, or a listener on 8642 that is
// not this runtime's gateway (left alone).
Result<json> ensure_master_gateway(RuntimeState& state, platform::CredentialStore& store,
                                   const fs::path& home, const std::string& api_key);

// Ends the tracked master (its launcher with the whole tree) and stops tracking it; nothing
// when none is tracked. The start-guard and start-time entries stay.
Status stop_master_gateway(RuntimeState& state);

// Ends every stale master gateway of this home that listens on 8642 (a marked launcher with its
// tree, or the gateway itself); a listener that is not this home's gateway is left alone and
// reported as an error naming the port.
Status sweep_master_port(const fs::path& home);

// The API-server settings of the home, then ensure_master_gateway; what it replies is dropped.
// For callers that only need the master up again (the chat relay, the runtime tools).
void restart_master_gateway(RuntimeState& state, platform::CredentialStore& store,
                            const fs::path& home);
// stop_master_gateway and restart_master_gateway, as the runtime tools take them.
hermes::MasterGatewayControl master_gateway_control();

// The first process listening on 8642, if any.
std::optional<std::uint32_t> master_port_listener_pid();
// The listener on 8642 is the gateway the start script started here: the marker
// "gateway.hydrated.pid" names it or its parent.
bool master_listener_is_own(const fs::path& home);

}  // namespace qv::gateways
