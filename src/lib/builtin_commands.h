#pragma once
// The two commands whose small bodies live in their wrappers: tos_version and n8n_is_installed.

#include "lib/command_registry.h"

namespace qv {

// The terms-of-service version the first-run wizard asks the user to accept.
inline constexpr const char* kTosVersion = "2026-08-22";

void register_builtin_commands(CommandBodies& bodies);

}  // namespace qv
