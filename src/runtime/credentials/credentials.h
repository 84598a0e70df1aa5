#pragma once
// API keys and the credential store. What this folder offers:
//   key_credentials.h  secret keys in the credential store, the "wincred:" reference test
//   env_keys.h         key classes (secret, internal, LLM, channel), validation, the catalogue
//   env_file.h         the runtime's .env files, key resolution and migration into the store
//   n8n_credentials.h  where the n8n API key lives
//   managed_fields.h   the user's own key records (labels and categories)
//   managed_keys.h     the API-keys page: listing, store, reveal, delete
// and the command bodies registered below.

#include "lib/command_registry.h"

namespace qv {

// list_managed_api_keys, upsert_managed_api_key, reveal_managed_api_key, reveal_llm_env_key,
// delete_managed_api_key, remember_managed_api_field, remember_managed_api_fields.
void register_credential_commands(CommandBodies& bodies);

}  // namespace qv
