#pragma once
// The per-user data folder and the paths of the documents kept in it. Paths are built anew on
// every call, so a folder that becomes available later is used from then on.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppIdentifier = "com.quorvinelda.desktop";

// The roaming data folder joined with the identifier, or "." when there is none. Not created.
fs::path app_data_dir();
// The data folder joined with the name; creates the folder first (failures ignored).
fs::path app_data_file(std::string_view name);
fs::path settings_path();
fs::path setup_state_path();
fs::path chat_history_path();
fs::path task_skill_meta_path();

// A path as text for replies and messages; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);

// The program's own folder under local application data ("Quorvinelda"): install status files,
// tool files, logs. Not created.
fs::path local_app_dir();

}  // namespace qv
