/*
 * Lists the agents found on disk and changes their names, the current agent and the orchestrator.
 * The list joins the runtime home's folders, the config.yaml of each agent, and the names that the
 * registry and settings give. A rename goes to both the settings and the registry, a switch to the
 * settings alone, and the orchestrator to the master's config.yaml. A blank name in a rename or a
 * blank id in a switch answers ok false, whereas a failed settings or config write is returned as
 * an error.
 */
#include "runtime/profiles/roster.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "core/unicode_case.h"
#include "core/yaml_scalar.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "runtime/llm/llm.h"
#include "runtime/profiles/agent_identity.h"
#include "runtime/profiles/file_kinds.h"
#include "runtime/profiles/registry.h"

namespace qv::profiles {

namespace {

constexpr double kDefaultTemperature = 0.7;

// A missing or unreadable file counts as empty, so one bad config.yaml does not keep the agents
// from being listed.
std::string read_text_or_empty(const fs::path& file) {
    auto bytes = read_file_bytes(file);
    return bytes ? *bytes : std::string();
}

// The whole trimmed text must be a number, with a point whatever the locale: "0.5" gives 0.5,
// while "0,5", "0.5x" and an empty text give 0.7.
double parse_temperature(std::string_view text) {
    const std::string_view t = trim_view(text);
    double value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return kDefaultTemperature;
    return value;
}

json agent_item(const std::string& id, const std::string& name, bool master,
                const std::string& config_text) {
    auto [model, provider] = read_model_section(config_text);
    return json{
        {"extra", llm::agent_profile_params_entry(id)},
        {"id", id},
        {"master", master},
        {"model", model},
        {"name", name},
        {"provider", provider},
        {"temperature", parse_temperature(llm::read_yaml_value(config_text, "temperature"))}};
}

// A folder of <home>/profiles that the roster shows.
bool listed_profile(const fs::path& folder, const std::string& name) {
    // These names stay hidden even when the folder holds profile files. For other folders, one of
    // the three markers below is enough.
    if (ascii_iequals(name, "hermes") || name.starts_with('.')) return false;
    return is_file(folder / "SOUL.md") || is_file(folder / "config.yaml") ||
           is_folder(folder / "skills");
}

}  // namespace

// The model is the value of the key "default", not of a key named "model".
std::pair<std::string, std::string> read_model_section(std::string_view config_text) {
    return {llm::read_yaml_value(config_text, "default"),
            llm::normalize_provider_id(llm::read_yaml_value(config_text, "provider"))};
}

// A strict less-than on the lower-cased texts, as sorting requires: "Bob" and "bob" are
// equivalent, and neither comes before the other.
bool compare_unicode_lower(std::string_view a, std::string_view b) {
    return unicode_lower(a) < unicode_lower(b);
}

json list_agents() {
    const fs::path home = hermes_home();
    const std::string master_config = read_text_or_empty(home / "config.yaml");
    json items = json::array();
    // The master is added before the folders are read and takes no part in the sorting, so it
    // stays first and is listed even without a "profiles" folder.
    items.push_back(agent_item(std::string(kMasterSlug),
                               registry_display_name(std::string(kMasterSlug)), true,
                               master_config));

    struct Profile {
        std::string id;
        std::string name;
    };
    std::vector<Profile> profiles;
    std::error_code ec;
    // With the error code passed in, a missing folder or a failed step ends the loop without
    // throwing, and the profiles found so far are still listed.
    for (fs::directory_iterator it(home / "profiles", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        // The type test has an error code of its own; sharing the loop's would let one unreadable
        // entry end the listing.
        if (!it->is_directory(type_ec)) continue;
        // File names can hold any bytes, but the JSON library throws when it serializes text that
        // is not valid UTF-8.
        const std::string id = sanitize_utf8(it->path().filename().string());
        if (!listed_profile(it->path(), id)) continue;
        // The name is looked up once and kept, because each lookup reads the registry from disk
        // and sorting compares names many times.
        profiles.push_back({id, registry_display_name(id)});
    }
    std::stable_sort(profiles.begin(), profiles.end(), [](const Profile& a, const Profile& b) {
        return compare_unicode_lower(a.name, b.name);
    });
    for (const Profile& p : profiles) {
        items.push_back(agent_item(p.id, p.name, false,
                                   read_text_or_empty(home / "profiles" / p.id / "config.yaml")));
    }
    return json{
        {"active", settings_agent_folder()},
        {"items", std::move(items)},
        {"ok", true},
        {"orchestrator_profile", llm::read_yaml_value(master_config, "orchestrator_profile")}};
}

Result<json> rename_agent(const std::string& agent_id, const std::string& name) {
    const std::string trimmed = trim_unicode(name);
    if (trimmed.empty()) return json{{"ok", false}, {"error", "empty name"}};
    const bool master = is_master_agent_id(agent_id);
    // Any id that counts as the master becomes the one slug, so the settings and the registry
    // receive the same spelling.
    const std::string folder = master ? std::string(kMasterSlug) : trim_unicode(agent_id);
    // The settings are written first: if that fails, the registry is untouched, but if the
    // registry fails afterwards, the settings keep the new name.
    if (auto saved = set_settings_agent(folder, trimmed); !saved)
        return std::move(saved).take_error();
    // A rename the registry did not take would show the old name again: it is reported.
    if (auto named = set_registry_agent_name(folder, trimmed, master); !named) {
        return std::move(named).take_error();
    }
    return json{{"ok", true}};
}

Result<json> switch_agent(const std::string& agent_id) {
    const std::string id = trim_unicode(agent_id);
    if (id.empty()) return json{{"ok", false}, {"error", "missing agent"}};
    if (auto saved = set_settings_agent(id, std::nullopt); !saved)
        return std::move(saved).take_error();
    return json{{"id", id}, {"ok", true}};
}

Result<json> apply_first_run_profile(const std::string& name, const std::string& provider,
                                     const std::string& model) {
    const fs::path path = settings_path();
    const std::string trimmed_name = trim_unicode(name);
    {
        // A settings document that exists but cannot be read is not replaced by a new one.
        FileEditLock edit_lock(path);
        // The lock covers the read and the write and ends with this block, before the registry
        // edit takes its own, so the two are not held together.
        auto current = read_json_for_update(path);
        if (!current) return std::move(current).take_error();
        json doc = current->is_object() ? *current : json::object();
        // An existing agent object is the starting point, so members not set below survive; a
        // value of another type gives way to a new object.
        json agent =
            doc.contains("agent") && doc["agent"].is_object() ? doc["agent"] : json::object();
        agent["name"] = trimmed_name;
        agent["folder"] = std::string(kMasterSlug);
        // A blank provider or model leaves the stored one in place, unlike the name, which is
        // written even when blank.
        if (auto p = trim_unicode(provider); !p.empty()) agent["provider"] = p;
        if (auto m = trim_unicode(model); !m.empty()) agent["model"] = m;
        doc["agent"] = std::move(agent);
        doc["themeId"] = "default";
        if (auto written = write_json_pretty(path, doc); !written)
            return std::move(written).take_error();
    }
    (void)set_registry_agent_name(std::string(kMasterSlug), trimmed_name, true);
    // A failed registry edit does not fail the first run: the settings already hold the name, and
    // the master's display name falls back on it when the registry offers none.
    return json{{"ok", true}};
}

Result<json> set_orchestrator_profile(const std::string& profile) {
    const fs::path file = hermes_home() / "config.yaml";
    if (!is_file(file)) return json{{"ok", false}, {"error", "config.yaml missing"}};
    // A blank profile and the master both become the empty text, which is also what the answer
    // then reports.
    const std::string value = trim_unicode(profile).empty() || is_master_agent_id(profile)
                                  ? std::string()
                                  : trim_unicode(profile);
    // A line break inside the quotes would end the line and leave the rest as YAML of its own.
    if (auto why = yaml_value_refusal("orchestrator_profile", value)) return make_error(*why);
    FileEditLock edit_lock(file);
    auto text = read_file_bytes(file);
    if (!text) return std::move(text).take_error();
    // The quotes keep a value such as 12 or true a text, where plain YAML would read a number or a
    // boolean.
    const std::string updated = llm::upsert_yaml_section_key(
        *text, "kanban", "orchestrator_profile", yaml_single_quote(value));
    // Choosing the same profile again leaves the text equal, and the file is then not written.
    if (updated != *text) {
        if (auto written = write_file_atomic(file, updated); !written)
            return std::move(written).take_error();
    }
    return json{{"ok", true}, {"orchestrator_profile", value}};
}

// The bodies hand texts on as received; trimming and the tests for blank input are done in the
// functions above, so direct callers get them too.
void register_roster_commands(CommandBodies& bodies) {
    bodies.add("list_agents",
               [](CommandContext&, const BoundArgs&) -> Result<json> { return list_agents(); });
    bodies.add("rename_agent", [](CommandContext&, const BoundArgs& a) -> Result<json> {
        return rename_agent(a.text("agentId"), a.text("name"));
    });
    bodies.add("switch_agent", [](CommandContext&, const BoundArgs& a) -> Result<json> {
        return switch_agent(a.text("agentId"));
    });
    bodies.add("apply_first_run_profile", [](CommandContext&, const BoundArgs& a) -> Result<json> {
        return apply_first_run_profile(a.text("name"), a.text("provider"), a.text("model"));
    });
    bodies.add("set_orchestrator_profile", [](CommandContext&, const BoundArgs& a) -> Result<json> {
        return set_orchestrator_profile(a.text("profile"));
    });
}

}  // namespace qv::profiles
