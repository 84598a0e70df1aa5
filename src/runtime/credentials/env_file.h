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
// The key's effective value (empty when it has none): a store key from the store first, then the
// .env line (a reference resolved through the store). A plain value found for a store key moves
// into the store. An error when the store would have to be asked and cannot be.
Result<std::string> get_env_value(CredentialStore& store, const fs::path& folder,
                                  std::string_view key);
// Why a value cannot stand in a line KEY=VALUE so that the runtime's dotenv loader reads back
// exactly what was typed; none when it can. The value must be UTF-8 (the file is read as UTF-8
// text). Such lines are written unquoted, so the value may hold no control character (C0, DEL, C1)
// and no line or paragraph separator (they would end the line), no "$" or "`" (the loader expands
// ${...}), no quote or backslash (a leading quote starts a quoted value, with escapes), and no "#"
// after white space (a comment to the loader).
std::optional<std::string> env_line_value_refusal(std::string_view value);

// Stores a key's value for the folder: a store key into the store (its lines leave the file; an
// empty value deletes it, and a deletion the store refused is an error), any other key as a line
// KEY=VALUE. A line's key may not be reserved (is_reserved_env_key) and its value must pass
// env_line_value_refusal. The .env is edited only in a folder that holds the runtime (or does not
// exist yet); elsewhere a line is refused.
Status set_env_value(CredentialStore& store, const fs::path& folder, std::string_view key,
                     std::string_view value);
// Drops every line the reader takes as the key's assignment (KEY=..., also with white space
// around the name). In a folder that holds no runtime the .env is not the runtime's: it is left
// alone (and that is no failure).
Status remove_env_key(const fs::path& folder, std::string_view key);
std::vector<std::string> collect_lines_without_key(std::string_view text, std::string_view key);
// Moves the folder's store keys out of its .env into the store (and a plain n8n key out of its
// credentials file). Failures are ignored; what could not move stays. Only a folder that holds
// the runtime is migrated; get_env_value moves a value only out of such a folder too.
void migrate_env_secrets(CredentialStore& store, const fs::path& folder);

}  // namespace qv::credentials
