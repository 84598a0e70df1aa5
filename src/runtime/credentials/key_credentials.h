#pragma once
// Secret environment keys in the credential store: one credential per key name for the whole
// user account, under the target "Quorvinelda/env/<KEY>", the value kept as UTF-16LE bytes. Also
// the test for the reference text "wincred:", which stands for "the value is in the store".

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"
#include "platform/credential_store.h"

namespace qv::credentials {

using platform::CredentialStore;

inline constexpr std::string_view kTargetPrefix = "Quorvinelda/env/";
inline constexpr const char* kCredentialComment = "Quorvinelda API key";

// Trimmed, ASCII upper case, behind the prefix.
std::string credential_target_name(std::string_view key);

// The stored value, none when there is none or it decodes to empty text; an error when the store
// cannot be asked.
Result<std::optional<std::string>> read_env_key_credential(CredentialStore& store,
                                                           std::string_view key);
// Creates or replaces the key's credential with the value unchanged; "empty env key" for a key
// that is blank.
Status write_env_key_credential(CredentialStore& store, std::string_view key,
                                std::string_view value);
// Removes the key's credential; removing nothing is no error, a store that refused or could not be
// asked is.
Status delete_env_key_credential(CredentialStore& store, std::string_view key);
// Every stored key of this program (the text after the prefix, ASCII upper case) with its
// non-empty value; no order. An error when the store cannot be asked.
Result<std::unordered_map<std::string, std::string>> list_env_key_credentials(
    CredentialStore& store);

// UTF-16LE without terminator or byte-order mark.
std::string encode_credential_blob(std::string_view utf8);
// UTF-16LE when the bytes are that (trailing NUL units dropped), else UTF-8 with invalid
// sequences replaced and trailing NULs dropped.
std::string decode_credential_blob(std::string_view blob);

bool is_wincred_reference(std::string_view value);

}  // namespace qv::credentials
