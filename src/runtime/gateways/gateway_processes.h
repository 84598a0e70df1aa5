#pragma once
// Recognising the runtime's gateway processes, so that a stop reaches only them. A process
// carries a gateway's marks when one of its arguments is the full path of one of the agent's
// launchers, or when it runs "hermes_cli.main gateway run" with the agent's folder as its working
// folder or HERMES_HOME. Only this user's processes are looked at; pid 1 and this process never.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace qv::gateways {

namespace fs = std::filesystem;

// The launchers that start the agent's gateway: the master's two in the runtime home, or the
// profile's own.
std::vector<fs::path> master_launcher_paths(const fs::path& home);
fs::path profile_launcher_path(const fs::path& profile, std::string_view slug);

bool runs_gateway_of(std::uint32_t pid, const fs::path& folder);
bool runs_launcher(std::uint32_t pid, const std::vector<fs::path>& launchers);
// The process itself, or one of its three nearest ancestors, runs one of the launchers: that
// process (the launcher that started it). None when there is none.
std::optional<std::uint32_t> marked_launcher_of(std::uint32_t pid,
                                                const std::vector<fs::path>& launchers);
// The listener belongs to the agent's gateway: it runs it, or a launcher of the agent started it.
bool is_agent_gateway(std::uint32_t pid, const fs::path& folder,
                      const std::vector<fs::path>& launchers);

// A decimal process id as the runtime and the start script write it: trimmed, an optional '+',
// digits only, at most 32 bits, not 0.
std::optional<std::uint32_t> parse_pid_text(std::string_view text);

struct ListenerSweep {
    std::vector<std::uint32_t> killed;
    std::vector<std::string> failures;
    std::vector<std::uint32_t> unmarked;  // listeners left alone: not the agent's gateway
};

// Ends what listens on the port for the agent: for each listener, the marked launcher among it
// and its three nearest ancestors goes with all its descendants; else a listener that runs the
// agent's gateway goes with its descendants; any other listener is left alone and named.
ListenerSweep sweep_port_listeners(std::uint16_t port, const fs::path& folder,
                                   const std::vector<fs::path>& launchers);

// Ends every process of this user that carries the agent's marks, each with its descendants.
platform::KillReport kill_gateway_processes(const fs::path& folder,
                                            const std::vector<fs::path>& launchers);

// The process's arguments hold "--profile" followed by one of the names, whole.
bool runs_with_profile_flag(std::uint32_t pid, const std::vector<std::string>& names);
// Ends the process with its descendants only when it carries the agent's marks: a marked
// launcher among it and its ancestors (that launcher goes), its gateway, or a whole
// "--profile <name>" argument. True when something was ended.
bool kill_if_agent_process(std::uint32_t pid, const fs::path& folder,
                           const std::vector<fs::path>& launchers,
                           const std::vector<std::string>& names);
// Ends every process of this user with a whole "--profile <name>" argument, with its
// descendants.
platform::KillReport kill_profile_flag_processes(const std::vector<std::string>& names);

}  // namespace qv::gateways
