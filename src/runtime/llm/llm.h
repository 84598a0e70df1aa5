#pragma once
// Model settings of the agents. What this folder offers:
//   yaml_lines.h        single values read out of the runtime's config.yaml and single lines
//                       rewritten in it
//   providers.h         provider ids of the app and of the runtime, API-key names and default
//                       base URLs
//   reasoning.h         the reasoning effort word and its request members per provider
//   agent_llm_config.h  an agent's model view (provider, model, temperature, key present) and
//                       its custom fields
//   llm_settings.h      writing an agent's model settings, key and custom fields
//   chat_registry.h     chats that can be stopped by request id
//   gateway_stream.h    the reader of a gateway's streamed answer and its events
//   llm_http.h          the HTTP exchange of every chat (timeouts, no proxy, redirects)
//   chat_relay.h        the agent chat relay
//   llm_commands.h      the commands of this folder
//   provider_request.h  one direct call to a provider in its request shape
//   plain_chat.h        plain chats and completions with an agent's provider
//   chat_reasoning.h    the chat's reasoning switch in the master's config.yaml
//   chat_attachments.h  files staged for a chat
//   chat_commands.h     the commands of the chat that need no gateway

#include "runtime/llm/agent_llm_config.h"
#include "runtime/llm/chat_attachments.h"
#include "runtime/llm/chat_commands.h"
#include "runtime/llm/chat_reasoning.h"
#include "runtime/llm/chat_registry.h"
#include "runtime/llm/chat_relay.h"
#include "runtime/llm/gateway_stream.h"
#include "runtime/llm/llm_commands.h"
#include "runtime/llm/llm_http.h"
#include "runtime/llm/llm_settings.h"
#include "runtime/llm/plain_chat.h"
#include "runtime/llm/provider_request.h"
#include "runtime/llm/providers.h"
#include "runtime/llm/reasoning.h"
#include "runtime/llm/yaml_lines.h"
