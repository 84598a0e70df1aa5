#pragma once
// The n8n API key, as the automation panel stores, clears and asks about it. The key lives only
// in the credential store; the interface is told whether one is stored, never the key.

#include <nlohmann/json.hpp>
#include <string>

#include "commands/shared_state.h"
#include "core/result.h"
#include "platform/confirm.h"
#include "platform/credential_store.h"
#include "runtime/hermes/master_gateway_control.h"

namespace qv::hermes {

using json = nlohmann::json;

// Stores the trimmed key after the user confirms (an empty key clears it without asking), drops
// it from the home's .env, remembers it as the managed field "n8n API key", rewires n8n's MCP
// entry and restarts the master when that changed: {"mcp", "ok": true}, or {"error":
// "cancelled", "ok": false}. A key holding a control character is refused before the question
// ("env value contains a control character"); a store or wiring error fails the call.
Result<json> save_n8n_api_key(RuntimeState& state, platform::CredentialStore& store,
                              platform::Confirmer* confirmer, const MasterGatewayControl& control,
                              const std::string& api_key);

// "wincred:" when a key is stored, else "".
json load_n8n_api_key(platform::CredentialStore& store);

}  // namespace qv::hermes
