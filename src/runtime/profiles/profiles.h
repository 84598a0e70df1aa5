#pragma once
// The agents and their profiles. What this folder offers:
//   agent_identity.h  agent ids, slugs, the current agent and where each agent's folder is
//   registry.h        the agent registry document

#include "runtime/profiles/agent_identity.h"
#include "runtime/profiles/registry.h"
