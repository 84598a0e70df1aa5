#pragma once
// Where the per-user folders of the program live on this system. Every value is read from the
// environment on each call, so tests can point the program at a private home. "~" below is
// $HOME, or the user's home in the password database when HOME is unset.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace qv::platform {

namespace fs = std::filesystem;

// A folder's path as one text, the same for every spelling of it that differs only in "." and
// ".." steps or a separator at the end: what names a folder in a mark or an identifier.
std::string folder_text(const fs::path& folder);

// A non-empty environment variable, or none.
std::optional<std::string> env_text(const char* name);

// "~": $HOME, else the user's home in the password database.
std::optional<fs::path> home_dir();
// Roaming application data: $APPDATA, else $XDG_CONFIG_HOME, else ~/.config.
std::optional<fs::path> roaming_data_dir();
// Local application data: $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share.
std::optional<fs::path> local_data_dir();
// The user's profile folder: $USERPROFILE, else $HOME.
std::optional<fs::path> user_profile_dir();
// Temporary files: $TMPDIR, else /tmp.
fs::path temp_dir();
// Login start-up entries: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::optional<fs::path> autostart_dir();
// The folder that holds the running executable, when it can be found.
std::optional<fs::path> executable_dir();
// The running executable's full path, or the system's error text.
Result<fs::path> executable_path();

}  // namespace qv::platform
