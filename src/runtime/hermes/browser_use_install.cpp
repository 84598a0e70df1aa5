/*
 * Installs the Browser Use CLI by trying a series of commands until one leaves a CLI that can be
 * found. The worker runs the whole sequence: install, write the shim, record the outcome in the
 * status file, then clear the process-wide flag. Whoever starts the worker must already have set
 * that flag, since nothing here sets it. Output of the install commands is appended to one log,
 * while the status file carries only the outcome.
 */
#include "runtime/hermes/browser_use_install.h"

#include <fstream>
#include <system_error>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "runtime/hermes/browser_use_files.h"

namespace qv::hermes {

std::atomic<bool>& browser_use_installing() {
    static std::atomic<bool> flag{false};
    return flag;
}

fs::path browser_use_status_path() {
    return local_app_dir() / "browser-use-status.json";
}
fs::path browser_use_log_path() {
    return local_app_dir() / "browser-use-install.log";
}

void write_browser_use_status(const json& status) {
    (void)write_json_pretty(browser_use_status_path(), status);
}

// PATH is asked only when none of the fixed places holds a regular file; the first hit there is
// taken as it comes.
std::optional<fs::path> find_uv(const fs::path& home) {
    std::vector<fs::path> candidates{home / "hermes-agent/venv/bin/uv"};
    if (auto profile = platform::user_profile_dir()) {
        candidates.push_back(*profile / ".local/bin/uv");
        candidates.push_back(*profile / ".cargo/bin/uv");
    }
    if (auto local = platform::local_data_dir()) {
        candidates.push_back(*local / "uv/bin/uv");
        candidates.push_back(*local / "hermes/hermes-agent/venv/bin/uv");
    }
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c;
    }
    auto on_path = platform::find_on_path("uv");
    if (!on_path.empty()) return on_path.front();
    return std::nullopt;
}

// With a runtime interpreter there are three attempts, without one two. They go from the most
// specific interpreter to none named, which leaves the choice to uv. The --force option lets an
// attempt replace executables that an earlier one left behind.
std::vector<std::vector<std::string>> uv_install_attempts(const std::optional<fs::path>& python) {
    std::vector<std::vector<std::string>> attempts;
    if (python) {
        attempts.push_back({"tool", "install", "--python", python->native(), "--upgrade", "--force",
                            "browser-use"});
    }
    attempts.push_back(
        {"tool", "install", "--python", "3.12", "--upgrade", "--force", "browser-use"});
    attempts.push_back({"tool", "install", "--upgrade", "--force", "browser-use"});
    return attempts;
}

Result<int> run_logged_install(const fs::path& program, const std::vector<std::string>& args,
                               const fs::path& log, std::chrono::seconds limit) {
    std::error_code ec;
    fs::create_directories(log.parent_path(), ec);
    if (ec) return make_error(ec.message());
    {
        // If the log could not be opened, the shell's redirection would fail and look like an exit
        // code of the installer. Opening it here first gives a distinct error; append mode keeps
        // the output of earlier attempts.
        std::ofstream probe(log, std::ios::app);
        if (!probe) return make_error("cannot open " + path_text(log));
    }
    // The shell only points both output streams at the log and then becomes the program, so
    // the tool writes into the log as it goes and a stop at the limit reaches it directly.
    std::vector<std::string> sh_args{"-c", "log=$1; shift; exec \"$@\" >>\"$log\" 2>&1", "sh",
                                     log.native(), program.native()};
    // The word "sh" fills $0, so the log is $1, and after the shift "$@" is the program with its
    // arguments. No value is pasted into the script text, so spaces and quotes in paths need no
    // escaping.
    sh_args.insert(sh_args.end(), args.begin(), args.end());

    platform::RunOptions options;
    options.deadline = limit;
    std::string path_var = platform::env_text("PATH").value_or("");
    const fs::path profile = platform::user_profile_dir().value_or(fs::path("."));
    options.env["PATH"] = (profile / ".local/bin").native() + ":" + path_var;
    auto run = platform::run_hidden_capture("/bin/sh", sh_args, options);
    if (!run.started) return make_error(run.start_error);
    if (run.timed_out) return make_error("browser-use install timed out");
    // A non-zero exit code is returned as a value, not as an error; the caller has to test it as
    // well.
    return run.exit_code;
}

Result<fs::path> install_browser_use_cli(const fs::path& home) {
    // An installed CLI ends the work here, so no upgrade is run on it.
    if (auto found = find_browser_use_exe(home)) return *found;
    const fs::path log = browser_use_log_path();
    // Exit code 0 is not enough: the CLI must also be found afterwards, otherwise the next attempt
    // runs. An attempt that cannot start, times out or fails counts the same, and its reason is
    // not passed on.
    auto attempt = [&](const fs::path& program,
                       const std::vector<std::string>& args) -> std::optional<fs::path> {
        auto code = run_logged_install(program, args, log);
        if (!code || *code != 0) return std::nullopt;
        return find_browser_use_exe(home);
    };
    if (auto uv = find_uv(home)) {
        // Each attempt has its own limit of 720 seconds. Three uv attempts and one with pip can
        // therefore run for 4 x 720 = 2880 seconds, or 48 minutes.
        for (const auto& args : uv_install_attempts(hermes_venv_python(home))) {
            if (auto found = attempt(*uv, args)) return *found;
        }
    }
    auto python = hermes_venv_python(home);
    if (!python) return make_error(kBrowserUseInstallFailed);
    if (auto found = attempt(*python, {"-m", "pip", "install", "--upgrade", "browser-use"})) {
        return *found;
    }
    return make_error(kBrowserUseInstallFailed);
}

void browser_use_install_worker(const fs::path& home) {
    auto cli = install_browser_use_cli(home);
    if (!cli) {
        write_browser_use_status(
            {{"running", false}, {"ok", false}, {"ready", false}, {"error", cli.error()}});
    } else {
        // The outcome follows the shim, not the installation: when the CLI is there but the shim
        // fails, "ok" is false while "cli" still names the program.
        auto shim = write_browser_use_launcher(home, *cli);
        write_browser_use_status({{"running", false},
                                  {"ok", shim.ok()},
                                  {"ready", shim.ok()},
                                  {"cli", path_text(*cli)},
                                  {"shim", shim ? json(path_text(*shim)) : json(nullptr)},
                                  {"error", shim ? json(nullptr) : json(shim.error())}});
    }
    // Must come after the final status is written. Cleared earlier, a new start could record its
    // running status and then have it overwritten by this older outcome.
    browser_use_installing().exchange(false);
}

}  // namespace qv::hermes
