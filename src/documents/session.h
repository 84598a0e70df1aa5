#pragma once
// The hosted backend's sign-in session ("supabase_session.json"). It carries access and refresh
// tokens, so it is stored only encrypted (see platform/data_protection.h) and with mode 0600; a
// plain document written before protection existed is still read.

#include <filesystem>

#include "core/json_io.h"
#include "platform/secret_service.h"

namespace qv {

std::filesystem::path session_path();

// The stored session; {} when it is missing, cannot be decrypted or does not parse. An error when
// the Secret Service cannot be asked for the key.
Result<json> load_session(platform::SecretService& secrets);
// Stores the value encrypted. Without a reachable Secret Service nothing is written and the
// error says so: the tokens are never written in clear.
Status save_session(platform::SecretService& secrets, const json& session);
// Deletes the document when there is one; deleting nothing succeeds.
Status clear_session();

}  // namespace qv
