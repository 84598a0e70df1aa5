#pragma once
// Where the n8n API key lives: the key itself in the credential store under N8N_API_KEY, and
// "n8n-credentials.json" in the program's local folder holding only the reference text
// "wincred:" (or nothing). A plain key found in the file moves into the store on first read.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/credential_store.h"

namespace qv::credentials {

namespace fs = std::filesystem;
using platform::CredentialStore;

inline constexpr const char* kN8nKeyName = "N8N_API_KEY";

fs::path n8n_credentials_path();

// The key, or empty text when none is configured. Never fails.
std::string read_n8n_api_key(CredentialStore& store);
// Stores a key (non-empty once trimmed) or clears it (empty).
Status save_n8n_credentials(CredentialStore& store, std::string_view key);
// Removes the key from the store and empties the file; errors are dropped.
void clear_n8n_credentials(CredentialStore& store);

}  // namespace qv::credentials
