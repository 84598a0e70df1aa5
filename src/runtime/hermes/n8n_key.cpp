/*
 * Takes a new or empty n8n key through a fixed order: check, confirmation, credential store,
 * clean-up of the environment entry, then the MCP wiring and a restart of the master if the wiring
 * changed something. The store comes first because its failure ends the call before the other
 * places are touched.
 */
#include "runtime/hermes/n8n_key.h"

#include "core/text_util.h"
#include "documents/runtime_home.h"
#include "runtime/credentials/credentials.h"
#include "runtime/hermes/n8n_mcp.h"

namespace qv::hermes {

namespace fs = std::filesystem;

Result<json> save_n8n_api_key(RuntimeState& state, platform::CredentialStore& store,
                              platform::Confirmer* confirmer, const MasterGatewayControl& control,
                              const std::string& api_key) {
    using credentials::kN8nKeyName;
    const std::string key = trim_unicode(api_key);
    if (has_control_chars(key)) return make_error("env value contains a control character");
    // Declining returns a normal reply, not an error, and nothing has been stored by then.
    if (!key.empty() && !platform::confirm_sensitive_action(confirmer, "write")) {
        return json{{"error", "cancelled"}, {"ok", false}};
    }
    if (auto saved = credentials::save_n8n_credentials(store, key); !saved) {
        return std::move(saved).take_error();
    }
    const fs::path home = hermes_home();
    if (!key.empty()) {
        (void)credentials::set_env_value(store, home, kN8nKeyName, key);
    } else {
        if (credentials::is_secret_env_key(kN8nKeyName) &&
            !credentials::is_internal_env_key(kN8nKeyName)) {
            (void)credentials::delete_env_key_credential(store, kN8nKeyName);
        }
        (void)credentials::remove_env_key(home, kN8nKeyName);
    }
    (void)credentials::remember_managed_field(kN8nKeyName, std::string("n8n API key"),
                                              std::string("tool"));
    // A refusal, such as a missing config.yaml, is a successful result here, so it is replied
    // under "mcp" beside an outer "ok" of true. An error fails the call although the key is
    // already stored.
    auto wiring = wire_n8n_mcp(store);
    if (!wiring) return std::move(wiring).take_error();
    restart_master_after_rewire(state, store, *wiring, control);
    return json{{"mcp", *wiring}, {"ok", true}};
}

json load_n8n_api_key(platform::CredentialStore& store) {
    return credentials::read_n8n_api_key(store).empty() ? json("") : json("wincred:");
}

}  // namespace qv::hermes
