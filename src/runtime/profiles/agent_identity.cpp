/*
 * Translates between agent ids, the stored current agent and folders on disk. Both master names
 * lead to the runtime home, and other ids to a folder under profiles. Some functions only compute
 * a name or path, while the find and resolve functions look at the disk to match a folder whose
 * letter case differs. The settings document is the one piece of shared state, changed under an
 * edit lock.
 */
#include "runtime/profiles/agent_identity.h"

#include <system_error>

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"

namespace qv::profiles {

bool is_master_agent_id(std::string_view id) {
    return ascii_iequals(id, "master") || ascii_iequals(id, "hermes");
}

bool is_default_agent_name(std::string_view name) {
    std::string t = trim_unicode(name);
    return t.empty() || is_master_agent_id(t);
}

// "team\bot" becomes "team/bot", which is no plain folder name, so the path functions below give
// no folder for it.
std::string normalize_agent_id(std::string_view id) {
    std::string t = trim_unicode(id);
    if (t.empty() || is_master_agent_id(t)) return std::string(kMasterSlug);
    for (char& c : t) {
        if (c == '\\') c = '/';
    }
    return t;
}

// A separator or ".." would lead out of the parent folder when joined, and on Windows a colon can
// name a drive.
bool is_plain_folder_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string_view::npos;
}

std::string settings_agent_folder() {
    json settings = read_json_value(settings_path());
    if (settings.is_object()) {
        auto agent = settings.find("agent");
        if (agent != settings.end() && agent->is_object()) {
            auto folder = agent->find("folder");
            // Returned untrimmed, even when empty; callers that need a clean id have to normalise
            // it.
            if (folder != agent->end() && folder->is_string()) return folder->get<std::string>();
        }
    }
    return std::string(kMasterSlug);
}

Status set_settings_agent(const std::string& folder, const std::optional<std::string>& name) {
    const fs::path path = settings_path();
    // A settings document that exists but cannot be read is left alone rather than replaced by
    // one that holds only the agent map.
    FileEditLock edit_lock(path);
    // Read while the lock is held, which lasts until after the write, so that another edit under
    // the same lock cannot slip in between and be lost.
    auto current = read_json_for_update(path);
    if (!current) return std::move(current).take_error();
    json doc = current->is_object() ? *current : json::object();
    // Starts from the stored map, so its other members survive; without a name argument the stored
    // name stays too.
    json agent = doc.contains("agent") && doc["agent"].is_object() ? doc["agent"] : json::object();
    agent["folder"] = folder;
    if (name) agent["name"] = *name;
    doc["agent"] = std::move(agent);
    return write_json_pretty(path, doc);
}

// Only builds the path: the folder need not exist, and the id is not trimmed.
std::optional<fs::path> agent_profile_dir(std::string_view id) {
    if (is_master_agent_id(id)) return hermes_home();
    if (!is_plain_folder_name(id)) return std::nullopt;
    return hermes_home() / "profiles" / std::string(id);
}

namespace {

// The first folder under profiles whose name equals the id ignoring ASCII letter case.
std::optional<fs::path> scan_profiles(const fs::path& home, std::string_view id) {
    std::error_code ec;
    fs::directory_iterator it(home / "profiles", ec);
    if (ec) return std::nullopt;
    for (const auto& entry : it) {
        std::error_code type_ec;
        if (!entry.is_directory(type_ec)) continue;
        // Yields the spelling on disk: the id "coder" finds the folder "Coder".
        if (ascii_iequals(sanitize_utf8(entry.path().filename().string()), id)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::optional<fs::path> find_profile_dir(const fs::path& home, std::string_view id) {
    std::string t = trim_unicode(id);
    if (t.empty() || is_master_agent_id(t)) return std::nullopt;
    if (auto found = scan_profiles(home, t)) return found;
    // Tried after the scan, for a profiles folder that could not be listed or a file system that
    // folds more than ASCII letters.
    if (is_plain_folder_name(t) && is_dir(home / "profiles" / t)) return home / "profiles" / t;
    return std::nullopt;
}

std::string resolve_agent_slug(const std::optional<std::string>& id) {
    std::string chosen =
        (id && !trim_unicode(*id).empty()) ? trim_unicode(*id) : settings_agent_folder();
    std::string name = normalize_agent_id(chosen);
    if (is_master_agent_id(name)) return std::string(kMasterSlug);
    const fs::path home = hermes_home();
    if (is_plain_folder_name(name) && is_dir(home / "profiles" / name)) return name;
    if (auto found = scan_profiles(home, name)) {
        return sanitize_utf8(found->filename().string());
    }
    // With no matching folder the normalised name itself is the answer, so a result does not prove
    // that the agent exists.
    return name;
}

}  // namespace qv::profiles
