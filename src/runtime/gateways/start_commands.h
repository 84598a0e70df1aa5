#pragma once
// The interface commands that start gateways.

#include "commands/command_registry.h"

namespace qv::gateways {

// start_master_gateway, ensure_profile_gateway.
void register_gateway_start_commands(CommandBodies& bodies);

}  // namespace qv::gateways
