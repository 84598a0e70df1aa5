/*
 * Shows what removing an agent would delete, and carries the removal out. The dismissal begins
 * with the same preview, so both agree on id, paths and launcher. It then marks the agent, blocks
 * its gateway start and ends its processes before touching folders, since running processes could
 * hold or rewrite the files. The registry entry and the current-agent setting change only once the
 * profile folder is gone. Marks, tracked processes and gateway starts live in the shared runtime
 * state.
 */
#include "runtime/profiles/dismissal.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/process.h"
#include "runtime/gateways/gateways.h"
#include "runtime/profiles/agent_identity.h"
#include "runtime/profiles/file_kinds.h"
#include "runtime/profiles/profile_staging.h"
#include "runtime/profiles/profile_templates.h"
#include "runtime/profiles/registry.h"

namespace qv::profiles {

namespace {

constexpr const char* kInvalidId = "invalid agent id";
constexpr const char* kMasterProtected = "master_protected";

// The path itself is there (a link counts, whether or not it points anywhere).
bool path_present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

json invalid_id() {
    return json{{"error", kInvalidId}, {"ok", false}};
}

std::string string_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The profile port the agent's .env names, else the slug's rule port.
std::uint16_t env_api_port(const fs::path& profile, const std::string& id) {
    // A missing file and a file without a usable port line both lead to the rule port.
    auto text = read_file_bytes(profile / ".env");
    auto port = text ? env_api_server_port(*text) : std::nullopt;
    return port ? *port : gateways::profile_gateway_port(id);
}

// Keys may be the bare agent name or the gateway name derived from it; both forms are compared
// without regard to ASCII case.
bool matches_variant(std::string_view key, const std::vector<std::string>& variants) {
    return std::any_of(variants.begin(), variants.end(), [&](const std::string& v) {
        return ascii_iequals(key, v) || ascii_iequals(key, gateways::profile_gateway_name(v));
    });
}

// Marks are put into the dismissing set and taken out through this one form, so differences in
// blanks or case cannot leave one behind.
std::string mark_of(const std::string& variant) {
    return ascii_lower(trim_view(variant));
}

// The start of the agent's gateway, held by the dismissal: a start under way (the revival of the
// profiles runs beside a dismissal, from a start of the master) ends first, and none begins until
// the dismissal is done, so no gateway is launched, nor its files written, in a profile being
// deleted. Starts that join meanwhile hear that the agent is being dismissed.
class GatewayStartHold {
  public:
    GatewayStartHold(RuntimeState& state, std::string name)
        : state_(state), name_(std::move(name)) {
        // Fails while another start of the same name is under way. The wait below has a limit, so
        // the second attempt can fail as well, and held_ records which it was.
        held_ = state_.begin_gateway_start(name_);
        if (!held_) {
            const auto& timings = gateways::gateway_timings();
            (void)state_.join_gateway_start(name_, gateways::join_limit(timings.profile_wait));
            held_ = state_.begin_gateway_start(name_);
        }
    }
    ~GatewayStartHold() {
        // Ends only a start that this object began; otherwise the start belongs to someone else.
        if (held_) {
            state_.end_gateway_start(
                name_, json{{"ok", false}, {"started", false}, {"error", "dismissing"}});
        }
    }
    // A copy would end the same start a second time.
    GatewayStartHold(const GatewayStartHold&) = delete;
    GatewayStartHold& operator=(const GatewayStartHold&) = delete;

