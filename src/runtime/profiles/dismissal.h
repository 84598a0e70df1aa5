#pragma once
// Dismissing an agent: the preview (which agent is meant, whether it may go, what would be
// removed) and the dismissal itself (its gateway processes stopped by their marks, its profile
// folder and app-data folder removed, its start-up lines, registry entry and current-agent mark
// dropped). The master is never dismissed; ids that are not plain folder names are refused
// before anything is looked at.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_registry.h"
#include "commands/shared_state.h"
#include "core/result.h"

namespace qv::profiles {

namespace fs = std::filesystem;
using json = nlohmann::json;

// How long a dismissal waits, and how it removes a folder tree. The defaults are the program's;
// tests shorten the waits and put in a remover that leaves a folder in place.
struct DismissalSettings {
    std::chrono::milliseconds gateway_wait{8000};  // the folder's gateway processes to end
    std::chrono::milliseconds poll{200};
    std::chrono::milliseconds removal_pause{250};  // between two attempts at a folder
    int removal_attempts = 10;
    std::function<void(const fs::path&)> remove_tree = [](const fs::path& folder) {
        std::error_code ec;
        fs::remove_all(folder, ec);  // a link is removed as a link
    };
};
DismissalSettings& dismissal_settings();

// The agent's folder under <data>/agents, found ignoring ASCII letter case.
std::optional<fs::path> find_agent_data_dir(const std::string& id);

// The dismissable shape {agent_data, can_dismiss: true, gateway_cmd, hermes_path, id, name, ok,
// targets, warning_keys}, the master's {can_dismiss: false, error_key, id: "Hermes", name, ok,
// targets: [], warning_keys: ["master_protected"]}, or {error: "invalid agent id", ok: false}.
json preview_dismiss_agent(const std::optional<std::string>& agent_id);

// Removes a folder that is a direct child of <home>/profiles or <data>/agents (a link as a link),
// trying up to the settings' number of times. Fails with "refused" for any other folder (nothing
// is touched), or with the folder's path when it is still there.
Status remove_agent_folder(const fs::path& home, const fs::path& folder);
// As remove_agent_folder for a profile folder, which first leaves <home>/profiles in one step
// (moved into a staging folder of its own, profile_staging.h) and is deleted there. `staging`
// then names that folder, which the caller removes once the rest of the dismissal is done: if
// the process ends before, the next start finishes the dismissal. A folder that will not go is
// put back (its path is the reason); one that can neither go nor go back stays in staging.
Status remove_profile_folder(const fs::path& home, const fs::path& profile,
                             std::optional<fs::path>& staging);

// The port of the first "API_SERVER_PORT=" line of a profile's .env whose value (blanks and
// double quotes around it dropped, an optional '+') is a decimal number up to 65535.
std::optional<std::uint16_t> env_api_server_port(std::string_view env_text);

// The trimmed id and the profile folder's own name, sorted, without ASCII-case repeats.
std::vector<std::string> agent_name_variants(const fs::path& profile, const std::string& id);

// {deleted, errors, folder_gone, id, message, name, ok} or a refusal ({error: "master_protected",
// error_key, ok: false, preview}, {error: "master_protected", ok: false}, {error: "invalid agent
// id", ok: false}).
json dismiss_agent(RuntimeState& state, const std::optional<std::string>& agent_id);

void register_dismissal_commands(CommandBodies& bodies);

}  // namespace qv::profiles
