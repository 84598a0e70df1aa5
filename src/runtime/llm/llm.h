#pragma once
// Model settings of the agents. What this folder offers:
//   yaml_lines.h        single values read out of the runtime's config.yaml, line by line
//   providers.h         provider ids of the app and of the runtime, and API-key names
//   agent_llm_config.h  an agent's model view (provider, model, temperature, key present) and
//                       its custom fields

#include "runtime/llm/agent_llm_config.h"
#include "runtime/llm/providers.h"
#include "runtime/llm/yaml_lines.h"