  private:
    RuntimeState& state_;
    std::string name_;
    bool held_ = false;
};

void stop_profile_processes(RuntimeState& state, const fs::path& profile, const std::string& id,
                            const std::vector<std::string>& variants,
                            const std::vector<fs::path>& launchers) {
    const DismissalSettings& settings = dismissal_settings();
    // Matching handles are copied out and their entries erased inside the callback, while the
    // killing waits until after it, so the map is not occupied during slow process work.
    auto tracked = state.children
                       .with([&](auto& map) {
                           std::vector<platform::ProcessHandle> out;
                           std::erase_if(map, [&](const auto& entry) {
                               if (!matches_variant(entry.first, variants)) return false;
                               out.push_back(entry.second);
                               return true;
                           });
                           return out;
                       })
                       .value_or(std::vector<platform::ProcessHandle>{});
    for (const auto& handle : tracked) (void)platform::kill_process_tree(handle);
    // The start times are keyed by the same names and go with the handles.
    state.started_at.with([&](auto& map) {
        std::erase_if(map, [&](const auto& e) { return matches_variant(e.first, variants); });
    });

    // Recorded pids and port listeners are ended only while they carry the agent's marks: a pid
    // file can outlive its process, and the port can belong to someone else by now.
    for (std::uint32_t pid : gateways::gateway_pids_of_dir(profile)) {
        (void)gateways::kill_if_agent_process(pid, profile, launchers, variants);
    }
    // Read once, while the profile and its .env are still there; the loop below uses the same
    // number again.
    const std::uint16_t port = env_api_port(profile, id);
    (void)gateways::kill_port_listeners(port, profile, launchers);
    (void)gateways::kill_gateway_processes(profile, launchers);
    (void)gateways::kill_profile_flag_processes(variants);

    // A steady clock keeps the wait independent of changes to the system time. When the deadline
    // passes the function simply returns, and a folder still in use then shows up as a failed
    // deletion.
    const auto deadline = std::chrono::steady_clock::now() + settings.gateway_wait;
    while (std::chrono::steady_clock::now() < deadline) {
        bool left = false;
        for (std::uint32_t pid : gateways::gateway_pids_of_dir(profile)) {
            // The second call both checks ownership and ends the process again. A live pid that is
            // not the agent's does not prolong the wait; after a successful kill one more pass
            // confirms that nothing is left, time permitting.
            if (platform::is_process_alive(pid) &&
                gateways::kill_if_agent_process(pid, profile, launchers, variants)) {
                left = true;
            }
        }
        if (!left) break;
        (void)gateways::kill_port_listeners(port, profile, launchers);
        std::this_thread::sleep_for(settings.poll);
    }
}

// Gives one text form for comparison: forward slashes, no slash at the end, lower case. The disk
// is not consulted.
std::string normalised_for_guard(const fs::path& p) {
    std::string s = p.string();
    std::replace(s.begin(), s.end(), '\\', '/');
    while (s.ends_with('/')) s.pop_back();
    return ascii_lower(s);
}

// Decides from the path text alone whether a folder may be deleted. With the home /h/runtime,
// /h/runtime/profiles/bot passes; /h/runtime/profiles and /h/runtime/profiles/bot/skills do not,
// as neither is a direct child of the profiles or agents folder.
bool inside_own_folder(const fs::path& home, const fs::path& folder) {
    const std::string n = normalised_for_guard(folder);
    if (n.size() <= 11 || n == normalised_for_guard(home)) return false;
    if (n.find("/profiles/") == std::string::npos && n.find("/agents/") == std::string::npos) {
        return false;
    }
    // Has to look at the path as given, because the normalised form used below has its ".." parts
    // folded away.
    for (const auto& part : folder) {
        if (part == "..") return false;
    }
    // Only the agent's own folder: a direct child of the profiles or agents folder.
    const fs::path parent = folder.lexically_normal().parent_path();
    const std::string leaf = folder.lexically_normal().filename().string();
    // Also turns down a path that ends in a separator, whose last component is empty.
    if (!is_plain_folder_name(leaf)) return false;
    return parent == (home / "profiles").lexically_normal() ||
           parent == (app_data_dir() / "agents").lexically_normal();
}

}  // namespace

// The first line with a usable port wins; unusable ones are passed over and the search goes on. A
// value of "+8650" in double quotes gives 8650.
std::optional<std::uint16_t> env_api_server_port(std::string_view rest) {
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // Moved on before the line is examined, so that every continue below goes to the next line
        // instead of repeating this one.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_view(line);
        if (!line.starts_with("API_SERVER_PORT=")) continue;
        std::string_view value = trim_view(line.substr(16));
        while (value.starts_with('"')) value.remove_prefix(1);
        while (value.ends_with('"')) value.remove_suffix(1);
        // from_chars accepts no plus sign, so one is removed here; a second one fails the digits
        // check.
        if (value.starts_with('+')) value.remove_prefix(1);
        // The whole value must be digits, so a line with a remark after the number is passed over.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        unsigned port = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
        // A number too large for unsigned is reported through ec; the upper bound catches those
        // that fit but are no port, such as 70000.
        if (ec == std::errc() && end == value.data() + value.size() && port <= 65535) {
            return static_cast<std::uint16_t>(port);
        }
    }
    return std::nullopt;
}

// One instance for the whole process, handed out by reference, so a changed wait or remove
// function applies to later calls.
DismissalSettings& dismissal_settings() {
    static DismissalSettings settings;
    return settings;
}

