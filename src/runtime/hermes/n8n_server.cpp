/*
 * Builds the settings n8n runs with, launches its installer script as a detached process, and
 * starts n8n itself once its wiring is in place. The installer and the status reader share no
 * memory: one launches the script, the other reads the status document from disk whenever asked. A
 * start goes through launcher lookup, wiring, master restart and a look at the tracked child
 * before it spawns anything, and the new process is stored in the runtime state so that a later
 * call finds it.
 */
#include "runtime/hermes/n8n_server.h"

#include <system_error>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "platform/child_marks.h"
#include "platform/process.h"
#include "platform/tools_dir.h"
#include "runtime/hermes/n8n_launcher.h"
#include "runtime/hermes/n8n_mcp.h"

namespace qv::hermes {

namespace fs = std::filesystem;

fs::path n8n_install_status_path() {
    return local_app_dir() / "n8n-install-status.json";
}

std::map<std::string, std::string> n8n_environment() {
    return {{"N8N_HOST", "127.0.0.1"},
            {"N8N_PORT", "5678"},
            {"N8N_PROTOCOL", "http"},
            {"N8N_LISTEN_ADDRESS", "127.0.0.1"},
            {"N8N_EDITOR_BASE_URL", "http://127.0.0.1:5678"},
            {"WEBHOOK_URL", "http://127.0.0.1:5678"},
            {"N8N_SECURE_COOKIE", "false"},
            {"N8N_OPEN_BROWSER", "false"},
            {"CI", "true"}};
}

Result<json> launch_n8n_installer() {
    const auto script = shipped_tool(kN8nInstallerScript);
    if (!script) return make_error(std::string("missing ") + kN8nInstallerScript);
    std::error_code ec;
    fs::create_directories(local_app_dir(), ec);
    platform::SpawnOptions options;
    // Without the folder there is nowhere to put the log, so the installer still runs, just
    // without an output file.
    if (!ec) options.output_file = local_app_dir() / "n8n-install.log";
    auto started = platform::spawn_detached("/bin/sh", {script->native()}, options);
    // A failed spawn is a successful Result holding an error record; a missing script above fails
    // the Result itself.
    if (!started) return json{{"error", started.error()}, {"ok", false}};
    return json{{"ok", true}, {"pid", started->pid}};
}

json n8n_install_status() {
    return read_json_value(n8n_install_status_path());
}

Result<json> start_n8n_gateway(RuntimeState& state, platform::CredentialStore& store,
                               const MasterGatewayControl& control) {
    // Checked before the wiring, so a machine without n8n gets its answer with nothing rewired.
    if (!find_n8n_cmd()) return json{{"error", "not_installed"}, {"ok", false}};
    auto wiring = wire_n8n_mcp(store);
    if (!wiring) return std::move(wiring).take_error();
    // Comes before the look at the tracked child, so new wiring reaches the master even when n8n
    // is already up.
    restart_master_after_rewire(state, store, *wiring, control);
    // A second n8n could not take the port anyway: the one that runs is the answer.
    if (auto tracked = state.tracked_child("n8n");
        tracked && platform::is_process_alive(*tracked)) {
        return json{{"mcp", *wiring}, {"ok", true}, {"pid", tracked->pid}};
    }
    const auto launcher = find_n8n_cmd();
    if (!launcher) return json{{"error", "not_installed"}, {"ok", false}};
    platform::SpawnOptions options;
    options.env = n8n_environment();
    // merge keeps the entry already present when both maps hold a key, so the n8n settings win
    // over the marks.
    options.env.merge(platform::child_marks("n8n", app_data_dir()));
    auto started = platform::spawn_detached(launcher->native(), {"start"}, options);
    if (!started) return json{{"error", started.error()}, {"ok", false}};
    state.track_child("n8n", *started);
    return json{{"mcp", *wiring}, {"ok", true}, {"pid", started->pid}};
}

}  // namespace qv::hermes
