/*
 * Fills one table by passing it by reference through each subsystem's register function, then
 * returns it by value. Dependencies between subsystems are passed in here as arguments, such as
 * the gateway control for the Hermes commands and the asset loader for the profile commands.
 */
#include "app/command_bindings.h"

#include "app/builtin_commands.h"
#include "app/embedded_assets.h"
#include "cloud/cloud.h"
#include "documents/documents.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/gateways.h"
#include "runtime/hermes/hermes.h"
#include "runtime/llm/llm.h"
#include "runtime/profiles/profiles.h"

namespace qv {

CommandBodies all_command_bodies() {
    CommandBodies bodies;
    register_builtin_commands(bodies);
    register_credential_commands(bodies);
    register_document_commands(bodies);
    // The control is obtained here, while the table is being filled.
    register_hermes_commands(bodies, gateways::master_gateway_control());
    cloud::register_cloud_commands(bodies);
    gateways::register_gateway_commands(bodies);
    gateways::register_bridge_commands(bodies);
    gateways::register_gateway_start_commands(bodies);
    gateways::register_session_stop_commands(bodies);
    // The restart function is handed over by name and is not called at this point.
    llm::register_llm_commands(bodies, gateways::restart_master_gateway);
    llm::register_chat_commands(bodies);
    // The bundled skill cards are the interface's own file, read from the embedded interface.
    profiles::register_profile_commands(
        bodies, [] { return load_asset(embedded_interface(), profiles::kBundledSkillCardsAsset); });
    profiles::register_roster_commands(bodies);
    profiles::register_onboarding_commands(bodies);
    profiles::register_dismissal_commands(bodies);
    return bodies;
}

}  // namespace qv
