#pragma once
// Child processes without a window: start, run and capture, liveness, tree kills, kills by
// command line and program lookup. Every wait has a deadline; every kill is checked against the
// process's recorded start time and owner, and a kill that did not happen is reported.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace qv::platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process as this program started or found it: the pid and its start time, so a later kill
// never hits another process that reused the pid.
struct ProcessHandle {
    std::uint32_t pid = 0;
    std::uint64_t start = 0;
    bool operator==(const ProcessHandle&) const = default;
};

struct SpawnOptions {
    std::map<std::string, std::string> env;  // added to or replacing the inherited environment
    std::optional<fs::path> cwd;
    std::optional<fs::path> output_file;  // standard output and error appended here, else /dev/null
    bool new_session = true;              // long-lived children leave our terminal and group
};

struct RunOptions {
    std::map<std::string, std::string> env;
    std::optional<fs::path> cwd;
    std::chrono::milliseconds deadline = 60s;
    bool capture_stderr = false;
    std::optional<std::string> input;  // written to standard input, which is then closed
};

struct RunOutput {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;  // -1 when killed by a signal or not started
    std::string out;     // standard output, invalid UTF-8 replaced by U+FFFD
    std::string err;     // standard error when captured
    std::string start_error;
};

// Resolves a program name as the system would, but on PATH only: a bare name is never looked up
// in the current folder. A name holding '/' is taken as a path.
std::optional<fs::path> resolve_program(const std::string& program);

// Starts a long-lived child and lets it go: it is reaped in the background once it ends.
Result<ProcessHandle> spawn_detached(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const SpawnOptions& options = {});

// As spawn_detached, with one more channel: the child gets the write end of a pipe as descriptor
// 3 and counts as started only once it has written a line there ("I am running and have my
// arguments"). Without that line within the deadline (or when the pipe closes first) the child's
// tree is killed and the start fails.
Result<ProcessHandle> spawn_detached_when_ready(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options,
                                                std::chrono::milliseconds deadline);
// Runs a program with the standard streams on /dev/null (output captured when asked) and waits
// for it up to the deadline; past it the child's tree is killed and timed_out is set.
RunOutput run_hidden_capture(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options = {});
RunOutput spawn_hidden(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds deadline = 60s);

// The handle of a running process, with its current start time; none when it is gone.
std::optional<ProcessHandle> process_handle(std::uint32_t pid);

// True while the process exists and has not ended (a zombie counts as ended).
bool is_process_alive(std::uint32_t pid);
// As above, and only while it is still the process of that handle.
bool is_process_alive(const ProcessHandle& handle);

// Kills the process and all its descendants that belong to this user. pid 0 does nothing. With
// an expected start time, a pid that now names another process is left alone (the tracked one
// is gone). Refused for pid 1, this process and other users' processes; an error when a process
// could be signalled but was still there at the deadline.
Status kill_process_tree(std::uint32_t pid, std::optional<std::uint64_t> expected_start = {},
                         std::chrono::milliseconds deadline = 5s);
inline Status kill_process_tree(const ProcessHandle& h, std::chrono::milliseconds deadline = 5s) {
    return kill_process_tree(h.pid, h.start, deadline);
}

struct KillReport {
    std::vector<std::uint32_t> killed;
    std::vector<std::string> failures;
    bool ok() const { return failures.empty(); }
};

// A test of a process's arguments (argv, each whole) that says whether it runs a given program.
using ArgvMatch = std::function<bool(const std::vector<std::string>& argv)>;

// Runs a Python script of that file name: the program is a Python interpreter ("python",
// "python3", "python3.11", any folder) and its first argument names the script (any folder, the
// file name exact). An editor, `tail` or `grep` on the same file is no match.
ArgvMatch runs_python_script(std::string file_name);
// Runs the program at that path: the program itself is that file, or, when the file is a "#!"
// script, the interpreter its first line names runs it (the script as its first argument, after
// the one argument the "#!" line may add), as the system starts such a script.
ArgvMatch runs_program(const fs::path& program);

// Ends every process of this user, other than this one and pid 1, whose arguments match: each
// is asked to stop (SIGTERM) first; what is still there after the grace, and what each of them
// had started, is killed. `killed` names the matched processes that are gone.
KillReport end_processes(const ArgvMatch& matches, std::chrono::milliseconds grace = 2s,
                         std::chrono::milliseconds deadline = 5s);

// Every executable file named `name` in the folders of PATH, in PATH order. Empty and relative
// PATH entries (which would mean the current folder) are skipped.
std::vector<fs::path> find_on_path(const std::string& name);

// Reaps children that were let go (spawn_detached) so that none lingers as a zombie.
void reap_detached_children();

}  // namespace qv::platform
