/*
 * Turns a requested name into a folder id, writes that agent's profile and app-data files,
 * registers it and starts its gateway. The request is checked before anything is written, and a
 * refusal is an ordinary JSON value with ok false, while a failed folder, key or required file
 * write comes back as the Result's error. The profile is filled under a staging folder, the
 * registry entry is merged, the profile is moved into place, and only then is the gateway started.
 * Until that move succeeds, an early return deletes the folders this run made; after it the agent
 * stays, and a gateway that fails to start is reported inside a successful result.
 */
#include "runtime/profiles/onboarding.h"

#include <charconv>
#include <system_error>

#include "core/json_io.h"
#include "core/text_util.h"
#include "core/unicode_case.h"
#include "core/yaml_scalar.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/gateways.h"
#include "runtime/llm/llm.h"
#include "runtime/profiles/agent_identity.h"
#include "runtime/profiles/file_kinds.h"
#include "runtime/profiles/profile_staging.h"
#include "runtime/profiles/profile_templates.h"
#include "runtime/profiles/registry.h"

namespace qv::profiles {

namespace {

constexpr const char* kEmptyName = "Profile 名稱不可為空";
constexpr const char* kInvalidName = "Agent 名稱無效";
constexpr const char* kExistsPrefix = "Agent 已存在：profiles/";
constexpr const char* kMasterRefusal = "cannot replace the master companion";
// Used when the master's config.yaml gives no temperature that parses whole as a number of zero or
// more.
constexpr double kMasterDefaultTemperature = 0.6;

json refusal(const std::string& error) {
    return json{{"error", error}, {"ok", false}};
}

// Strips c from both ends only: with '_', "__a_b_" becomes "a_b". Text made of nothing but c
// becomes empty.
std::string trim_chars(std::string_view s, char c) {
    const auto first = s.find_first_not_of(c);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(c) - first + 1));
}

// Absent and blank values both come out empty, so callers need a single test for "not supplied".
std::string given(const std::optional<std::string>& value) {
    return value ? trim_unicode(*value) : std::string();
}

// matches_master compares provider and model only; a different temperature does not clear it.
struct ModelChoice {
    std::string provider;
    std::string model;
    double temperature = kMasterDefaultTemperature;
    bool matches_master = false;
};

// Each field falls back to the master's on its own, so a request naming only a model keeps the
// master's provider. An unreadable config.yaml counts as empty text rather than as a failure.
ModelChoice resolve_model(const fs::path& home, const OnboardRequest& r) {
    auto bytes = read_file_bytes(home / "config.yaml");
    const std::string text = bytes ? *bytes : std::string();
    const std::string provider_line = llm::read_yaml_value(text, "provider");
    const std::string master_provider =
        provider_line.empty() ? std::string("deepseek") : llm::normalize_provider_id(provider_line);
    const std::string master_model = llm::read_yaml_value(text, "default");
    double master_temperature = kMasterDefaultTemperature;
    const std::string t = llm::read_yaml_value(text, "temperature");
    double parsed = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
    // The number must use up the whole text: "0.7" is taken, while "0.7x" stops early and leaves
    // the default. Negative values and NaN fail the last test.
    if (!t.empty() && ec == std::errc() && end == t.data() + t.size() && parsed >= 0) {
        master_temperature = parsed;
    }
    ModelChoice c;
    c.provider = given(r.provider).empty() ? master_provider : given(r.provider);
    c.model = given(r.model).empty() ? master_model : given(r.model);
    // Presence and sign are tested, so a requested 0 is kept, while -1 gives way to the master's
    // temperature.
    c.temperature = r.temperature && *r.temperature >= 0 ? *r.temperature : master_temperature;
    c.matches_master = c.provider == master_provider && c.model == master_model;
    return c;
}