std::optional<fs::path> find_agent_data_dir(const std::string& id) {
    const std::string t = trim_unicode(id);
    if (t.empty() || !is_plain_folder_name(t)) return std::nullopt;
    // The direct path is tried first; the listing below is needed only when the stored spelling
    // differs in ASCII case.
    if (is_folder(agent_data_dir(t))) return agent_data_dir(t);
    std::error_code ec;
    for (fs::directory_iterator it(app_data_dir() / "agents", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = sanitize_utf8(it->path().filename().string());
        if (ascii_iequals(name, t) && is_folder(it->path())) return it->path();
    }
    return std::nullopt;
}

// An absent or blank id means the current agent. The master is answered with ok true but
// can_dismiss false, so callers have to look at can_dismiss and not at ok.
json preview_dismiss_agent(const std::optional<std::string>& agent_id) {
    const std::string chosen = agent_id && !trim_unicode(*agent_id).empty()
                                   ? trim_unicode(*agent_id)
                                   : settings_agent_folder();
    const std::string slug = resolve_agent_slug(chosen);
    if (is_master_agent_id(slug)) {
        return json{{"can_dismiss", false},
                    {"error_key", "cannot_dismiss"},
                    {"id", std::string(kMasterSlug)},
                    {"name", registry_display_name(slug)},
                    {"ok", true},
                    {"targets", json::array()},
                    {"warning_keys", json::array({kMasterProtected})}};
    }
    // A slug such as "team/bot" ends here, before it is joined to a path.
    if (!is_plain_folder_name(slug) || has_control_chars(slug)) return invalid_id();

    const fs::path home = hermes_home();
    // A missing folder still gets the path it would have, which is reported but is not listed as a
    // target.
    const fs::path profile = find_profile_dir(home, slug).value_or(home / "profiles" / slug);
    const fs::path data = find_agent_data_dir(slug).value_or(agent_data_dir(slug));
    // Prefers the folder's spelling on disk to that of the slug.
    const std::string id =
        profile.has_filename() ? sanitize_utf8(profile.filename().string()) : slug;

    std::string launcher = path_text(gateways::profile_launcher_path(profile, id));
    // The slug's launcher is taken only when the one named after the folder is no file and this
    // one is.
    if (const fs::path by_slug = gateways::profile_launcher_path(profile, slug);
        !is_file(launcher) && is_file(by_slug)) {
        launcher = path_text(by_slug);
    }
    // A command stored in the registry overrides the computed launcher; with several matching
    // entries the last non-empty one counts.
    for (const json& entry : read_registry_agents()) {
        if (!ascii_iequals(registry_entry_id(entry), slug) || !entry.is_object()) continue;
        if (const std::string cmd = string_member(entry, "gateway_cmd"); !cmd.empty()) {
            launcher = cmd;
        }
    }

    json targets = json::array();
    if (is_folder(profile))
        targets.push_back({{"kind", "hermes_profile"}, {"path", path_text(profile)}});
    if (is_folder(data))
        targets.push_back({{"kind", "quorvinelda_data"}, {"path", path_text(data)}});
    if (is_file(launcher)) targets.push_back({{"kind", "gateway_cmd"}, {"path", launcher}});
    // Listed without looking whether an entry exists, unlike the three targets above, which must
    // be on disk.
    targets.push_back({{"kind", "registry"}, {"path", "agents_registry.json · " + id}});
    targets.push_back(
        {{"kind", "startup_vbs"},
         {"path", std::string(gateways::kStartupScriptName) + " · 移除 " + id + " gateway"}});
    return json{
        {"agent_data", path_text(data)},
        {"can_dismiss", true},
        {"gateway_cmd", launcher},
        {"hermes_path", path_text(profile)},
        {"id", id},
        {"name", registry_display_name(slug)},
        {"ok", true},
        {"targets", std::move(targets)},
        {"warning_keys",
         json::array({"irreversible", "current_only", "master_never_deleted", "hermes_profile",
                      "quorvinelda_data", "startup_vbs", "switch_to_master"})}};
}

namespace {

// Removes the folder, trying again a few times; its path as the reason when it stays.
Status remove_with_attempts(const fs::path& folder) {
    const DismissalSettings& settings = dismissal_settings();
    // Success is judged by whether the path is gone, not by what the remove function reports. A
    // folder that is already missing counts as removed.
    for (int attempt = 0; attempt < settings.removal_attempts; ++attempt) {
        if (!path_present(folder)) return {};
        settings.remove_tree(folder);
        if (!path_present(folder)) return {};
        std::this_thread::sleep_for(settings.removal_pause);
    }
    // Looks once more after the last pause, since a deletion can take effect during it; with zero
    // attempts this is the only check.
    if (!path_present(folder)) return {};
    return make_error(path_text(folder));
}

}  // namespace

// The check comes before the first attempt, so a refused folder is left untouched.
Status remove_agent_folder(const fs::path& home, const fs::path& folder) {
    if (!inside_own_folder(home, folder)) return make_error("refused");
    return remove_with_attempts(folder);
}

// Moves the profile to a staging folder before deleting, so that one which cannot be moved is
// noticed while still complete. On return a set staging names a folder the caller has to clear at
// the end; an unset one means there is nothing to clear.
Status remove_profile_folder(const fs::path& home, const fs::path& profile,
                             std::optional<fs::path>& staging) {
    staging.reset();
    // Anything but a direct child of the profiles folder is not staged; the plain removal then
    // deletes or refuses it.
    if (!inside_own_folder(home, profile) ||
        profile.lexically_normal().parent_path() != (home / "profiles").lexically_normal()) {
        return remove_agent_folder(home, profile);
    }
    auto made = make_staging(home, StagedKind::Gone, profile.filename().string());
    if (!made || !move_into_place(profile, staged_profile(*made))) {
        std::error_code ec;
        // Removes just the empty staging folder: fs::remove does not delete a folder that has
        // content.
        if (made) fs::remove(*made, ec);
        return remove_agent_folder(home, profile);  // in place, as without staging
    }
    // The profile is gone at this point, but its staging folder is kept for the caller to remove
    // last.
    if (remove_with_attempts(staged_profile(*made))) {
        staging = *made;
        return {};
    }
    // What will not go is put back, so the agent stays whole rather than half deleted.
    if (!move_into_place(staged_profile(*made), profile)) {
        staging = *made;
        return make_error(path_text(staged_profile(*made)));
    }
    std::error_code ec;
    fs::remove(*made, ec);
    // The remains are back at the profile's path, so that path is the one reported.
    return make_error(path_text(profile));
}

std::vector<std::string> agent_name_variants(const fs::path& profile, const std::string& id) {
    std::vector<std::string> names;
    if (std::string t = trim_unicode(id); !t.empty()) names.push_back(t);
    if (profile.has_filename()) {
        if (std::string leaf = sanitize_utf8(profile.filename().string()); !leaf.empty()) {
            names.push_back(leaf);
        }
    }
    // Sorting by lower-case form puts equal names side by side, which the removal of duplicates
    // needs. The stable order keeps the id ahead of the folder name: "coder" and "Coder" leave
    // "coder".
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return ascii_lower(a) < ascii_lower(b);
    });
    names.erase(
        std::unique(names.begin(), names.end(),
                    [](const std::string& a, const std::string& b) { return ascii_iequals(a, b); }),
        names.end());
    return names;
}

