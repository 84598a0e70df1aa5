#pragma once
// Updating the runtime in place: its gateways are stopped and held back while the runtime's own
// update command runs in a console the user can watch; when that console's script ends, the hold
// is lifted and the master gateway started again.

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/shared_state.h"
#include "core/result.h"
#include "platform/credential_store.h"
#include "runtime/hermes/master_gateway_control.h"

namespace qv::hermes {

using json = nlohmann::json;

inline constexpr const char* kUpdateScriptName = "quorvinelda-hermes-update.sh";
inline constexpr const char* kUpdateLogName = "hermes-update.log";
inline constexpr const char* kNoPythonText = "找不到 Hermes Python";
inline constexpr const char* kNotInstalledText = "Hermes 尚未安裝";
inline constexpr const char* kUpdateHeldText = "hermes_update";

// Every tracked name but "bridge" and "n8n", in the map's order.
std::vector<std::string> collect_gateway_child_names(
    const std::map<std::string, platform::ProcessHandle>& children);

// The console script: runs "hermes update" when a `hermes` command is on its search path, else
// the interpreter's "-m hermes_cli.main update", in the home with HERMES_HOME set. Every value
// single-quoted; refused when one holds a control character.
Result<std::string> hermes_update_script_text(const std::filesystem::path& home,
                                              const std::filesystem::path& python);

// How the watcher follows the console. A terminal may hand the script to a server process and
// return at once, so the watcher follows the script's own process; `grace` is how long it looks
// for that process after the terminal has ended without it being seen.
struct UpdateWatchTiming {
    std::chrono::milliseconds poll{200};
    std::chrono::milliseconds grace{10000};
    std::chrono::milliseconds limit{std::chrono::hours(12)};  // no wait without an end
};

// Replies {"ok": true, "pid"} (the console's process) or {"error", "ok": false}:
// "找不到 Hermes Python", "Hermes 尚未安裝", "hermes_update" while an update already holds the
// gateways, or the text of a failed script write or console start (the hold then lifted).
json launch_hermes_update(RuntimeState& state, platform::CredentialStore& store,
                          const MasterGatewayControl& control, UpdateWatchTiming timing = {});

}  // namespace qv::hermes
