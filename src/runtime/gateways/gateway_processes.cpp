/*
 * Finds the processes that belong to an agent's gateway and ends them. Each check starts from a
 * pid, passes it through own_process, and then reads the process's arguments, working folder or
 * environment afresh, so no answer is kept from one call to the next. The ending functions turn a
 * matching pid into a ProcInfo and hand its tree to the platform layer. Where a listener or a
 * single pid is to be ended, a launcher above it is preferred to the process itself, so the tree
 * is taken from its top.
 */
#include "runtime/gateways/gateway_processes.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/text_util.h"
#include "platform/listeners.h"
#include "platform/proc_table.h"
#include "runtime/gateways/launchers.h"

namespace qv::gateways {

namespace {

// Steps climbed above the starting process. The loop that uses it counts from 0 to 3 inclusive, so
// up to four processes are looked at.
constexpr int kLauncherLevels = 3;

// The path as the file system resolves it, without a trailing separator; the plain normal form
// when it cannot be resolved.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    if (ec) out = path.lexically_normal();
    // "/a/b/" has an empty last part, so its parent "/a/b" is taken; otherwise it would differ
    // from "/a/b" in a comparison. The root has no last part either and has to stay as it is.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) {
        out = out.parent_path();
    }
    return out;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return resolved(a) == resolved(b);
}

// A process of this user other than pid 1 and this program.
std::optional<platform::ProcInfo> own_process(std::uint32_t pid) {
    // Pid 0 is refused here too. The checks below all come through this function, so neither this
    // program nor pid 1 can be picked for ending.
    if (pid <= 1 || static_cast<pid_t>(pid) == ::getpid()) return std::nullopt;
    auto info = platform::read_proc_info(static_cast<pid_t>(pid));
    if (!info || info->ended() || info->uid != ::geteuid()) return std::nullopt;
    return info;
}

bool runs_gateway_command(const std::vector<std::string>& args) {
    // The three words must stand next to each other but may start anywhere, as after "python -m".
    // Writing i + 2 < size keeps a list shorter than three from wrapping the unsigned subtraction
    // size - 2.
    for (std::size_t i = 0; i + 2 < args.size(); ++i) {
        if (args[i] == "hermes_cli.main" && args[i + 1] == "gateway" && args[i + 2] == "run") {
            return true;
        }
    }
    return false;
}

Status kill_tree(const platform::ProcInfo& info) {
    // A pid can be given to a new process once the old one is gone; the start time passed with it
    // tells the two apart.
    return platform::kill_process_tree(static_cast<std::uint32_t>(info.pid), info.start);
}

}  // namespace

std::vector<fs::path> master_launcher_paths(const fs::path& home) {
    const fs::path service = home / kGatewayServiceDir;
    return {service / kMasterLauncher, service / kLoginLauncher};
}

fs::path profile_launcher_path(const fs::path& profile, std::string_view slug) {
    return profile / kGatewayServiceDir / profile_launcher_name(slug);
}

bool runs_gateway_of(std::uint32_t pid, const fs::path& folder) {
    if (!own_process(pid)) return false;
    const auto p = static_cast<pid_t>(pid);
    auto args = platform::read_argv(p);
    if (!args || !runs_gateway_command(*args)) return false;
    // A working folder that is unreadable or lies elsewhere does not settle the matter:
    // HERMES_HOME is still asked, and an unset or empty value there means no match.
    if (auto cwd = platform::read_cwd(p); cwd && same_path(*cwd, folder)) return true;
    auto home = platform::read_environ_value(p, "HERMES_HOME");
    return home && !home->empty() && same_path(*home, folder);
}

bool runs_launcher(std::uint32_t pid, const std::vector<fs::path>& launchers) {
    if (!own_process(pid)) return false;
    auto args = platform::read_argv(static_cast<pid_t>(pid));
    if (!args) return false;
    for (const auto& arg : *args) {
        // Only absolute arguments are compared: a relative one would be resolved against this
        // program's working folder, not that of the process.
        if (arg.empty() || arg.front() != '/') continue;
        for (const auto& launcher : launchers) {
            // Equal text spares the file system lookup; same_path then catches a launcher reached
            // through a symbolic link.
            if (arg == launcher.string() || same_path(arg, launcher)) return true;
        }
    }
    return false;
}

