#pragma once
// The interface commands of the agent runtime's presence: discovery, import, installer and its
// status, the browser tool's set-up, n8n's wiring.

#include "commands/command_registry.h"
#include "runtime/hermes/master_gateway_control.h"

namespace qv {

// `master` is how commands that change what the master gateway reads restart it.
void register_hermes_commands(CommandBodies& bodies, hermes::MasterGatewayControl master);

}  // namespace qv
