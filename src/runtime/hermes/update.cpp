/*
 * Stops the home's gateways, writes a shell script that updates the runtime, and runs it in a
 * terminal or as a detached process. A background watcher is created first and waits on a promise
 * for the console's process handle; it then follows the script through the process table, lifts
 * the update hold and starts the master gateway if the home is ready. The hold is the shared flag
 * that admits one update at a time. Once it is taken, the launching call clears it on its own
 * failures, and the watcher clears it after a console has started.
 */
#include "runtime/hermes/update.h"

#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/folders.h"
#include "platform/proc_table.h"
#include "platform/process.h"
#include "runtime/gateways/gateways.h"
#include "runtime/hermes/background_tasks.h"
#include "runtime/hermes/readiness.h"

namespace qv::hermes {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

json refusal(std::string error) {
    return json{{"error", std::move(error)}, {"ok", false}};
}

// Whether the process runs the update script itself ("sh <script> ...").
bool runs_script(pid_t pid, const fs::path& script) {
    auto argv = platform::read_argv(pid);
    // The script must be the second argument. A terminal started as "x-terminal-emulator -e
    // /bin/sh <script>" has "-e" there, so the terminal itself is not mistaken for the script.
    if (!argv || argv->size() < 2 || (*argv)[1] != script.native()) return false;
    return fs::path((*argv)[0]).filename() == "sh";
}

bool script_running(const fs::path& script) {
    const uid_t me = ::geteuid();
    for (const auto& p : platform::list_processes()) {
        if (p.uid == me && !p.ended() && runs_script(p.pid, script)) return true;
    }
    return false;
}

// Returns when the update script has ended: once seen, when it is gone; never seen, when the
// console is gone and the grace has passed (it ran and ended between two looks, or never ran).
void wait_for_update_script(const platform::ProcessHandle& console, const fs::path& script,
                            const UpdateWatchTiming& timing) {
    // At the limit the function returns even if the script still runs, and the caller then lifts
    // the hold all the same.
    const auto until = Clock::now() + timing.limit;
    bool seen = false;
    std::optional<Clock::time_point> grace_until;
    while (Clock::now() < until) {
        // An exited child stays in the process table as a zombie until it is reaped, so this comes
        // before the looks at the table.
        platform::reap_detached_children();
        if (script_running(script)) {
            seen = true;
        } else if (seen) {
            return;
        } else if (!platform::is_process_alive(console)) {
            // Set once, at the first look that finds the console gone and the script unseen. With
            // the default 10000 ms grace and 200 ms poll that leaves roughly 50 more looks; with a
            // grace of zero the next line returns in the same round.
            if (!grace_until) grace_until = Clock::now() + timing.grace;
            if (Clock::now() >= *grace_until) return;
        }
        std::this_thread::sleep_for(timing.poll);
    }
}

// The console the user watches: a terminal window when the desktop has one, else the script
// alone, detached, its output kept in a log.
Result<platform::ProcessHandle> start_console(const fs::path& script, const fs::path& home,
                                              bool& console_is_script) {
    platform::SpawnOptions options;
    options.cwd = home;
    if (!platform::find_on_path("x-terminal-emulator").empty()) {
        // Set before the spawn in both branches; the watcher reads it to choose its grace.
        console_is_script = false;
        return platform::spawn_detached("x-terminal-emulator", {"-e", "/bin/sh", script.native()},
                                        options);
    }
    console_is_script = true;
    std::error_code ec;
    // The error is not examined here; the outcome reported is that of the spawn.
    fs::create_directories(local_app_dir(), ec);
    options.output_file = local_app_dir() / kUpdateLogName;
    return platform::spawn_detached("/bin/sh", {script.native()}, options);
}

// Gives the port up to about five seconds to fall silent, then returns either way: the update goes
// ahead even if something still answers there.
void wait_for_master_port_silence() {
    const auto until = Clock::now() + 5s;
    while (gateways::loopback_health_ok(gateways::kMasterGatewayPort) && Clock::now() < until) {
        std::this_thread::sleep_for(150ms);
    }
}

}  // namespace

std::vector<std::string> collect_gateway_child_names(
    const std::map<std::string, platform::ProcessHandle>& children) {
    std::vector<std::string> out;
    for (const auto& [name, handle] : children) {
        // These two are left out so that they keep running through the update.
        if (name != "bridge" && name != "n8n") out.push_back(name);
    }
    return out;
}

