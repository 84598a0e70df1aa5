#pragma once
// The settings of a gateway's local API, which the runtime reads from the .env and config.yaml
// of the folder it runs in: the runtime home's key, enable flag and allowed origins, the
// "api_server" block of a config.yaml, and the .env that every profile gets before its gateway
// starts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/credential_store.h"

namespace qv::gateways {

namespace fs = std::filesystem;

inline constexpr std::size_t kApiServerKeyLength = 32;

// A new key: two random 64-bit words in lower-case hex without leading zeros, padded with '0'
// to 32 characters. An error when the system gives no random bytes.
Result<std::string> new_api_key();

// The nine origins the runtime's API answers with CORS headers: the interface's development
// server, then every origin under which the window serves the interface (its own scheme among
// them), comma-separated without blanks.
const std::string& default_cors_origins();

// Makes sure the home's .env holds API_SERVER_KEY (a new 32-character key when the present one is
// shorter than 32 bytes), API_SERVER_ENABLED ("true" when empty) and API_SERVER_CORS_ORIGINS
// (the default list when empty), and gives the key. An error when the key cannot be read (it is
// never replaced then) or a new key cannot be stored; the other two are best effort.
Result<std::string> ensure_api_server_env(platform::CredentialStore& store, const fs::path& home);

// Gives <folder>/config.yaml an "api_server" block for the port under "platforms:" (the section
// is appended when missing); a block that is there already gets its port line set to the port.
// Tabs become two spaces whenever the file is rewritten. No config.yaml: nothing is created. A
// file that cannot be read as UTF-8 text is left alone and the reason given.
Status ensure_config_api_server(const fs::path& folder, std::uint16_t port);
// The text edit behind ensure_config_api_server: the new text, or none when nothing changes.
std::optional<std::string> config_with_api_server(std::string_view text, std::uint16_t port);

// Rewrites <profile>/.env whole: the API-server lines for the port (with the home's key), the
// home's plain settings, and empty messaging-token lines. Store keys found in the profile's old
// .env move into the credential store first; when one cannot move, the file is left as it was
// and the reason given, so no secret is lost by the rewrite.
Status write_profile_env(platform::CredentialStore& store, const fs::path& home,
                         const fs::path& profile, std::uint16_t port);
// The text write_profile_env writes, from the home's .env text (empty when it has none).
std::string profile_env_text(std::string_view home_env, const std::string& key, std::uint16_t port);

}  // namespace qv::gateways
