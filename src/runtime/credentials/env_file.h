#pragma once
// The runtime's .env files (the runtime home and each profile folder) and where a key's value
// lives: store keys (secret, not internal) in the credential store, every other key as a
// NAME=VALUE line of the folder's .env. Files are edited line by line, keeping every line the
// program does not own, and replaced whole (temporary file and rename, mode 0600, since they
// hold secrets the runtime reads).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/credential_store.h"

namespace qv::credentials {

namespace fs = std::filesystem;
using platform::CredentialStore;

// Lines of a text: "\n" ends a line and a "\r" right before it belongs to the break; no empty
// line after a final "\n".
std::vector<std::string_view> split_env_lines(std::string_view text);

// A NAME=VALUE line as the reader sees it: the name trimmed, the value trimmed and unquoted.
// None for comments, blank lines and lines without "=".
struct EnvAssignment {
    std::string_view name;
    std::string_view value;
};
std::optional<EnvAssignment> parse_env_line(std::string_view line);

// The folder's .env as UTF-8 text, or why it cannot be read (invalid UTF-8 included).
Result<std::string> read_env_text(const fs::path& folder);

// The value of the first line naming the key exactly; empty when there is none or the file
// cannot be read.
std::string read_env_file_value(const fs::path& folder, std::string_view key);
// The key's effective value: a store key from the store first, then the .env line (a reference
// resolved through the store). A plain value found for a store key moves into the store.
std::string get_env_value(CredentialStore& store, const fs::path& folder, std::string_view key);
// Stores a key's value for the folder: a store key into the store (its lines leave the file; an
// empty value deletes it), any other key as a line KEY=VALUE. A value for a line may not hold
// control characters, so it can never add lines of its own.
Status set_env_value(CredentialStore& store, const fs::path& folder, std::string_view key,
                     std::string_view value);
// Drops every line that starts with KEY= after its leading white space.
Status remove_env_key(const fs::path& folder, std::string_view key);
std::vector<std::string> collect_lines_without_prefix(std::string_view text,
                                                      std::string_view prefix);
// Moves the folder's store keys out of its .env into the store (and a plain n8n key out of its
// credentials file). Failures are ignored; what could not move stays.
void migrate_env_secrets(CredentialStore& store, const fs::path& folder);

}  // namespace qv::credentials
