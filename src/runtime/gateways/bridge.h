#pragma once
// The local bridge: a small HTTP server (tools/quorvinelda_bridge_server.py, run with the
// runtime's own Python) on 127.0.0.1:8742 between the runtime's gateways and this program. Its
// start reuses a bridge that answers; otherwise it ends the tracked bridge and every process
// running the script, then starts a fresh one, tracked as "bridge".

#include <nlohmann/json.hpp>

#include "commands/command_registry.h"
#include "commands/shared_state.h"
#include "core/result.h"
#include "platform/credential_store.h"
#include "platform/process.h"

namespace qv::gateways {

inline constexpr const char* kBridgeScript = "quorvinelda_bridge_server.py";

// Ends every bridge server of this user, whoever started it: a Python interpreter running the
// bridge script (by its file name) as its first argument. An editor, `tail` or `grep` on the
// script is left alone.
platform::KillReport end_bridge_processes();

// {ok, reused} when a bridge answers, {ok, pid} after a start, {ok: false, error} when the
// script, the interpreter or the start is missing; an error when the API key cannot be ensured.
Result<nlohmann::json> start_quorvinelda_bridge(RuntimeState& state,
                                                platform::CredentialStore& store);

// start_quorvinelda_bridge.
void register_bridge_commands(CommandBodies& bodies);

}  // namespace qv::gateways
