#pragma once
// The one place that knows every subsystem: binds each subsystem's command bodies into the table
// the dispatcher runs.

#include "commands/command_registry.h"

namespace qv {

// Every body the program has, from all subsystems.
CommandBodies all_command_bodies();

}  // namespace qv
