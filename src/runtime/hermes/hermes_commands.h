#pragma once
// The interface commands of the agent runtime's presence: discovery, import, installer and its
// status, the browser tool's set-up.

#include "commands/command_registry.h"

namespace qv {

void register_hermes_commands(CommandBodies& bodies);

}  // namespace qv
