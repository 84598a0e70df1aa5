#pragma once
// Finding and stopping the gateway processes that belong to one runtime home, wherever they came
// from (this run, an earlier one, a login start-up script), without touching anything else on
// the port or the machine: a process is the home's only by its own marks.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/proc_table.h"
#include "platform/process.h"

namespace qv::gateways {

// Text in the command line of every gateway process of the runtime.
inline constexpr const char* kGatewayCommandText = "hermes_cli.main gateway";
// Every launcher script's name begins with this.
inline constexpr const char* kLauncherPrefix = "Hermes_Gateway_";

// Whether `path` is `folder` or lies inside it (both made absolute and normalised, links
// resolved where they exist).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// This user's processes (never pid 1 or this one) that are gateways of the home (the gateway
// command text in their command line, and HERMES_HOME or the working folder in the home) or
// the home's launchers (an argument naming a "Hermes_Gateway_" script inside the home).
std::vector<platform::ProcInfo> home_gateway_processes(const std::filesystem::path& home);

// Kills each of them with its descendants. Failures are reported, one text each.
platform::KillReport stop_home_gateways(const std::filesystem::path& home);

}  // namespace qv::gateways