// Why a value may not be used: control characters would break the line or file it goes into.
std::optional<std::string> value_refusal(const OnboardRequest& r) {
    const std::pair<const char*, const std::optional<std::string>*> yaml_values[] = {
        {"provider", &r.provider}, {"model", &r.model}, {"templateId", &r.template_id}};
    for (const auto& [field, value] : yaml_values) {
        if (!*value) continue;
        if (auto why = yaml_value_refusal(field, trim_unicode(**value))) return why;
    }
    // The soul may run over several lines, so tab, line feed and carriage return are let through.
    // The key gets no such exceptions and is checked trimmed, the form in which it is later
    // stored.
    if (has_control_chars(r.soul, "\t\n\r")) return "soul contains a control character";
    if (r.api_key && has_control_chars(trim_unicode(*r.api_key))) {
        return "apiKey contains a control character";
    }
    return std::nullopt;
}

// Removes what a failed onboarding made, so that a retry is not refused and revival never
// starts a half-made profile.
class CreatedFolders {
  public:
    // A folder may be added before it exists, since removing a missing path is not an error.
    void add(fs::path folder) { folders_.push_back(std::move(folder)); }
    // Call only once the profile is in place: from then on the destructor has nothing to delete.
    void keep() { folders_.clear(); }
    // Removal errors are swallowed, because this runs during early returns whose own result must
    // reach the caller.
    ~CreatedFolders() {
        for (const auto& f : folders_) {
            std::error_code ec;
            fs::remove_all(f, ec);
        }
    }
    CreatedFolders() = default;
    // A copy would keep its own list and delete the folders even after keep() on the original.
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;

  private:
    std::vector<fs::path> folders_;
};

Status write_text(const fs::path& file, std::string_view text) {
    return write_file_atomic(file, text);
}

// Tries the reported port number, then the port inside the reported URL, then the fallback. The
// range is checked at 64 bits before narrowing; otherwise 70000 would wrap to 4464. A negative,
// fractional or text port is passed over.
std::uint16_t port_of_start(const json& gateway, std::uint16_t fallback) {
    if (auto p = gateway.find("api_server_port");
        p != gateway.end() && p->is_number_unsigned() && p->get<std::uint64_t>() <= 65535) {
        return static_cast<std::uint16_t>(p->get<std::uint64_t>());
    }
    if (auto url = gateway.find("gateway_api_url"); url != gateway.end() && url->is_string()) {
        if (auto port = gateways::port_of_gateway_url(url->get<std::string>())) return *port;
    }
    return fallback;
}

}  // namespace

// Works on code points, so "é" gives one dash although it takes two bytes. Runs are not merged:
// two spaces give two dashes.
std::string alnum_or_dash(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_to_u32(text)) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += keep ? static_cast<char>(c) : '-';
    }
    return out;
}

// "My Bot!" becomes "my_bot": capitals are lowered, spaces turn into underscores and other ASCII
// punctuation is dropped. The result can be empty, which the caller must refuse.
std::string slug_from_name(std::string_view trimmed_name) {
    std::string first;
    for (char32_t c : utf8_to_u32(trimmed_name)) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_') {
            first += static_cast<char>(c);
        } else if (c >= 'A' && c <= 'Z') {
            first += static_cast<char>(c - 'A' + 'a');
        } else if (c == ' ') {
            first += '_';
        } else if (c >= 0x4E00) {
            // Characters from the start of the main Chinese ideograph block upward are kept as
            // UTF-8. Lower non-ASCII ones are dropped, so "José" becomes "jos".
            append_utf8(first, c);
        }
    }
    std::string slug = trim_chars(first, '_');
    if (!slug.empty()) return slug;
    // Reached when the first pass kept nothing but underscores. A name in Cyrillic letters turns
    // wholly into dashes here and is trimmed to empty.
    return trim_chars(alnum_or_dash(unicode_lower(trimmed_name)), '-');
}

json onboard_failure_result(const std::string& error) {
    return json{{"error", error}, {"gateway_online", false}, {"ok", false}};
}

