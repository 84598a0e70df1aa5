#pragma once
// API keys and the credential store. What this folder offers:
//   key_credentials.h  secret keys in the credential store, the "wincred:" reference test
//   env_keys.h         key classes (secret, internal, LLM, channel), validation, the catalogue
//   env_file.h         the runtime's .env files, key resolution and migration into the store
//   n8n_credentials.h  where the n8n API key lives
//   managed_fields.h   the user's own key records (labels and categories)
//   managed_keys.h     the API-keys page: listing, store, reveal, delete
// and the command bodies registered below.

#include "commands/command_registry.h"
#include "runtime/credentials/env_file.h"
#include "runtime/credentials/env_keys.h"
#include "runtime/credentials/key_credentials.h"
#include "runtime/credentials/managed_fields.h"
#include "runtime/credentials/managed_keys.h"
#include "runtime/credentials/n8n_credentials.h"

namespace qv {

// list_managed_api_keys, upsert_managed_api_key, reveal_managed_api_key, reveal_llm_env_key,
// delete_managed_api_key, remember_managed_api_field, remember_managed_api_fields.
void register_credential_commands(CommandBodies& bodies);

}  // namespace qv
