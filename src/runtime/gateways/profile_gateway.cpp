/*
 * Brings profile gateways up as child processes and keeps track of them in RuntimeState. A restart
 * on request and the revival both end in start_profile_gateway, which refuses or short-cuts first,
 * then chooses a port, claims the profile's name and hands over to launch_profile. That claim lets
 * one start per name write files and launch, while a waiting second caller shares its answer. The
 * tracked child and the start time outlast the claim, and the revival reads them to avoid
 * launching a gateway twice.
 */
#include "runtime/gateways/profile_gateway.h"

#include <chrono>
#include <system_error>

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/api_server.h"
#include "runtime/gateways/gateway_processes.h"
#include "runtime/gateways/launchers.h"
#include "runtime/gateways/loopback.h"
#include "runtime/gateways/ports.h"
#include "runtime/gateways/profile_port.h"
#include "runtime/gateways/startup_script.h"
#include "runtime/gateways/timings.h"
#include "runtime/profiles/profiles.h"

namespace qv::gateways {

namespace {

// Mode 0755: the owner may rewrite the launcher, everybody may read and run it.
constexpr auto kLauncherMode = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;

// Ends the start guard of a name when the start is over, whichever way it ends.
class StartGuard {
  public:
    StartGuard(RuntimeState& state, std::string name) : state_(state), name_(std::move(name)) {}
    // Without a call to answer(), as when the launch throws, the start still ends, with an empty
    // answer.
    ~StartGuard() { state_.end_gateway_start(name_, std::move(answer_)); }
    // A copy would end the same start a second time, so copying is ruled out.
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;
    // The answer that the starts which joined this one get.
    void answer(const Result<json>& reply) { answer_ = reply; }