Result<json> onboard_teammate(const OnboardServices& svc, const OnboardRequest& r) {
    const auto emit = [&](const char* step) {
        svc.emit(kOnboardProgressEvent, json{{"step", step}});
    };
    const std::string name = trim_unicode(r.name);
    if (name.empty()) return refusal(kEmptyName);
    if (yaml_value_refusal("name", name)) return refusal(kInvalidName);
    const std::string slug = slug_from_name(name);
    if (slug.empty()) return refusal(kInvalidName);
    // Tested on the slug, so every spelling that reduces to a master id is refused.
    if (is_master_agent_id(slug)) return refusal(kMasterRefusal);
    if (auto why = value_refusal(r)) return refusal(*why);

    emit("profile");
    const fs::path home = hermes_home();
    const fs::path profile = home / "profiles" / slug;
    // A folder that differs only in letter case is the same agent to the registry and the ports.
    if (is_folder(profile) || find_profile_dir(home, slug)) return refusal(kExistsPrefix + slug);

    const ModelChoice model = resolve_model(home, r);
    NewProfileValues v{name,           slug,        trim_unicode(r.soul), given(r.template_id),
                       model.provider, model.model, model.temperature,    model.matches_master};
    const std::uint16_t rule_port = gateways::profile_gateway_port(slug);
    emit("soul");

    // The profile is built whole in staging and moved into profiles/ in one step at the end:
    // whatever moment the process is stopped at, the roster and the revival find the agent whole
    // or not at all (the next start removes what was left in staging).
    CreatedFolders created;
    {
        // The staged profile is later moved under this parent, so it has to exist; finding it
        // already there is no error.
        std::error_code ec;
        fs::create_directories(profile.parent_path(), ec);
        if (ec) {
            return make_error("cannot create " + profile.parent_path().string() + ": " +
                              ec.message());
        }
    }
    auto staging = make_staging(home, StagedKind::New, slug);
    if (!staging) return std::move(staging).take_error();
    // Registered at once, so each return from here to keep() also removes the half-built profile.
    created.add(*staging);
    const fs::path building = staged_profile(*staging);
    for (const char* sub : {"memories", "skills", "sessions", "logs", "cache", "workspace"}) {
        std::error_code ec;
        fs::create_directories(building / sub, ec);
        if (ec)
            return make_error("cannot create " + (profile / sub).string() + ": " + ec.message());
    }
    auto secret = gateways::new_api_key();
    if (!secret) return std::move(secret).take_error();
    // All texts are produced before the first file is written. The fresh secret goes into
    // config.yaml.
    const std::pair<fs::path, std::string> files[] = {
        {building / "SOUL.md", soul_text(v)},
        {building / "memories" / "USER.md", user_memory_text()},
        {building / "memories" / "MEMORY.md", memory_text(v)},
        {building / "config.yaml", profile_config_yaml(svc.record, v, *secret)},
    };
    for (const auto& [file, text] : files) {
        if (auto written = write_text(file, text); !written) return std::move(written).take_error();
    }
    if (auto env = gateways::write_profile_env(svc.store, home, building, rule_port); !env) {
        return std::move(env).take_error();
    }
    // Carries the name of the variable the key is stored under, not the key, into the result;
    // stays empty when no key was given.
    std::string api_env;
    if (const std::string key = given(r.api_key); !key.empty()) {
        const std::string env_key = llm::provider_env_key(v.provider);
        if (auto stored = credentials::set_env_value(svc.store, home, env_key, key); !stored) {
            return std::move(stored).take_error();
        }
        api_env = env_key;
        // Written a second time because the first write came before the key was stored.
        if (auto env = gateways::write_profile_env(svc.store, home, building, rule_port); !env) {
            return std::move(env).take_error();
        }
        (void)write_text(building / ".quorvinelda_llm.json",
                         llm_record_text(v, env_key, r.template_id.value_or("")));
    }

    const fs::path data = agent_data_dir(slug);
    // Must be asked before the folder is created. A data folder that was already there is not
    // registered, so a failed onboarding leaves its contents alone.
    if (!is_folder(data)) created.add(data);
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) return make_error("cannot create " + data.string() + ": " + ec.message());
    if (auto written = write_text(data / "AGENT.md", agent_md_text(v)); !written) {
        return std::move(written).take_error();
    }
    // AGENT.md is rewritten each time, but an existing exp_state.json is kept, so leftover data
    // keeps its state.
    if (!fs::exists(data / "exp_state.json", ec)) {
        (void)write_text(data / "exp_state.json", exp_state_text(unix_time_text()));
    }

    // The registry entry comes before the move that makes the agent appear, so the agent is never
    // listed without it; an entry whose profile never arrived is dropped at the next start. The
    // gateway's launcher and port are filled in once its start has said them.
    json entry{{"id", slug},
               {"name", name},
               {"profile", slug},
               {"is_master", false},
               {"character_id", "male"},
               {"series_id", "male"},
               {"provider", v.provider},
               {"model", v.model},
               {"template_id", r.template_id.value_or("")},
               {"hermes_path", path_text(profile)},
               {"gateway_cmd", ""},
               {"gateway_api_url", gateways::gateway_api_url(rule_port)},
               {"created_at", unix_time_text()}};
    (void)merge_registry_entry(entry);
    if (auto moved = move_into_place(building, profile); !moved) {
        // The folder can appear between the earlier check and this move; the caller then gets the
        // same refusal as if it had been found at first.
        if (moved.error() == "exists") return refusal(kExistsPrefix + slug);
        return std::move(moved).take_error();
    }
    // Has to come before the gateway start, whose failure must not delete the finished profile. It
    // also forgets the staging folder, which is therefore removed by hand below.
    created.keep();
    std::error_code staging_ec;
    fs::remove_all(*staging, staging_ec);

    emit("gateway");
    emit("wait");
    auto start = gateways::start_profile_gateway(svc.state, svc.store, home, profile, slug, true);
    // A failed start becomes a record in the result, and onboarding goes on.
    const json gateway = start ? *start : onboard_failure_result(start.error());
    const std::uint16_t port = port_of_start(gateway, rule_port);
    // Comparing JSON values lets a missing or non-boolean field count as not online. The health
    // probe runs only when the start did not report online itself.
    const bool online =
        gateway.value("gateway_online", json()) == json(true) || gateways::loopback_health_ok(port);
    emit("local");

    const json cmd = gateway.value("cmd_path", json());
    // A missing or non-text launcher path is stored as an empty string, so the field stays text.
    entry["gateway_cmd"] = cmd.is_string() ? cmd : json("");
    entry["gateway_api_url"] = gateways::gateway_api_url(port);
    (void)merge_registry_entry(entry);
    // ok means the agent exists, not that its gateway runs. When it is not online, error is
    // "gateway_timeout" whatever the cause, and the start's own answer is under gateway.
    return json{{"ok", true},
                {"id", slug},
                {"name", name},
                {"path", path_text(profile)},
                {"provider", v.provider},
                {"model", v.model},
                {"api_env", api_env},
                {"gateway", gateway},
                {"gateway_online", online},
                {"message",
                 "新員工已入職"
                 "：" +
                     name + "（male · " + v.provider + " / " + v.model + "）"},
                {"error", online ? json() : json("gateway_timeout")}};
}

