#pragma once
// The self-updater's native half. apply_app_update checks the URL, digest, kind and version and
// the program's own installation, downloads the package beside its final name ("<file>.part"),
// keeps it only when all 64 digits of its SHA-256 match, unpacks a payload (whole: an entry it
// would have to skip fails the update) into a staging folder beside the installation, marks it as
// an installation, and starts the apply script in a session of its own. Only once the
// script has said it is running are the agent processes stopped and the program ended, so that
// any earlier failure leaves everything running and no unverified file behind. One update at a
// time.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "commands/shared_state.h"
#include "core/deployment.h"
#include "core/result.h"

namespace qv::cloud {

using json = nlohmann::json;
namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxUpdateBytes = 209'715'200;
inline constexpr std::string_view kApplyScript = "apply_app_update.sh";

struct UpdateArgs {
    std::string url;
    std::string sha256;
    std::string kind;
    std::string version;
};

// The installation folder of the program at that path (links resolved: <prefix>/bin/quorvinelda
// leads to <prefix>/lib/quorvinelda), or none unless that folder holds the install's marker and
// nothing the marker does not list (install_marker.h): a build tree, a copy of the program in a
// folder shared with other files, a folder under target/debug or target/release (any case and
// separator) are not installations.
std::optional<fs::path> resolve_install_dir(const fs::path& program);

// The apply script in the tools folder, when it is a file there.
std::optional<fs::path> find_apply_script();

// Appends "unix=<seconds> <message>\n" to quorvinelda-update.log in the temporary folder; never
// fails its caller.
void append_update_log(std::string_view message);

struct UpdaterStart {
    fs::path script;  // as found in the tools folder
    fs::path package;
    fs::path install_dir;
    fs::path program;  // the running program
    std::uint32_t pid = 0;
    std::string kind;  // "installer" or "payload"
    fs::path updates_dir;
    fs::path staged_dir;  // the unpacked payload ("" for an installer)
};

// Copies the script into the updates folder and starts the copy with sh in its own session;
// succeeds once the script has reported that it runs.
Status spawn_updater(const UpdaterStart& start);

// What the update needs of the program around it.
struct UpdateHost {
    RuntimeState* runtime = nullptr;
    EventSink emit;
    // Hides the windows and ends the program with code 0.
    std::function<void()> exit_app;
};

Result<json> apply_app_update(const DeploymentRecord& record, const UpdateArgs& args,
                              const UpdateHost& host);

}  // namespace qv::cloud
