#pragma once
// The API-keys page: the listing of managed keys with masked hints, and the commands that store,
// reveal and delete one key of the runtime home, each behind the user's confirmation.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/confirm.h"
#include "platform/credential_store.h"

namespace qv::credentials {

namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::Confirmer;
using platform::CredentialStore;

// "••••", followed by the last four characters when the value is longer than eight.
std::string masked_hint(std::string_view value);

// {"ok": true, "items": [...]}: the catalogue keys, the user's remembered keys that hold a
// value, and every other store key that holds one; records of keys no longer shown are pruned.
// An error when the credential store cannot be asked.
Result<json> list_managed_api_keys(CredentialStore& store, const fs::path& home);

// Reveals answer {"env_key", "error", "ok": false} when the store cannot be asked; a delete that
// the store refused or could not be asked about is an error, and the key's .env line stays.
Result<json> upsert_managed_api_key(CredentialStore& store, Confirmer* confirmer,
                                    const fs::path& home, std::string_view env_key,
                                    std::string_view value);
Result<json> reveal_managed_api_key(CredentialStore& store, Confirmer* confirmer,
                                    const fs::path& home, std::string_view env_key);
Result<json> reveal_llm_env_key(CredentialStore& store, Confirmer* confirmer, const fs::path& home,
                                std::string_view env_key);
Result<json> delete_managed_api_key(CredentialStore& store, Confirmer* confirmer,
                                    const fs::path& home, std::string_view env_key);

}  // namespace qv::credentials