void register_onboarding_commands(CommandBodies& bodies) {
    // The new profile's gateway: onboarding waits for it, and a start or dismissal of the same
    // agent keeps its order with the onboarding.
    auto new_profile_gateway = [](const std::string& name) {
        // Repeats the trim and slug steps of onboard_teammate, so " My Bot " is ordered under the
        // key for "my_bot", the id it will get. If the two derivations differed, the ordering
        // would guard the wrong agent.
        return OrderKeys{order::gateway_key(slug_from_name(trim_unicode(name)))};
    };
    bodies.add(
        "onboard_teammate",
        [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            // These pointers are dereferenced just below, so a missing one has to end as an error
            // first.
            if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
            if (ctx.credentials == nullptr) return make_error("credential store unavailable");
            if (ctx.deployment == nullptr) return make_error("deployment record unavailable");
            OnboardServices svc{*ctx.runtime, *ctx.credentials, *ctx.deployment, ctx.emit};
            return onboard_teammate(
                svc, OnboardRequest{a.text("name"), a.text("soul"), a.opt_text("provider"),
                                    a.opt_text("model"), a.opt_text("apiKey"),
                                    a.opt_number("temperature"), a.opt_text("templateId")});
        },
        order::by_member("name", new_profile_gateway, {std::string(order::kAllGateways)}));
}

}  // namespace qv::profiles
