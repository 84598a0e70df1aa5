#pragma once
// The two commands whose small bodies live in their wrappers: tos_version and n8n_is_installed.

#include "commands/command_registry.h"
#include "documents/first_run.h"

namespace qv {

void register_builtin_commands(CommandBodies& bodies);

}  // namespace qv
