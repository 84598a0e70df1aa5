/*
 * Starts, recognises and stops the master gateway on its fixed port. start_master_gateway prepares
 * the runtime's configuration and key and hands over to ensure_master_gateway, which keeps a
 * healthy master of this home, sweeps a stale one, or launches a new one and waits for it to
 * answer. Ownership is judged from the listener's pid and the marker file in the home. A start
 * guard in RuntimeState lets simultaneous callers share one launch, and the launched process is
 * tracked there under the master's name so that stop_master_gateway can find it.
 */
#include "runtime/gateways/master_gateway.h"

#include <system_error>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/listeners.h"
#include "platform/proc_table.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/api_server.h"
#include "runtime/gateways/gateway_processes.h"
#include "runtime/gateways/launchers.h"
#include "runtime/gateways/loopback.h"
#include "runtime/gateways/ports.h"
#include "runtime/gateways/profile_gateway.h"
#include "runtime/gateways/timings.h"
#include "runtime/hermes/hermes.h"

namespace qv::gateways {

namespace {

// Equals mode 0755: the owner may change the launcher, everyone may read and run it.
constexpr auto kLauncherMode = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;

// Returned as a normal reply rather than an error, so a caller can tell a hold for an update from
// a failed start.
json held_reply() {
    return json{
        {"ok", false}, {"held", true}, {"gateway_online", false}, {"error", "hermes_update"}};
}

std::string foreign_listener_text(std::uint32_t pid) {
    return "port " + std::to_string(kMasterGatewayPort) + " is in use by another program (pid " +
           std::to_string(pid) + "); the master gateway was not started";
}

// A listener on 8642 that is neither this home's gateway nor started by its launchers.
std::optional<std::uint32_t> foreign_master_listener(const fs::path& home) {
    const auto launchers = master_launcher_paths(home);
    for (std::uint32_t pid : platform::port_listener_pids(kMasterGatewayPort)) {
        // One listener that does not belong is enough to refuse the launch, even if others on the
        // port are this home's.
        if (!is_agent_gateway(pid, home, launchers)) return pid;
    }
    return std::nullopt;
}

// Steps up to the launch: the interpreter, the service folder, the start script and both
// launchers, then the launch itself, recorded under "master".
Result<platform::ProcessHandle> launch_master(RuntimeState& state, platform::CredentialStore& store,
                                              const fs::path& home, fs::path& launcher) {
    // Checked before any file is written, so a home without an interpreter is left untouched.
    const auto python = hermes_venv_python(home);
    if (!python) return make_error("找不到 hermes-agent venv python");
    const fs::path service = home / kGatewayServiceDir;
    std::error_code ec;
    // The return value is false when the folder already exists, so only the error code tells a
    // failure.
    fs::create_directories(service, ec);
    if (ec) return make_error(path_text(service) + ": " + ec.message());
    const fs::path script = service / kStartScript;
    // The script is written anew at every launch, so it always matches the text in this program
    // and local edits to it do not last.
    if (auto written = write_file_atomic(script, start_script_text()); !written) {
        return std::move(written).take_error();
    }
    launcher = service / kMasterLauncher;
    auto text = render_master_launcher(kMasterTitle, home, *python, script);
    if (!text) return std::move(text).take_error();
    if (auto written = write_file_atomic(launcher, *text, kLauncherMode); !written) {
        return std::move(written).take_error();
    }
    // The log-in copy is a convenience for the user's start-up script: its failure is no reason
    // not to start.
    if (auto login = render_master_launcher(kLoginTitle, home, *python, script)) {
        (void)write_file_atomic(service / kLoginLauncher, *login, kLauncherMode);
    }
    // A master launched earlier that never came to listen goes first: one master child at a time.
    (void)stop_master_gateway(state);
    auto started = launch_gateway_cmd(store, home, launcher);
    if (!started) return started;
    // Tracked at once and not after the gateway answers, so a master that never comes online can
    // still be stopped by name.
    state.track_child(kMasterName, *started);
    state.record_gateway_start_time(kMasterName);
    (void)hermes::save_hermes_path(home.string());
    return started;
}

}  // namespace

std::optional<std::uint32_t> master_port_listener_pid() {
    auto pids = platform::port_listener_pids(kMasterGatewayPort);
    if (pids.empty()) return std::nullopt;
    return pids.front();
}

// The marker holds the pid that the start script wrote before becoming the gateway, or the
// listener's pid recorded after a successful start. With a marker of 500, a listener 500 is
// accepted, and so is a listener 512 whose parent is 500. No listener, no marker or an unreadable
// number means not ours.
bool master_listener_is_own(const fs::path& home) {
    const auto listener = master_port_listener_pid();
    if (!listener) return false;
    auto text = read_file_bytes(home / kMarkerFile, 64);
    if (!text) return false;
    const auto marker = parse_pid_text(*text);
    if (!marker) return false;
    if (*listener == *marker) return true;
    auto info = platform::read_proc_info(static_cast<pid_t>(*listener));
    // The parent pid is checked to be positive before the cast, because a negative number would
    // wrap to a large unsigned one.
    return info && info->ppid > 0 && static_cast<std::uint32_t>(info->ppid) == *marker;
}

Status sweep_master_port(const fs::path& home) {
    auto sweep = sweep_port_listeners(kMasterGatewayPort, home, master_launcher_paths(home));
    // A listener without this home's marks is reported ahead of a failed kill, since it is the
    // reason that names the other program. Success means neither occurred.
    if (!sweep.unmarked.empty()) return make_error(foreign_listener_text(sweep.unmarked.front()));
    if (!sweep.failures.empty()) return make_error(sweep.failures.front());
    return {};
}

Result<json> ensure_master_gateway(RuntimeState& state, platform::CredentialStore& store,
                                   const fs::path& home, const std::string& api_key) {
    // Tested before anything else, so during an update no secrets are moved and no process is
    // touched.
    if (state.update_hold.load()) return held_reply();
    credentials::migrate_env_secrets(store, home);
    const auto& timings = gateway_timings();
    const auto api_key_len = static_cast<std::uint64_t>(api_key.size());

    // Both tests are needed: the health answer alone could come from another program, and a
    // matching marker alone does not show that the gateway responds.
    if (loopback_health_ok(kMasterGatewayPort) && master_listener_is_own(home)) {
        revive_profile_gateways(state, store);
        return json{{"ok", true},
                    {"already", true},
                    {"gateway_online", true},
                    {"api_key_len", api_key_len}};
    }
    if (loopback_health_ok(kMasterGatewayPort)) {
        // A gateway answers that is not shown to be ours: a stale one of this home goes; any
        // other program keeps its port and nothing is launched against it.
        if (auto swept = sweep_master_port(home); !swept) {
            revive_profile_gateways(state, store);
            return std::move(swept).take_error();
        }
        (void)wait_until_offline(kMasterGatewayPort, timings.stale_wait, timings.stale_poll);
    }

    // From a true result on, this call owns the start and must release it through finish;
    // returning directly would leave the guard taken and later callers waiting on a start that is
    // over.
    if (!state.begin_gateway_start(kMasterName)) {
        // Another start of the master is under way: its launch answers this call too.
        if (auto joined = state.join_gateway_start(kMasterName, join_limit(timings.master_wait))) {
            return std::move(*joined);
        }
        // The other start gave no answer within the limit, so the reply reports the present state,
        // with "busy" telling it apart from a completed start.
        const bool online = loopback_health_ok(kMasterGatewayPort);
        return json{{"ok", online}, {"busy", true}, {"gateway_online", online}};
    }
    // From here every way out ends the guard with its answer, then revives the profiles.
    auto finish = [&](Result<json> reply) {
        // The guard is released before the profiles are revived, so callers that joined this start
        // need not wait for that work.
        state.end_gateway_start(kMasterName, reply);
        revive_profile_gateways(state, store);
        return reply;
    };
    // The health probes above miss a program that holds the port without answering "/health". This
    // check finds it by its listening socket, before a launch that could not bind the port.
    if (auto foreign = foreign_master_listener(home)) {
        return finish(make_error(foreign_listener_text(*foreign)));
    }
    fs::path launcher;
    auto started = launch_master(state, store, home, launcher);
    if (!started) return finish(std::move(started).take_error());

    const bool online =
        wait_until_online(kMasterGatewayPort, timings.master_wait, timings.master_poll);
    // The listening process may differ from the one that wrote the marker. Recording the actual
    // listener lets the next master_listener_is_own match it directly.
    if (online) {
        if (auto listener = master_port_listener_pid()) {
            (void)write_file_atomic(home / kMarkerFile, std::to_string(*listener));
        }
    }
    // A time-out is still a normal reply, with "ok" false and the pid filled in. The process stays
    // tracked and may yet come up; if it does not, the next launch stops it first.
    json reply{{"ok", online},
               {"gateway_online", online},
               {"pid", started->pid},
               {"api_key_len", api_key_len},
               {"cmd", path_text(launcher)},
               {"error", online ? json(nullptr) : json("gateway_timeout")}};
    return finish(std::move(reply));
}

Result<json> start_master_gateway(RuntimeState& state, platform::CredentialStore& store) {
    if (state.update_hold.load()) return held_reply();
    const fs::path home = hermes_home();
    // An incomplete installation ends here, before any configuration or key is written.
    if (!hermes::readiness_ok(hermes::hermes_readiness(home.string()))) {
        return json{{"ok", false}, {"error", "Hermes 尚未安裝"}, {"gateway_online", false}};
    }
    (void)ensure_config_api_server(home, kMasterGatewayPort);
    // The preparation steps around here are best effort and their results are dropped. Only a
    // failure to obtain the API-server key, further down, ends the start.
    if (hermes::find_n8n_cmd()) (void)hermes::wire_n8n_mcp(store);
    (void)hermes::ensure_browser_use();
    auto key = ensure_api_server_env(store, home);
    if (!key) return std::move(key).take_error();
    return ensure_master_gateway(state, store, home, *key);
}

// Skips the readiness check and configuration steps of start_master_gateway. It returns nothing,
// so if the key cannot be obtained the master is simply not started.
void restart_master_gateway(RuntimeState& state, platform::CredentialStore& store,
                            const fs::path& home) {
    auto key = ensure_api_server_env(store, home);
    if (key) (void)ensure_master_gateway(state, store, home, *key);
}

// Packs stop and start as callables for the hermes code, which can then control the master without
// knowing the functions here.
hermes::MasterGatewayControl master_gateway_control() {
    hermes::MasterGatewayControl control;
    control.stop = [](RuntimeState& state) { (void)stop_master_gateway(state); };
    control.start = restart_master_gateway;
    return control;
}

// Stops only the master tracked in this run's state; a gateway merely listening on the port is
// left to sweep_master_port. With nothing tracked, the default Status is returned, which means
// success.
Status stop_master_gateway(RuntimeState& state) {
    Status result;
    state.children.with([&](auto& children) {
        auto found = children.find(kMasterName);
        if (found == children.end()) return;
        // Copied first, because erasing the entry invalidates the iterator it is read through.
        const platform::ProcessHandle tracked = found->second;
        children.erase(found);
        result = platform::kill_process_tree(tracked);
    });
    return result;
}

}  // namespace qv::gateways
