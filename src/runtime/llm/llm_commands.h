#pragma once
// The interface commands of the model settings and the agent chat relay.

#include "commands/command_registry.h"
#include "runtime/llm/chat_relay.h"

namespace qv::llm {

// get_it_llm_config, apply_it_llm_config, get_agent_llm_config, apply_agent_llm_config,
// llm_cancel_plain_chat, hermes_chat_completions. The relay starts a master gateway that is down
// through `start_master`.
void register_llm_commands(CommandBodies& bodies, MasterGatewayStart start_master);

}  // namespace qv::llm
