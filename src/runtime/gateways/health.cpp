/*
 * Works out which port an agent's gateway uses, probes it over loopback and builds the JSON
 * replies of the health commands. An agent id is resolved to a name, the name to a port through
 * the agent registry, and the port to a URL and a probe. probe_agent_health builds on
 * probe_hermes_health and adds the agent's model settings and config.yaml, to tell a gateway that
 * answers from an agent that is ready. A failed probe is described inside the reply, not returned
 * as a command error.
 */
#include "runtime/gateways/health.h"

#include <system_error>

#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/listeners.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/gateway_processes.h"
#include "runtime/gateways/loopback.h"
#include "runtime/gateways/ports.h"
#include "runtime/hermes/hermes.h"
#include "runtime/llm/llm.h"
#include "runtime/profiles/profiles.h"

namespace qv::gateways {

using json = nlohmann::json;

namespace {

// A blank id counts as no id: both fall back to the agent folder named in the settings.
std::uint16_t chosen_port(const std::optional<std::string>& agent_id) {
    if (agent_id && !trim_unicode(*agent_id).empty()) {
        return agent_gateway_port(trim_unicode(*agent_id));
    }
    return agent_gateway_port(profiles::settings_agent_folder());
}

bool runtime_configured() {
    const auto home = hermes_home();
    std::error_code ec;
    // Both the interpreter and the home's config.yaml are required. With the error code overload,
    // a lookup that fails counts as a missing file instead of throwing.
    return hermes_venv_python(home).has_value() && fs::exists(home / "config.yaml", ec);
}

// Something listens on the agent's port that is not the agent's gateway (nor started by its
// launchers): the gateway cannot bind it. Only the listener table is read while nothing listens.
bool port_held_by_other(std::uint16_t port, const std::string& name) {
    if (!platform::port_has_listener(port)) return false;
    const fs::path home = hermes_home();
    fs::path folder = home;
    std::vector<fs::path> launchers = master_launcher_paths(home);
    if (!profiles::is_master_agent_id(name)) {
        const auto profile = profiles::agent_profile_dir(name);
        // Without a profile folder there are no marks to compare a listener with, so the port is
        // not reported as held.
        if (!profile) return false;
        folder = *profile;
        launchers = {profile_launcher_path(*profile, name)};
    }
    const auto pids = platform::port_listener_pids(port);
    if (pids.empty()) return true;  // a listener that cannot be seen into is not ours
    for (std::uint32_t pid : pids) {
        // One foreign listener is enough, even when the agent's own gateway listens on the same
        // port.
        if (!is_agent_gateway(pid, folder, launchers)) return true;
    }
    return false;
}

}  // namespace

// The master returns before the registry is read, so no entry there can move its port. For others,
// ids are compared trimmed and without regard to ASCII case. An entry whose URL is missing or
// yields no port does not end the search: a later entry with the same id can still supply one, and
// only then does profile_gateway_port decide.
std::uint16_t agent_gateway_port(const std::string& agent_id) {
    const std::string name = profiles::resolve_agent_slug(agent_id);
    if (profiles::is_master_agent_id(name)) return kMasterGatewayPort;
    for (const auto& entry : profiles::read_registry_agents()) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string()) continue;
        if (!ascii_iequals(trim_unicode(id->get<std::string>()), name)) continue;
        auto url = entry.find("gateway_api_url");
        if (url == entry.end() || !url->is_string()) continue;
        if (auto port = port_of_gateway_url(url->get<std::string>())) return *port;
    }
    return profile_gateway_port(name);
}

// The "configured" field comes from the files and "online" from the probe, so either can be true
// without the other. Only status 200 counts as online; a 503 leaves it false with the error "HTTP
// 503", and a probe without a reply gives its own error text.
json probe_hermes_health(const std::optional<std::string>& agent_id) {
    const bool configured = runtime_configured();
    const std::uint16_t port = chosen_port(agent_id);
    json reply{{"configured", configured}, {"url", gateway_api_url(port)}, {"online", false}};
    auto probe = loopback_get(port, "/health");
    if (!probe) {
        reply["error"] = probe.error();
    } else if (probe->status == 200) {
        reply["online"] = true;
    } else {
        reply["error"] = "HTTP " + std::to_string(probe->status);
    }
    return reply;
}

json probe_local_health(std::uint16_t port, const std::optional<std::string>& path) {
    // A missing path and an empty one differ: the first asks for "/health", the second becomes "/"
    // below. A path such as "status" becomes "/status".
    std::string target = path ? *path : "/health";
    // The path goes into the request line as it is: a blank or a control character would end
    // the target or the line and let the rest become another request's text.
    if (has_control_chars(target) || remove_unicode_spaces(target) != target) {
        return json{{"ok", false}, {"error", "invalid path"}, {"status", 0}};
    }
    if (target.empty() || target.front() != '/') target.insert(target.begin(), '/');
    auto probe = loopback_get(port, target);
    // Status 0 marks replies where no HTTP status was received, here and for the refused path
    // above.
    if (!probe) return json{{"ok", false}, {"error", probe.error()}, {"status", 0}};
    // The first 240 characters (code points), not bytes.
    std::string body;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < probe->body.size() && chars < 240; ++chars) {
        std::size_t start = i;
        auto c = static_cast<unsigned char>(probe->body[i]);
        // The lead byte gives the length of the character: 0xC3 is below 0xE0, so "é" advances two
        // bytes but counts once. A body of three-byte characters is thus cut after 720 bytes,
        // never inside a character. The min below keeps a sequence broken off at the end of the
        // body from counting past it.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        body.append(probe->body, start, std::min(i, probe->body.size()) - start);
    }
    return json{{"ok", probe->status == 200}, {"status", probe->status}, {"body", body}};
}

