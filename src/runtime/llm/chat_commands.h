#pragma once
// The chat's own commands that need no gateway: the reasoning switch, attachments and (with the
// provider calls) the plain chats.

#include "commands/command_registry.h"

namespace qv::llm {

// llm_plain_complete, llm_plain_chat, get_chat_reasoning, set_chat_reasoning,
// stage_chat_attachment.
void register_chat_commands(CommandBodies& bodies);

}  // namespace qv::llm
