#include "runtime/gateways/bridge.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/process.h"
#include "platform/tools_dir.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/loopback.h"
#include "runtime/gateways/ports.h"

namespace qv::gateways {

using json = nlohmann::json;

namespace {

// Time for the ended bridges to let go of the port before it is probed again.
constexpr std::chrono::milliseconds kSettle{250};
constexpr std::size_t kApiKeyLength = 32;

bool bridge_answers() {
    auto probe = loopback_get(kBridgePort, "/health");
    return probe && probe->status == 200;
}

// The runtime's API-server key from the home's .env, made and stored when it is shorter than
// 32 characters. (The gateway start keeps the rest of the API-server settings.)
Result<std::string> ensure_api_server_key(platform::CredentialStore& store, const fs::path& home) {
    auto stored_key = credentials::get_env_value(store, home, "API_SERVER_KEY");
    if (!stored_key) return std::move(stored_key).take_error();  // never replace an unread key
    std::string key = std::move(stored_key).value();
    if (key.size() >= kApiKeyLength) return key;
    std::array<std::uint64_t, 2> words{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(words.data()), sizeof words) != 1) {
        return make_error("cannot make an API key: no random bytes");
    }
    key.clear();
    for (std::uint64_t w : words) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(w));
        key += hex;
    }
    key.resize(kApiKeyLength, '0');
    if (auto stored = credentials::set_env_value(store, home, "API_SERVER_KEY", key); !stored) {
        return std::move(stored).take_error();
    }
    return key;
}

}  // namespace

Result<json> start_quorvinelda_bridge(RuntimeState& state, platform::CredentialStore& store) {
    if (bridge_answers()) return json{{"ok", true}, {"reused", true}};

    // The tracked bridge no longer answers: it goes with its tree (a broken lock skips this).
    state.children.with([](auto& children) {
        auto found = children.find("bridge");
        if (found == children.end()) return;
        const platform::ProcessHandle stale = found->second;
        children.erase(found);
        (void)platform::kill_process_tree(stale);
    });
    // So do bridges this run never tracked (an earlier run's, or one that lost its port).
    (void)platform::kill_by_command_line(kBridgeScript);
    std::this_thread::sleep_for(kSettle);
    if (bridge_answers()) return json{{"ok", true}, {"reused", true}};

    const fs::path home = hermes_home();
    auto key = ensure_api_server_key(store, home);
    if (!key) return std::move(key).take_error();

    const auto script = shipped_tool(kBridgeScript);
    if (!script) return json{{"ok", false}, {"error", "bridge script missing"}};
    const auto python = hermes_venv_python(home);
    if (!python) return json{{"ok", false}, {"error", "hermes python missing"}};

    platform::SpawnOptions options;
    options.env = {{"QUORVINELDA_DATA_DIR", app_data_dir().string()},
                   {"HERMES_HOME", home.string()},
                   {"API_SERVER_KEY", *key},
                   {"QUORVINELDA_BRIDGE_KEY", *key}};
    auto started = platform::spawn_detached(
        python->string(), {script->string(), "--port", std::to_string(kBridgePort)}, options);
    if (!started) return json{{"ok", false}, {"error", started.error()}};
    state.track_child("bridge", *started);
    return json{{"ok", true}, {"pid", started->pid}};
}

void register_bridge_commands(CommandBodies& bodies) {
    bodies.add("start_quorvinelda_bridge",
               [](CommandContext& ctx, const BoundArgs&) -> Result<json> {
                   if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
                   if (ctx.credentials == nullptr) {
                       return make_error("credential store unavailable");
                   }
                   return start_quorvinelda_bridge(*ctx.runtime, *ctx.credentials);
               });
}

}  // namespace qv::gateways
