#pragma once
// The vocabulary of environment keys: which keys are secret, internal, LLM provider keys or
// messaging-channel keys, how a key the user names is normalised and validated, which category
// a key belongs to, and the catalogue of well-known keys the API-keys page always offers. Pure
// functions of the key's text.

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::credentials {

using json = nlohmann::json;

inline constexpr const char* kInvalidEnvKey = "invalid env key";
inline constexpr const char* kLlmKeyRefused = "llm keys stay in team LLM settings";
inline constexpr const char* kInternalKeyRefused = "internal env key";
inline constexpr const char* kReservedKeyRefused =
    "reserved env key: it changes how programs start, so it is never set from here";

// The tests look at the key with ASCII letters upper-cased; nothing is trimmed.
bool is_secret_env_key(std::string_view key);
bool is_internal_env_key(std::string_view key);
bool is_llm_env_key(std::string_view key);
bool is_channel_env_key(std::string_view key);
// A variable that changes how the system's loader, a shell or an interpreter starts a program
// (LD_PRELOAD, BASH_ENV, NODE_OPTIONS, ...), names a command that tools run (PAGER, EDITOR,
// GIT_SSH_COMMAND, ...), Git's or npm's configuration, the certificates TLS trusts or the proxy
// connections go through: set in the runtime's environment it would run code of the setter's
// choosing, or read or redirect traffic, in every process the runtime starts. Secret-style
// names (GIT_TOKEN) are never reserved by the Git and npm rules.
bool is_reserved_env_key(std::string_view key);
// A secret key that is not internal: its value lives in the credential store, never in .env.
bool is_store_env_key(std::string_view key);

// Trimmed, ASCII upper case, [A-Z][A-Z0-9_]*; else "invalid env key".
Result<std::string> normalize_env_key(std::string_view key);
// The gate of every command that names a managed key: normalised, not an LLM key, not internal,
// not reserved.
Result<std::string> validate_managed_env_key(std::string_view key);

// "channel", "tool", "composio" or "other".
std::string category_for_env_key(std::string_view key);

struct CatalogueRow {
    const char* env_key;
    const char* label;
    const char* category;
};

// The 20 well-known keys in their fixed order.
const std::vector<CatalogueRow>& catalogue_rows();
json catalogue_row_json(const CatalogueRow& row);
std::vector<json> managed_key_catalogue();
// The "env_key" texts of the objects of a list.
std::set<std::string> collect_env_keys(const std::vector<json>& items);
std::set<std::string> catalogue_env_keys();
bool is_catalogue_env_key(std::string_view key);

}  // namespace qv::credentials
