#pragma once
// The n8n workflow server: its installer (tools/install_n8n.sh, hidden, reporting through a
// status file), and its start on 127.0.0.1:5678, wired into the runtime first and tracked as
// "n8n" until the program ends.

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/shared_state.h"
#include "core/result.h"
#include "platform/credential_store.h"
#include "runtime/hermes/master_gateway_control.h"

namespace qv::hermes {

using json = nlohmann::json;

inline constexpr const char* kN8nInstallerScript = "install_n8n.sh";

// <local data>/Quorvinelda/n8n-install-status.json
std::filesystem::path n8n_install_status_path();

// The nine settings n8n is started with: loopback only, port 5678, no browser of its own.
std::map<std::string, std::string> n8n_environment();

// Starts tools/install_n8n.sh hidden (its output in n8n-install.log beside the status file):
// {"ok": true, "pid"} or {"error", "ok": false}; fails with "missing install_n8n.sh".
Result<json> launch_n8n_installer();

// The status file as the installer wrote it; {} when missing or broken. Never fails.
json n8n_install_status();

// "not_installed" without a launcher; otherwise wires n8n into the runtime (its error fails the
// call), restarts the master when the wiring changed, and starts n8n with "start", tracked as
// "n8n": {"mcp", "ok": true, "pid"}. While the tracked n8n still runs, that one's pid is the
// answer and nothing new starts. A failed start: {"error", "ok": false}.
Result<json> start_n8n_gateway(RuntimeState& state, platform::CredentialStore& store,
                               const MasterGatewayControl& control);

}  // namespace qv::hermes