  private:
    RuntimeState& state_;
    std::string name_;
    std::optional<Result<json>> answer_;
};

// The launch part of a start: files, launcher, start-up script, process. Fills the reply.
Result<json> launch_profile(RuntimeState& state, platform::CredentialStore& store,
                            const fs::path& home, const fs::path& profile, const std::string& slug,
                            const ProfilePortChoice& choice, bool wait) {
    const std::uint16_t port = choice.port;
    const fs::path launcher = profile_launcher_path(profile, slug);
    // The new port is recorded before the launch, so own_profile_port finds it at the next start
    // even when a later step here fails.
    if (choice.moved) {
        // A gateway of this profile still on its old port holds another agent's port: it goes.
        (void)kill_gateway_processes(profile, {launcher});
        (void)record_profile_port(slug, port);
    }
    (void)ensure_config_api_server(profile, port);
    (void)write_profile_env(store, home, profile, port);
    credentials::migrate_env_secrets(store, profile);
    // The launcher text needs the interpreter's path. An error from here on leaves the settings
    // and any recorded move in place.
    const auto python = hermes_venv_python(home);
    if (!python) return make_error("找不到 hermes-agent venv python");
    const fs::path service = profile / kGatewayServiceDir;
    std::error_code ec;
    fs::create_directories(service, ec);
    if (ec) return make_error(path_text(service) + ": " + ec.message());
    auto text = render_profile_launcher(slug, profile, home, *python);
    if (!text) return std::move(text).take_error();
    if (auto written = write_file_atomic(launcher, *text, kLauncherMode); !written) {
        return std::move(written).take_error();
    }
    // The outcome is passed on in the reply and does not decide whether the launch goes ahead.
    json startup = remove_profile_from_startup_vbs(launcher.string(), slug);
    // A gateway of this profile launched earlier that never came to listen goes first: one
    // gateway child per profile, also when the revival starts it again.
    const std::string name = profile_gateway_name(slug);
    state.forget_tracked_gateway(name);
    (void)kill_gateway_processes(profile, {launcher});
    auto started = launch_gateway_cmd(store, profile, launcher);
    if (!started) return std::move(started).take_error();
    // Done before the wait: a start that does not wait gives up its claim right after returning,
    // and then these two entries are what tells the revival that a launch has just happened.
    state.track_child(name, *started);
    state.record_gateway_start_time(name);

    // Without a wait the reply says ok true and gateway_online false, which means not checked
    // rather than down.
    bool online = false;
    bool ok = true;
    if (wait) {
        const auto& timings = gateway_timings();
        online = wait_until_online(port, timings.profile_wait, timings.profile_poll);
        // A timeout is a normal reply with ok false, not an error Result, so the caller still gets
        // the pid and the port.
        if (!online) {
            state.forget_tracked_gateway(name);
            ok = false;
        }
    }
    return json{{"ok", ok},
                {"started", true},
                {"cmd_path", path_text(launcher)},
                {"pid", started->pid},
                {"gateway_online", online},
                {"startup_vbs", startup},
                {"api_server_port", port},
                {"gateway_api_url", gateway_api_url(port)},
                {"error", ok ? json(nullptr) : json("gateway_timeout")}};
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

std::string profile_gateway_name(std::string_view slug) {
    // A folder name cannot contain '/', so the prefixed form cannot collide with another profile's
    // slug.
    if (slug == "master" || slug == "bridge" || slug == "n8n") {
        return "profiles/" + std::string(slug);
    }
    return std::string(slug);
}

Result<json> start_profile_gateway(RuntimeState& state, platform::CredentialStore& store,
                                   const fs::path& home, const fs::path& profile,
                                   const std::string& slug, bool wait) {
    // Tested before the port is chosen, so a held start touches neither files nor processes.
    if (state.update_hold.load()) {
        return json{{"ok", false},
                    {"started", false},
                    {"held", true},
                    {"error", "hermes_update"},
                    {"slug", slug}};
    }
    if (state.is_dismissing(slug)) {
        return json{{"ok", false}, {"started", false}, {"error", "dismissing"}, {"slug", slug}};
    }
    // The slug becomes part of the launcher's path and text, so it is checked before either is
    // built.
    if (!profiles::is_plain_folder_name(slug) || has_control_chars(slug)) {
        return make_error("invalid profile");
    }
    const auto choice = choose_profile_port(slug, profile, profile_launcher_path(profile, slug));
    const std::uint16_t port = choice.port;
    // A moved port had no listener when it was chosen, so an answer here normally comes from the
    // profile's own port.
    if (loopback_health_ok(port)) {
        return json{{"ok", true},
                    {"started", false},
                    {"already", true},
                    {"gateway_online", true},
                    {"api_server_port", port},
                    {"gateway_api_url", gateway_api_url(port)}};
    }
    const std::string name = profile_gateway_name(slug);
    if (!state.begin_gateway_start(name)) {
        // Another start of this profile is under way: a caller that waits takes its answer.
        const auto& timings = gateway_timings();
        // A caller that does not wait gets the busy reply at once. A waiting one reaches it when
        // joining yields no answer, and then probes the port once itself.
        if (wait) {
            if (auto joined = state.join_gateway_start(name, join_limit(timings.profile_wait))) {
                return std::move(*joined);
            }
        }
        const bool online = wait && loopback_health_ok(port);
        return json{{"ok", true},
                    {"started", false},
                    {"busy", true},
                    {"gateway_online", online},
                    {"slug", slug},
                    {"api_server_port", port},
                    {"gateway_api_url", gateway_api_url(port)}};
    }
    // Built only after begin_gateway_start succeeded; any earlier, its destructor would end the
    // start that another caller holds.
    StartGuard guard(state, name);
    auto reply = launch_profile(state, store, home, profile, slug, choice, wait);
    // Errors are handed to the joined starts as well, so they fail with the same message.
    guard.answer(reply);
    return reply;
}

Result<json> ensure_profile_gateway(RuntimeState& state, platform::CredentialStore& store,
                                    const std::string& slug) {
    const std::string t = trim_unicode(slug);
    if (t.empty() || profiles::is_master_agent_id(t)) {
        return json{{"ok", false}, {"error", "invalid profile"}};
    }
    if (state.is_dismissing(t)) return json{{"ok", false}, {"error", "dismissing"}};
    const fs::path home = hermes_home();
    const auto folder = profiles::find_profile_dir(home, t);
    if (!folder) return json{{"ok", false}, {"error", "找不到 profiles/" + t}};
    std::string name = folder->filename().string();
    // filename() is empty for a path that ends in a separator.
    if (name.empty()) name = t;
    // The old gateway must go first: if it still answered, start_profile_gateway would reply
    // "already" and nothing would be restarted.
    state.forget_tracked_gateway(profile_gateway_name(name));
    (void)kill_gateway_processes(*folder, {profile_launcher_path(*folder, name)});
    return start_profile_gateway(state, store, home, *folder, name, true);
}

void revive_profile_gateways(RuntimeState& state, platform::CredentialStore& store) {
    const fs::path home = hermes_home();
    std::error_code ec;
    fs::directory_iterator it(home / "profiles", ec);
    // Without a readable profiles folder there is nothing to revive.
    if (ec) return;
    const auto grace = gateway_timings().revival_grace;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Kept apart from ec, so that one entry whose type cannot be read is skipped without
        // ending the loop.
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        const fs::path folder = it->path();
        const std::string name = folder.filename().string();
        if (profiles::is_master_agent_id(name) || name.starts_with(".")) continue;
        if (state.is_dismissing(name)) continue;
        const std::string tracked = profile_gateway_name(name);
        // If with() yields no value the profile counts as not starting; begin_gateway_start still
        // turns away a second start.
        const bool starting =
            state.starting.with([&](auto& set) { return set.count(tracked) > 0; }).value_or(false);
        if (starting) continue;
        const std::uint16_t port = own_profile_port(name);
        // An answer on a port that another agent records may be that agent's gateway, so it does
        // not prove that this one is up.
        if (!port_recorded_for_another(port, name) && loopback_health_ok(port)) continue;
        // The result is an optional inside another: the outer one tells whether the map could be
        // used, the inner one whether the name has a start time. Hence the double test and
        // dereference below.
        const auto launched = state.started_at.with([&](auto& map) -> std::optional<MonoTime> {
            auto found = map.find(tracked);
            if (found == map.end()) return std::nullopt;
            return found->second;
        });
        // A gateway launched moments ago may not answer yet; launching again would end it in
        // mid-start.
        if (launched && *launched && std::chrono::steady_clock::now() - **launched < grace) {
            continue;
        }
        // A living child is left alone even when it does not answer.
        if (auto child = state.tracked_child(tracked);
            child && platform::is_process_alive(*child)) {
            continue;
        }
        state.forget_tracked_gateway(tracked);
        // Not waiting keeps a slow gateway from delaying the rest, and dropping the reply lets the
        // loop go on after a failure.
        if (file_exists(folder / "SOUL.md") || file_exists(folder / "config.yaml")) {
            (void)start_profile_gateway(state, store, home, folder, name, false);
        }
    }
}

}  // namespace qv::gateways