// The steps run from reversible to final: checks, marks, gateway hold, processes, startup entry,
// folders, and last the registry and settings. Failures to delete are collected, so one stuck
// folder does not keep the other from being tried.
json dismiss_agent(RuntimeState& state, const std::optional<std::string>& agent_id) {
    const json preview = preview_dismiss_agent(agent_id);
    if (preview.value("error", "") == kInvalidId) return preview;
    // Compared with a JSON true, so a missing member or one of another type counts as no.
    if (preview.value("can_dismiss", json()) != json(true)) {
        return json{{"error", kMasterProtected},
                    {"error_key", "cannot_dismiss"},
                    {"ok", false},
                    {"preview", preview}};
    }
    const std::string id = trim_unicode(string_member(preview, "id"));
    const std::string name = preview.contains("name") && preview["name"].is_string()
                                 ? preview["name"].get<std::string>()
                                 : id;
    // The id now carries the folder's own name instead of the slug the preview tested, so it is
    // checked again before anything changes.
    if (is_master_agent_id(id)) return json{{"error", kMasterProtected}, {"ok", false}};
    if (!is_plain_folder_name(id)) return invalid_id();

    const fs::path home = hermes_home();
    const fs::path profile =
        find_profile_dir(home, id).value_or(fs::path(string_member(preview, "hermes_path")));
    const fs::path data =
        find_agent_data_dir(id).value_or(fs::path(string_member(preview, "agent_data")));
    const std::string launcher = string_member(preview, "gateway_cmd");
    const std::vector<std::string> variants = agent_name_variants(profile, id);

    // Set before the gateway start is held and before any process ends, so the agent already
    // counts as being dismissed during both.
    state.dismissing.with([&](auto& set) {
        for (const auto& v : variants) {
            if (auto m = mark_of(v); !m.empty()) set.insert(m);
        }
    });
    // Lives until the function returns, so the hold covers the deletions and the registry change
    // as well. The name comes from the folder on disk when there is one.
    const GatewayStartHold hold(
        state,
        gateways::profile_gateway_name(profile.has_filename() ? profile.filename().string() : id));
    std::vector<fs::path> launchers = {gateways::profile_launcher_path(profile, id)};
    if (!launcher.empty()) launchers.emplace_back(launcher);
    // Needs the folder, since it reads the recorded pids and the port from there. The two calls
    // after it run regardless and reach processes that outlived their folder.
    if (is_folder(profile)) stop_profile_processes(state, profile, id, variants, launchers);
    (void)gateways::kill_profile_flag_processes({id});
    (void)gateways::kill_gateway_processes(profile, launchers);

    json deleted = json::array();
    json errors = json::array();
    const json startup = gateways::remove_profile_from_startup_vbs(launcher, id);
    // A skipped edit is not listed as deleted; it is no error either.
    if (startup.value("ok", json()) == json(true) &&
        startup.value("skipped", json()) != json(true)) {
        deleted.push_back("startup_vbs");
    }
    // Holds what is left of the profile (nothing once deleted) until the dismissal is done: a
    // dismissal cut short is then finished by the next start.
    std::optional<fs::path> staging;
    if (is_folder(profile)) {
        if (auto removed = remove_profile_folder(home, profile, staging)) {
            deleted.push_back(path_text(profile));
        } else {
            errors.push_back("無法刪除 profile：" + removed.error());
        }
    }
    if (is_folder(data)) {
        if (auto removed = remove_agent_folder(home, data)) {
            deleted.push_back(path_text(data));
        } else {
            errors.push_back("無法刪除 agent 資料：" + removed.error());
        }
    }
    // Looks for the path itself, so a dangling link still counts as present. It is also true when
    // there was no profile at all, which lets a leftover registry entry be cleaned up.
    const bool folder_gone = !path_present(profile);
    if (folder_gone) {
        // Waits for the folder to be gone, so an agent whose profile could not be deleted stays in
        // the registry.
        if (auto dropped = drop_registry_entries(id)) {
            deleted.push_back("registry:" + id);
        } else {
            errors.push_back("無法更新 agents_registry.json：" + dropped.error());
        }
        (void)set_settings_agent(std::string(kMasterSlug), std::nullopt);
        if (is_folder(data)) (void)remove_agent_folder(home, data);
        // The marks are lifted only in this branch; while the profile path is still present they
        // stay set.
        state.dismissing.with([&](auto& set) {
            for (const auto& v : variants) set.erase(mark_of(v));
        });
    }
    if (staging) {
        // Empty once the profile is deleted; what would not go stays for the next start.
        std::error_code ec;
        fs::remove(*staging, ec);
    }
    // Both conditions are needed: with the profile deleted and the data folder stuck, folder_gone
    // is true but ok is false.
    const bool ok = folder_gone && errors.empty();
    return json{{"deleted", std::move(deleted)},
                {"errors", std::move(errors)},
                {"folder_gone", folder_gone},
                {"id", id},
                {"message", ok ? "已解僱：" + name + " · 已切回 master"
                               : "解僱未完成：" + name + " 的資料夾仍在"},
                {"name", name},
                {"ok", ok}};
}

void register_dismissal_commands(CommandBodies& bodies) {
    bodies.add("preview_dismiss_agent", [](CommandContext&, const BoundArgs& a) -> Result<json> {
        return preview_dismiss_agent(a.opt_text("agentId"));
    });
    bodies.add(
        "dismiss_agent",
        [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            // The dismissal works on the marks, process map and gateway starts in the runtime
            // state, so it cannot run without one; the preview takes no state.
            if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
            return dismiss_agent(*ctx.runtime, a.opt_text("agentId"));
        },
        order::gateway_named("agentId"));
}

}  // namespace qv::profiles
