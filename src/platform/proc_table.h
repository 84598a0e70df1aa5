#pragma once
// Read-only views of the system's process table (/proc): identity, parent, owner, state and
// command line of each process. Used by the process helpers for liveness, tree kills and
// command-line matching.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

struct ProcInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    char state = '?';         // 'R', 'S', 'Z', ... as the kernel reports it
    std::uint64_t start = 0;  // start time in clock ticks since boot: tells reused pids apart
    uid_t uid = 0;
    bool ended() const { return state == 'Z' || state == 'X'; }
};

std::optional<ProcInfo> read_proc_info(pid_t pid);
std::vector<ProcInfo> list_processes();
// The command line with its arguments joined by single blanks; none when unreadable.
std::optional<std::string> read_cmdline(pid_t pid);
// The command line's arguments, one element each; none when unreadable.
std::optional<std::vector<std::string>> read_argv(pid_t pid);
// The value of one variable of the process's environment (as it was started); none when it is
// not set or the environment cannot be read (another user's process).
std::optional<std::string> read_environ_value(pid_t pid, std::string_view name);
// The process's working folder; none when it cannot be read.
std::optional<std::filesystem::path> read_cwd(pid_t pid);
// Descendants of root (not root itself) owned by uid, from one snapshot of the table.
std::vector<ProcInfo> descendants_of(pid_t root, uid_t uid, const std::vector<ProcInfo>& table);

}  // namespace qv::platform
