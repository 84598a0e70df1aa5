/*
 * Sets up the browser tool on request and reports how far it is. Each pass brings the skill copies
 * and the wrapper up to date, then looks for the CLI. When it is found, the shim is written and
 * the tool is ready at once; otherwise a background installation is started, or one under way is
 * reported, and the caller gets "ready": false without waiting. The installing flag is claimed
 * here and released by the worker, or here when no thread could be started.
 */
#include "runtime/hermes/browser_use_setup.h"

#include <filesystem>

#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "runtime/hermes/background_tasks.h"
#include "runtime/hermes/browser_use_files.h"
#include "runtime/hermes/browser_use_install.h"
#include "runtime/hermes/browser_use_texts.h"
#include "runtime/hermes/readiness.h"

namespace qv::hermes {

namespace fs = std::filesystem;

namespace {

// Both skill copies; true when either changed. A failed first write skips the second.
bool write_skill_copies(const fs::path& home) {
    bool changed = false;
    for (const auto& path : browser_use_skill_paths(home)) {
        auto written = write_text_if_changed(path, browser_use_skill_text());
        if (!written) return false;
        // The write stands in its own statement above, so the second copy is brought up to date
        // even when the first has already changed.
        changed = changed || *written;
    }
    return changed;
}

// Expects the installing flag to be set by the caller. The running status is written before the
// thread starts, since a quick worker could otherwise finish first and have its outcome
// overwritten by "running".
void start_install_worker(const fs::path& home) {
    write_browser_use_status({{"running", true},
                              {"ok", nullptr},
                              {"ready", false},
                              {"stage", "install"},
                              {"error", nullptr}});
    // The folder is captured by value because the work outlives this call and the reference it was
    // given.
    auto started = run_in_background([home] { browser_use_install_worker(home); });
    if (!started) {
        // No worker will clear the flag or finish the status: do both here, so a later pass
        // can try again and the status does not claim an installation that never began.
        write_browser_use_status(
            {{"running", false}, {"ok", false}, {"ready", false}, {"error", started.error()}});
        browser_use_installing().exchange(false);
    }
}

}  // namespace

json ensure_browser_use() {
    const fs::path home = hermes_home();
    // Checked before any write, so a home that is not ready gets no skill, wrapper or shim files
    // from this call.
    if (!readiness_ok(hermes_readiness(home.native()))) {
        return json{{"ok", false}, {"error", "Hermes 尚未安裝"}, {"ready", false}};
    }
    const bool skill_written = write_skill_copies(home);
    const fs::path wrapper = browser_use_wrapper_path(home);
    // The condition tests whether the call succeeded, not whether it wrote: an unchanged wrapper
    // still gives its path, and only a failed write gives null. Such a failure does not stop the
    // set-up.
    json helper = write_text_if_changed(wrapper, browser_use_wrapper_text())
                      ? json(path_text(wrapper))
                      : json(nullptr);

    if (auto cli = find_browser_use_exe(home)) {
        auto shim = write_browser_use_launcher(home, *cli);
        if (!shim) {
            return json{
                {"ok", false}, {"ready", false}, {"error", shim.error()}, {"cli", path_text(*cli)}};
        }
        write_browser_use_status({{"running", false},
                                  {"ok", true},
                                  {"ready", true},
                                  {"cli", path_text(*cli)},
                                  {"shim", path_text(*shim)},
                                  {"error", nullptr}});
        return json{{"ok", true},
                    {"ready", true},
                    {"cli", path_text(*cli)},
                    {"shim", path_text(*shim)},
                    {"skill_written", skill_written},
                    {"helper", helper},
                    {"cdp_port", kBrowserCdpPort}};
    }
    // The exchange sets the flag and returns its old value in one step. Of two calls arriving
    // together only the one that sees false starts a worker; both report "installing": true.
    if (!browser_use_installing().exchange(true)) start_install_worker(home);
    return json{{"ok", true},         {"ready", false},
                {"installing", true}, {"skill_written", skill_written},
                {"helper", helper},   {"cdp_port", kBrowserCdpPort}};
}

}  // namespace qv::hermes