json bridge_health() {
    // A fixed reply that sends no request; the note names the route for the caller's own probe.
    return json{{"ok", true}, {"note", "probe from frontend /health"}};
}

json probe_agent_health(platform::CredentialStore& store, const std::string& agent_id) {
    const std::string name = profiles::resolve_agent_slug(agent_id);
    // The resolved name is passed on, so the probe, the model settings and the folder below all
    // concern the same agent.
    const json health = probe_hermes_health(name);
    const json llm = llm::agent_llm_config(store, name, std::nullopt);
    const std::string provider = llm.value("provider", "");
    const std::string model = trim_unicode(llm.value("model", ""));
    const bool has_key = llm.value("has_key", false);
    // A provider that needs no key is as good as one with a stored key, so "has_key" can be false
    // in a reply whose profile is ready.
    const bool key_usable = has_key || llm::is_keyless_provider(provider);

    std::error_code ec;
    const auto folder = profiles::agent_profile_dir(name);
    const bool config_present = folder && fs::exists(*folder / "config.yaml", ec);

    // "profile_ready" rests on the files and settings alone and is the same whether or not the
    // gateway answers.
    json reply{{"agent_id", name},
               {"provider", provider},
               {"model", model},
               {"env_name", llm.value("env_name", "")},
               {"has_key", has_key},
               {"url", health.value("url", "")},
               {"profile_ready", config_present && !model.empty() && key_usable}};
    if (health.value("online", false)) {
        // The first gap in this order names the error. With a config.yaml but an empty model, the
        // reply has error "no_model" and online false, while gateway_online stays true.
        const char* word = !config_present ? "no_config"
                           : model.empty() ? "no_model"
                           : !key_usable   ? "no_key"
                                           : "";
        reply["error"] = word;
        reply["online"] = *word == '\0';
        reply["gateway_online"] = true;
        // A gateway that answers counts as configured, whatever the file check found.
        reply["configured"] = true;
    } else {
        const bool configured = health.value("configured", false);
        // While the gateway is down, "error" is this fixed word and the probe's own message goes
        // into "detail".
        reply["error"] = "gateway";
        reply["online"] = false;
        reply["gateway_online"] = false;
        reply["configured"] = configured;
        reply["detail"] = health.value("error", "");
        // Why the gateway is down, as far as the files and the port tell: the runtime is not
        // installed, the profile cannot start one, or another program holds its port; "" while
        // nothing explains it (starting, or stopped).
        const char* reason = !configured                                          ? "not_installed"
                             : !config_present                                    ? "no_config"
                             : model.empty()                                      ? "no_model"
                             : !key_usable                                        ? "no_key"
                             : port_held_by_other(agent_gateway_port(name), name) ? "port_held"
                                                                                  : "";
        // The port is examined only after the four checks before it pass, because the chain stops
        // at its first match. A profile without a model on a port held by another program is
        // therefore reported as "no_model", not "port_held".
        reply["reason"] = reason;
    }
    return reply;
}

// The agent id affects only the URL. The key is looked up for the runtime home whichever agent is
// asked about, and is an empty string when there is none. "configured" comes from hermes_readiness
// here, not from the two-file check behind probe_hermes_health.
json hermes_api_info(platform::CredentialStore& store, const std::optional<std::string>& agent_id) {
    const fs::path home = hermes_home();
    const std::string root = path_text(home);
    return json{{"url", gateway_api_url(chosen_port(agent_id))},
                {"api_key", credentials::get_env_value(store, home, "API_SERVER_KEY").value_or("")},
                {"hermes_root", root},
                {"configured", hermes::readiness_ok(hermes::hermes_readiness(root))}};
}

// The two commands that need the credential store check its pointer before dereferencing it and
// return an error when the context has none; the other three run without it.
void register_gateway_commands(CommandBodies& bodies) {
    bodies.add(
        "probe_hermes_health",
        [](CommandContext&, const BoundArgs& a) -> Result<json> {
            return probe_hermes_health(a.opt_text("agentId"));
        },
        order::at_once());
    bodies.add(
        "probe_local_health",
        [](CommandContext&, const BoundArgs& a) -> Result<json> {
            return probe_local_health(a.port("port"), a.opt_text("path"));
        },
        order::at_once());
    bodies.add(
        "probe_agent_health",
        [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            if (ctx.credentials == nullptr) return make_error("credential store unavailable");
            return probe_agent_health(*ctx.credentials, a.text("agentId"));
        },
        order::at_once());
    bodies.add(
        "hermes_api_info",
        [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            if (ctx.credentials == nullptr) return make_error("credential store unavailable");
            return hermes_api_info(*ctx.credentials, a.opt_text("agentId"));
        },
        order::at_once());
    bodies.add(
        "bridge_health",
        [](CommandContext&, const BoundArgs&) -> Result<json> { return bridge_health(); },
        order::at_once());
}

}  // namespace qv::gateways
