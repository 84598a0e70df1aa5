#pragma once
// Stopping what is not tied to one start: every child this run tracks (the session's gateways,
// the bridge, n8n), what listens on one profile port for an agent, and the process ids the
// runtime records in a folder.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/command_registry.h"
#include "commands/shared_state.h"
#include "runtime/gateways/gateway_processes.h"

namespace qv::gateways {

namespace fs = std::filesystem;

// {"killed": ["<name>:<pid>", ...], "ok": true}: every tracked child is taken out of `children`
// and its tree ended; only those that were ended are named. Then every process of this user
// that runs the bridge script or the n8n launcher (end_bridge_processes, runs_program: the
// program itself, never a process that merely names the file) is asked to stop, and killed after
// a short grace. Never fails.
nlohmann::json stop_session_gateways(RuntimeState& state);

// Ends what listens on the port for the agent of `folder` (as sweep_port_listeners: only
// processes carrying the agent's marks). Ports 0 and 8642 (the master's) are left alone.
ListenerSweep kill_port_listeners(std::uint16_t port, const fs::path& folder,
                                  const std::vector<fs::path>& launchers);

// The process ids the runtime recorded in the folder ("gateway.pid" as decimal text,
// "gateway.lock"'s "pid" member), ascending, without repeats; unreadable files give none.
std::vector<std::uint32_t> gateway_pids_of_dir(const fs::path& folder);
// The same from the two files' texts (none for a file that could not be read).
std::vector<std::uint32_t> gateway_pids_of_texts(std::optional<std::string_view> pid_text,
                                                 std::optional<std::string_view> lock_text);

void register_session_stop_commands(CommandBodies& bodies);

}  // namespace qv::gateways
