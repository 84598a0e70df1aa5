/*
 * Turns the platform's per-user folders into document paths; each named document goes through
 * app_data_file, so asking for its path, even just to read it, tries to create the data folder.
 */
#include "documents/app_data.h"

#include <system_error>

#include "core/text_util.h"
#include "platform/folders.h"

namespace qv {

fs::path app_data_dir() {
    auto roaming = platform::roaming_data_dir();
    if (!roaming) return fs::path(".");
    return *roaming / kAppIdentifier;
}

fs::path app_data_file(std::string_view name) {
    fs::path dir = app_data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir / name;
}

fs::path settings_path() {
    return app_data_file("settings.json");
}
fs::path setup_state_path() {
    return app_data_file("quorvinelda_setup.json");
}
fs::path chat_history_path() {
    return app_data_file("chat_history.json");
}
fs::path task_skill_meta_path() {
    return app_data_file("task_skill_meta.json");
}

std::string path_text(const fs::path& path) {
    return sanitize_utf8(path.native());
}

fs::path local_app_dir() {
    auto local = platform::local_data_dir();
    // Without a platform folder this is "./Quorvinelda", whereas app_data_dir then answers "."
    // alone, without its identifier.
    return (local ? *local : fs::path(".")) / "Quorvinelda";
}

}  // namespace qv