std::optional<std::uint32_t> marked_launcher_of(std::uint32_t pid,
                                                const std::vector<fs::path>& launchers) {
    // The nearest match wins. With listener 900 started by launcher 850, level 0 finds nothing and
    // level 1 returns 850. An ancestor that own_process refuses ends the climb.
    std::uint32_t current = pid;
    for (int level = 0; level <= kLauncherLevels; ++level) {
        auto info = own_process(current);
        if (!info) return std::nullopt;
        if (runs_launcher(current, launchers)) return current;
        if (info->ppid <= 1) return std::nullopt;
        current = static_cast<std::uint32_t>(info->ppid);
    }
    return std::nullopt;
}

bool is_agent_gateway(std::uint32_t pid, const fs::path& folder,
                      const std::vector<fs::path>& launchers) {
    return runs_gateway_of(pid, folder) || marked_launcher_of(pid, launchers).has_value();
}

std::optional<std::uint32_t> parse_pid_text(std::string_view text) {
    std::string_view t = trim_unicode_view(text);
    // from_chars takes no plus sign, so one is removed first; the digit check then refuses a
    // second sign or a minus. " +0042" gives 42, while 4294967296 overflows 32 bits and gives
    // none.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || value == 0) return std::nullopt;
    return value;
}

ListenerSweep sweep_port_listeners(std::uint16_t port, const fs::path& folder,
                                   const std::vector<fs::path>& launchers) {
    ListenerSweep sweep;
    for (std::uint32_t listener : platform::port_listener_pids(port)) {
        std::optional<std::uint32_t> victim = marked_launcher_of(listener, launchers);
        if (!victim && runs_gateway_of(listener, folder)) victim = listener;
        // Read again just before the kill, for the start time and because the process may have
        // ended since it was matched.
        auto info = victim ? own_process(*victim) : std::nullopt;
        if (!info) {
            // A listener that has gone in the meantime is not reported as left alone.
            if (platform::is_process_alive(listener)) sweep.unmarked.push_back(listener);
            continue;
        }
        if (auto killed = kill_tree(*info); killed) {
            sweep.killed.push_back(*victim);
        } else {
            sweep.failures.push_back(killed.error());
        }
    }
    return sweep;
}

namespace {

// Kills the tree of every process `marked` picks; the list is taken whole before the first kill,
// so that a dying tree cannot change what is picked.
template <class Marked>
platform::KillReport kill_marked_processes(const Marked& marked) {
    platform::KillReport report;
    std::vector<platform::ProcInfo> picked;
    for (const auto& p : platform::list_processes()) {
        if (marked(static_cast<std::uint32_t>(p.pid))) picked.push_back(p);
    }
    for (const auto& p : picked) {
        if (auto killed = kill_tree(p); killed) {
            report.killed.push_back(static_cast<std::uint32_t>(p.pid));
        } else {
            report.failures.push_back(killed.error());
        }
    }
    return report;
}

}  // namespace

platform::KillReport kill_gateway_processes(const fs::path& folder,
                                            const std::vector<fs::path>& launchers) {
    // Ancestors are not climbed here, since the whole process list is tested and a launcher
    // matches by itself. A launcher and its gateway can both be picked, and each then gets its own
    // kill.
    return kill_marked_processes([&](std::uint32_t pid) {
        return runs_launcher(pid, launchers) || runs_gateway_of(pid, folder);
    });
}

bool runs_with_profile_flag(std::uint32_t pid, const std::vector<std::string>& names) {
    if (!own_process(pid)) return false;
    auto args = platform::read_argv(static_cast<pid_t>(pid));
    if (!args) return false;
    for (std::size_t i = 0; i + 1 < args->size(); ++i) {
        // Flag and name must be two separate arguments, so "--profile=name" does not match. Empty
        // names are passed over, or an empty argument would match them.
        if ((*args)[i] != "--profile") continue;
        for (const auto& n : names) {
            if (!n.empty() && (*args)[i + 1] == n) return true;
        }
    }
    return false;
}

bool kill_if_agent_process(std::uint32_t pid, const fs::path& folder,
                           const std::vector<fs::path>& launchers,
                           const std::vector<std::string>& names) {
    std::optional<std::uint32_t> victim = marked_launcher_of(pid, launchers);
    if (!victim && (runs_gateway_of(pid, folder) || runs_with_profile_flag(pid, names))) {
        victim = pid;
    }
    auto info = victim ? own_process(*victim) : std::nullopt;
    // False covers both a process without the marks and a kill that failed.
    return info && kill_tree(*info).ok();
}

platform::KillReport kill_profile_flag_processes(const std::vector<std::string>& names) {
    return kill_marked_processes(
        [&](std::uint32_t pid) { return runs_with_profile_flag(pid, names); });
}

}  // namespace qv::gateways
