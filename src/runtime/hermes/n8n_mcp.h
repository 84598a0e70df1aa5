#pragma once
// The n8n workflow server as a tool server of the master agent: the shipped MCP script copied to
// the program's local tools folder, its entry "quorvinelda_n8n" in the master config.yaml, and a
// probe that the runtime's interpreter can load it.
//
// The n8n API key is never written into config.yaml: the script reads it, per call, from its
// environment (N8N_API_KEY) or else from the credential store itself.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "commands/shared_state.h"
#include "core/result.h"
#include "platform/credential_store.h"
#include "runtime/hermes/master_gateway_control.h"
#include "runtime/hermes/mcp_servers_edit.h"

namespace qv::hermes {

using json = nlohmann::json;

inline constexpr const char* kN8nMcpScript = "quorvinelda_n8n_mcp.py";
inline constexpr const char* kN8nMcpEntryName = "quorvinelda_n8n";
inline constexpr const char* kN8nApiUrl = "http://127.0.0.1:5678";

// <local data>/Quorvinelda/tools
std::filesystem::path local_tools_dir();

// The entry that starts the script copy with the runtime's interpreter; paths single-quoted for
// YAML. Refused when a path holds a control character or is not UTF-8 (it could not be written
// back as the same path).
Result<McpServerEntry> n8n_mcp_entry(const std::filesystem::path& python,
                                     const std::filesystem::path& script,
                                     const std::filesystem::path& home);

// Whether the interpreter loads the script as a module and exits with 0 within the limit:
// {probe_ok, probe_error} with probe_error null, the first 500 characters of its error output,
// "n8n mcp probe spawn failed" or "n8n mcp probe timed out".
json probe_n8n_mcp_script(const std::filesystem::path& python, const std::filesystem::path& script,
                          std::chrono::milliseconds limit = std::chrono::seconds(2));

// Refreshes the script copy, puts the entry into <home>/config.yaml (written only when its text
// or the script copy changed) and probes the script. Replies the wiring record
// {changed, ok, probe_error, probe_ok, python, script}, or {error, ok: false} when the runtime
// has no interpreter, the script or config.yaml is missing, or the copy fails. An error when
// config.yaml cannot be read, is not UTF-8, cannot take the entry or cannot be written.
Result<json> wire_n8n_mcp(platform::CredentialStore& store,
                          std::chrono::milliseconds probe_limit = std::chrono::seconds(2));

// After a wiring that changed something and while the runtime is ready: stops the master gateway
// and starts it again, so that the runtime reads the new entry. A runtime that is not ready
// leaves a running master alone. Nothing is reported.
void restart_master_after_rewire(RuntimeState& state, platform::CredentialStore& store,
                                 const json& record, const MasterGatewayControl& control);

// The command: wire, then restart when changed; replies the record.
Result<json> ensure_n8n_mcp(RuntimeState& state, platform::CredentialStore& store,
                            const MasterGatewayControl& control);

}  // namespace qv::hermes