Result<std::string> hermes_update_script_text(const fs::path& home, const fs::path& python) {
    auto q_home = shell_quote(home.native());
    if (!q_home) return q_home;
    auto q_bin = shell_quote((home / "bin").native());
    if (!q_bin) return q_bin;
    auto q_scripts = shell_quote((home / "hermes-agent/venv/bin").native());
    if (!q_scripts) return q_scripts;
    auto q_python = shell_quote(python.native());
    if (!q_python) return q_python;
    // The paths are single-quoted, while $HOME and $PATH sit in double quotes so the shell expands
    // them at run time. The home's own bin folder comes first in the search path, then the virtual
    // environment's. The closing read keeps the script's process alive in a terminal, and since
    // the watcher follows that process, the gateway comes back only after the user ends it.
    return "#!/bin/sh\n"
           "[ -t 1 ] && printf '\\033]0;%s\\007' 'Hermes Update'\n"
           "cd " +
           *q_home +
           " || exit 1\n"
           "HERMES_HOME=" +
           *q_home +
           "\n"
           "export HERMES_HOME\n"
           "PATH=" +
           *q_bin + ":" + *q_scripts +
           ":\"$HOME/.local/bin:$PATH\"\n"
           "export PATH\n"
           "PYTHONIOENCODING='utf-8'\n"
           "export PYTHONIOENCODING\n"
           "echo 'Gateway closed. Running hermes update...'\n"
           "echo\n"
           "if command -v hermes >/dev/null 2>&1; then\n"
           "    hermes update\n"
           "else\n"
           "    " +
           *q_python +
           " -m hermes_cli.main update\n"
           "fi\n"
           "echo\n"
           "echo 'Update finished. Close this window to restart the Quorvinelda gateway.'\n"
           "# In a terminal the window stays until the user closes it.\n"
           "if [ -t 0 ]; then read _; fi\n";
}

json launch_hermes_update(RuntimeState& state, platform::CredentialStore& store,
                          const MasterGatewayControl& control, UpdateWatchTiming timing) {
    const fs::path home = hermes_home();
    const auto python = hermes_venv_python(home);
    if (!python) return refusal(kNoPythonText);
    if (!readiness_ok(hermes_readiness(home.native()))) return refusal(kNotInstalledText);
    bool expected = false;
    // The exchange lets one of two simultaneous requests through. The checks above come first so
    // that their refusals have no hold to undo; each failure return below must clear it.
    if (!state.update_hold.compare_exchange_strong(expected, true)) {
        return refusal(kUpdateHeldText);
    }

    state.children.with([](auto& children) {
        for (const auto& name : collect_gateway_child_names(children)) {
            // The names are copies collected from this same map, so the lookup succeeds and
            // erasing does not disturb the loop.
            auto it = children.find(name);
            // Copied out because the erase invalidates the iterator.
            const platform::ProcessHandle handle = it->second;
            children.erase(it);
            (void)platform::kill_process_tree(handle);
        }
    });
    // Gateways of this home that this run does not track (an earlier run's, a login start-up
    // script's) and their launchers; whatever else listens on the port is not ours to stop.
    (void)gateways::stop_home_gateways(home);
    wait_for_master_port_silence();

    const fs::path script = platform::temp_dir() / kUpdateScriptName;
    auto text = hermes_update_script_text(home, *python);
    // A quoting error is turned into a Status, so one branch below handles both it and a failed
    // write.
    Status written = text ? write_file_atomic(script, *text, fs::perms::owner_all)
                          : Status(make_error(text.error()));
    if (!written) {
        state.update_hold.store(false);
        return refusal(written.error());
    }

    // The watcher exists before the console does: if it cannot be made, no console runs and no
    // hold is left behind.
    auto console_promise = std::make_shared<std::promise<std::optional<platform::ProcessHandle>>>();
    // A shared future can be copied, which keeps the lambda holding it copyable, and its get() may
    // be called from a const lambda.
    auto console_started = console_promise->get_future().share();
    auto console_is_script = std::make_shared<bool>(false);
    // state and store are captured by reference and must outlive the watcher, which can run for
    // hours; the other captures are copies or shared pointers.
    auto watcher = [&state, &store, control, timing, script, console_started, console_is_script] {
        const auto console = console_started.get();
        if (!console) return;
        UpdateWatchTiming t = timing;
        // Here the console is the script, so once it has gone there is nothing left to wait for.
        if (*console_is_script) t.grace = 0ms;
        wait_for_update_script(*console, script, t);
        // Lifted before the readiness test, so an update that leaves the runtime unusable does not
        // keep the hold.
        state.update_hold.store(false);
        // Read again, since the configured home may have changed while the update ran.
        const fs::path home_now = hermes_home();
        if (!readiness_ok(hermes_readiness(home_now.native()))) return;
        if (control.start) control.start(state, store, home_now);
    };
    if (auto started = run_in_background(watcher); !started) {
        state.update_hold.store(false);
        return refusal(started.error());
    }
    auto console = start_console(script, home, *console_is_script);
    if (!console) {
        // Releases the watcher from its wait; it then returns without touching the hold, which is
        // cleared here.
        console_promise->set_value(std::nullopt);
        state.update_hold.store(false);
        return refusal(console.error());
    }
    // Fulfilled after start_console has written console_is_script, which makes that write visible
    // to the watcher once get() returns.
    console_promise->set_value(*console);
    return json{{"ok", true}, {"pid", console->pid}};
}

}  // namespace qv::hermes
