#include "runtime/gateways/bridge.h"

#include <chrono>
#include <thread>

#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/child_marks.h"
#include "platform/process.h"
#include "platform/tools_dir.h"
#include "runtime/gateways/api_server.h"
#include "runtime/gateways/loopback.h"
#include "runtime/gateways/ports.h"

namespace qv::gateways {

using json = nlohmann::json;

namespace {

// Time for the ended bridges to let go of the port before it is probed again.
constexpr std::chrono::milliseconds kSettle{250};

bool bridge_answers() {
    return loopback_health_ok(kBridgePort);
}

}  // namespace

platform::KillReport end_bridge_processes() {
    return platform::end_processes(platform::runs_python_script(kBridgeScript));
}

Result<json> start_quorvinelda_bridge(RuntimeState& state, platform::CredentialStore& store) {
    if (bridge_answers()) return json{{"ok", true}, {"reused", true}};

    // The tracked bridge no longer answers: it goes with its tree (a broken lock skips this).
    bool ended = false;
    state.children.with([&ended](auto& children) {
        auto found = children.find("bridge");
        if (found == children.end()) return;
        const platform::ProcessHandle stale = found->second;
        children.erase(found);
        (void)platform::kill_process_tree(stale);
        ended = true;
    });
    // So do bridges this run never tracked (an earlier run's, or one that lost its port).
    const auto swept = end_bridge_processes();
    ended = ended || !swept.killed.empty() || !swept.failures.empty();
    // Only a bridge that was there can still hold the port; with none there is nothing to wait
    // for, and this command holds back every later synchronous one (the first health probe of a
    // start among them) while it waits.
    if (ended) {
        std::this_thread::sleep_for(kSettle);
        if (bridge_answers()) return json{{"ok", true}, {"reused", true}};
    }

    // The script and the runtime's interpreter are looked for before the key is ensured: that
    // writes the runtime home's .env, and a bridge start must never make a runtime home (one
    // deleted, or never installed) reappear as a folder holding only that file.
    const fs::path home = hermes_home();
    const auto script = shipped_tool(kBridgeScript);
    if (!script) return json{{"ok", false}, {"error", "bridge script missing"}};
    const auto python = hermes_venv_python(home);
    if (!python) return json{{"ok", false}, {"error", "hermes python missing"}};
    auto key = ensure_api_server_env(store, home);
    if (!key) return std::move(key).take_error();

    platform::SpawnOptions options;
    options.env = {{"QUORVINELDA_DATA_DIR", app_data_dir().string()},
                   {"HERMES_HOME", home.string()},
                   {"API_SERVER_KEY", *key},
                   {"QUORVINELDA_BRIDGE_KEY", *key}};
    options.env.merge(platform::child_marks("bridge", app_data_dir()));
    auto started = platform::spawn_detached(
        python->string(), {script->string(), "--port", std::to_string(kBridgePort)}, options);
    if (!started) return json{{"ok", false}, {"error", started.error()}};
    state.track_child("bridge", *started);
    return json{{"ok", true}, {"pid", started->pid}};
}

void register_bridge_commands(CommandBodies& bodies) {
    bodies.add(
        "start_quorvinelda_bridge",
        [](CommandContext& ctx, const BoundArgs&) -> Result<json> {
            if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
            if (ctx.credentials == nullptr) {
                return make_error("credential store unavailable");
            }
            return start_quorvinelda_bridge(*ctx.runtime, *ctx.credentials);
        },
        order::joining(order::on({order::kBridge})));
}

}  // namespace qv::gateways
