#pragma once
// Where the agent runtime lives and which interpreter of its virtual environment to run. Nothing
// is cached: every call reads the settings document and the disk anew.

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

namespace fs = std::filesystem;

// The first non-empty text of settings "paths"."hermes_root", "agent"."hermes_root",
// "paths"."hermes_path", "agent"."hermes_path".
std::optional<fs::path> configured_hermes_path();
// The configured home, else <local data>/hermes, else ./hermes. Never created, never checked.
fs::path hermes_home();
// hermes-agent/venv/bin/python3, then hermes-agent/venv/bin/python, under the home: the first
// that is an existing regular file.
std::optional<fs::path> hermes_venv_python(const fs::path& home);
// Whether the folder is a home of the agent runtime (its "hermes-agent" folder is there) or a
// profile folder "profiles/<slug>" of one. Only such a folder's .env is the runtime's: a stored
// home that points at some other project leaves that project's files alone.
bool holds_runtime(const fs::path& folder);
// settings "agent"."name" when it is a text (even empty), else "Master".
std::string settings_agent_name();

}  // namespace qv
