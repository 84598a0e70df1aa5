#pragma once
// Starting the runtime's installer script where the user can watch it, and reading the status
// file the script keeps.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace qv::hermes {

using json = nlohmann::json;

inline constexpr const char* kInstallerScript = "install_hermes.sh";
inline constexpr const char* kInstallerClosedText =
    "Installer window closed before Hermes was ready";

// <local data>/Quorvinelda/hermes-install-status.json
std::filesystem::path hermes_install_status_path();

// Writes the "starting" status and starts tools/install_hermes.sh in a terminal window
// (x-terminal-emulator) or, without one, detached with its output in hermes-install.log.
// Replies {"ok": true, "pid", "status_path"} or {"error", "ok": false}; fails with
// "missing install_hermes.sh" when the script is not there.
Result<json> launch_hermes_installer();

// The status file as the script left it, corrected when its process is gone while it still
// says "running", plus "discover" and "pid_alive". Never fails.
json hermes_install_status();

// The correction alone: a status whose installer process is gone.
json correct_closed_installer(json status);

}  // namespace qv::hermes
