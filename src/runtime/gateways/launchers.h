#pragma once
// The shell scripts that start the runtime's gateways, the start script of the master's
// launchers, and the launch itself. A launcher prepares the runtime's environment, changes to
// the agent's folder and runs the runtime's Python without exec, so it stays the gateway's parent
// and a tree kill from it ends the gateway. Every value written into a script is single-quoted;
// a value with a control character is refused and nothing is started.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/credential_store.h"
#include "platform/process.h"

namespace qv::gateways {

namespace fs = std::filesystem;

inline constexpr std::string_view kGatewayServiceDir = "gateway-service";
inline constexpr std::string_view kMasterLauncher = "Hermes_Gateway_master.sh";
inline constexpr std::string_view kLoginLauncher = "Hermes_Gateway.sh";
inline constexpr std::string_view kStartScript = "hydrate_wincred_env.py";
inline constexpr std::string_view kMarkerFile = "gateway.hydrated.pid";
inline constexpr std::string_view kMasterTitle =
    "Hermes Agent Gateway \xE2\x80\x94 master (Quorvinelda app lifecycle)";
inline constexpr std::string_view kLoginTitle =
    "Hermes Agent Gateway \xE2\x80\x94 default profile (login via start_all_hidden.sh)";
// Set in every gateway's environment by the program, which hands the stored keys over itself:
// the start script then leaves the Secret Service alone.
inline constexpr std::string_view kKeysFromAppVariable = "QUORVINELDA_KEYS_FROM_APP";

// The text as one single-quoted shell word ("'" becomes '\''); an error for a control character.
Result<std::string> sh_quote(std::string_view text);

// "Hermes_Gateway_<slug>.sh", the slug as given.
std::string profile_launcher_name(std::string_view slug);

// The master's launcher: runs the start script with the runtime's Python and "--accept-hooks",
// with HERMES_HOME the runtime home.
Result<std::string> render_master_launcher(std::string_view title, const fs::path& home,
                                           const fs::path& python, const fs::path& script);
// A profile's launcher: runs "-m hermes_cli.main gateway run --accept-hooks" with HERMES_HOME the
// profile folder and the runtime home's "bin" first on PATH.
Result<std::string> render_profile_launcher(std::string_view slug, const fs::path& profile,
                                            const fs::path& home, const fs::path& python);

// The start script "hydrate_wincred_env.py": when not started by the program, loads the stored
// keys from the Secret Service into its environment; then writes its process id to
// "gateway.hydrated.pid" in HERMES_HOME and becomes the gateway (exec, same process id).
const std::string& start_script_text();

// The variables a gateway gets besides the program's own environment: every stored key (not
// blank, not a reference), the secret keys the agent folder's .env names, and N8N_API_KEY, later
// ones replacing earlier ones; names that are not plain variable names, internal or reserved
// keys are left out.
std::map<std::string, std::string> launch_environment(platform::CredentialStore& store,
                                                      const fs::path& folder);

// The name a gateway started from the launcher is tracked under: "master" for the runtime home's,
// profile_gateway_name(<slug>) for a profile's (the slug as the launcher's name holds it).
std::string tracked_gateway_name(const fs::path& folder, const fs::path& launcher);

// Moves the folder's .env secrets into the store, then starts "/bin/sh <launcher>" in a session
// of its own with the launch environment and the program's child marks under the tracked name
// (platform/child_marks.h), streams on /dev/null, without waiting.
Result<platform::ProcessHandle> launch_gateway_cmd(platform::CredentialStore& store,
                                                   const fs::path& folder,
                                                   const fs::path& launcher);

}  // namespace qv::gateways
