/*
 * Keeps the agents' entries in one JSON document and works out the name an agent is shown under.
 * An edit takes the file's lock, reads the document, changes the list in memory and writes the
 * whole list back; if the read fails, it stops before writing. Lookups for display take no lock
 * and treat an unusable document as an empty list. Entry ids are trimmed before they are compared,
 * and ASCII letter case is ignored.
 */
#include "runtime/profiles/registry.h"

#include <algorithm>

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "core/unicode_case.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "runtime/profiles/agent_identity.h"

namespace qv::profiles {

using json = nlohmann::json;

std::filesystem::path agents_registry_path() {
    return app_data_file("agents_registry.json");
}

namespace {

// Entries are copied whatever their shape, so users of the list must test for an object before
// taking members. In return, an edit writes odd entries back instead of losing them.
std::vector<json> agents_of(const json& doc) {
    if (!doc.is_object()) return {};
    auto agents = doc.find("agents");
    if (agents == doc.end() || !agents->is_array()) return {};
    return std::vector<nlohmann::json>(agents->begin(), agents->end());
}

}  // namespace

std::vector<nlohmann::json> read_registry_agents() {
    return agents_of(read_json_value(agents_registry_path()));
}

std::string registry_entry_id(const nlohmann::json& entry) {
    if (!entry.is_object()) return {};
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) return {};
    return trim_unicode(id->get<std::string>());
}

// Takes no lock itself: the editing functions here hold it from their read to this write.
Status write_registry_agents(const std::vector<nlohmann::json>& agents) {
    return write_json_pretty(agents_registry_path(), json{{"agents", agents}});
}

Status drop_registry_entries(const std::string& id) {
    // The lock comes before the read. Otherwise two edits could start from the same list, and the
    // later write would undo the earlier one.
    FileEditLock edit_lock(agents_registry_path());
    auto doc = read_json_for_update(agents_registry_path());
    if (!doc) return std::move(doc).take_error();
    std::vector<json> agents = agents_of(*doc);
    // An entry without a text id compares as "", so it stays unless `id` itself is empty.
    std::erase_if(agents, [&](const json& e) { return ascii_iequals(registry_entry_id(e), id); });
    return write_registry_agents(agents);
}

Status merge_registry_entry(const nlohmann::json& entry) {
    const std::string id = registry_entry_id(entry);
    if (id.empty()) return {};
    // A registry that exists but does not parse is the user's record: it is never replaced.
    FileEditLock edit_lock(agents_registry_path());
    auto doc = read_json_for_update(agents_registry_path());
    if (!doc) return std::move(doc).take_error();
    std::vector<json> agents = agents_of(*doc);
    auto match = std::find_if(agents.begin(), agents.end(), [&](const json& e) {
        const std::string other = registry_entry_id(e);
        return !other.empty() && ascii_iequals(other, id);
    });
    if (match == agents.end()) {
        agents.push_back(entry);
    } else if (match->is_object()) {
        // Members that the new entry does not name are kept: {"id": "a", "name": "B"} merged into
        // {"id": "A", "profile": "P"} gives id "a", name "B" and profile "P".
        for (const auto& [key, value] : entry.items()) (*match)[key] = value;
    }
    return write_registry_agents(agents);
}

namespace {

// The first entry whose trimmed id equals the id as passed (ASCII letter case ignored).
std::vector<json>::iterator find_entry(std::vector<json>& agents, std::string_view id) {
    return std::find_if(agents.begin(), agents.end(),
                        [&](const json& e) { return ascii_iequals(registry_entry_id(e), id); });
}

// A missing or non-text member gives an empty text, which accept_display_name refuses, so the
// search for a name moves on to its next source.
std::string text_member(const json& entry, const char* key) {
    if (!entry.is_object()) return {};
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? trim_unicode(it->get<std::string>())
                                                : std::string();
}

}  // namespace

Status set_registry_agent_name(const std::string& id, const std::string& name, bool is_master) {
    FileEditLock edit_lock(agents_registry_path());
    auto doc = read_json_for_update(agents_registry_path());
    if (!doc) return std::move(doc).take_error();
    std::vector<json> agents = agents_of(*doc);
    auto match = find_entry(agents, id);
    if (match == agents.end()) {
        // The name is stored under "profile" as well because registry_display_name asks that
        // member first for agents other than the master; an old value there would hide the new
        // name.
        agents.push_back(
            json{{"id", id}, {"name", name}, {"profile", name}, {"is_master", is_master}});
    } else if (match->is_object()) {
        (*match)["id"] = id;
        (*match)["name"] = name;
        (*match)["profile"] = name;
        (*match)["is_master"] = is_master;
    }
    return write_registry_agents(agents);
}

std::optional<std::string> accept_display_name(std::string_view candidate,
                                               std::string_view fallback) {
    const std::string trimmed = trim_unicode(candidate);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.find('#') != std::string::npos || trimmed.front() == '\\') return std::nullopt;
    const std::string lower = unicode_lower(trimmed);
    // "soul.md" is refused anywhere in the text, but "master" and "soul" only as the whole of it:
    // "Soulmate" passes, "SOUL" does not.
    if (lower.find("soul.md") != std::string::npos || lower == "master" || lower == "soul") {
        return std::nullopt;
    }
    // The fallback's spelling wins, so "HERMES" with the fallback "Hermes" gives "Hermes".
    if (ascii_iequals(trimmed, fallback)) return trim_unicode(fallback);
    return trimmed;
}

std::string registry_display_name(const std::string& id) {
    std::vector<json> agents = read_registry_agents();
    auto match = find_entry(agents, id);
    const bool found = match != agents.end();
    if (is_master_agent_id(id)) {
        if (found) {
            // A default agent name counts as no name here, which lets the settings name be tried
            // next.
            auto name = accept_display_name(text_member(*match, "name"), "Hermes");
            if (name && !is_default_agent_name(*name)) return *name;
        }
        // The settings' agent name belongs to the current agent: renaming a teammate writes it
        // there too, so it names the master only while the master is the current agent (an
        // empty folder reads as the master).
        const std::string folder = trim_unicode(settings_agent_folder());
        if (folder.empty() || is_master_agent_id(folder)) {
            auto name = accept_display_name(settings_agent_name(), id);
            if (name && !is_default_agent_name(*name)) return *name;
        }
        return "Master";
    }
    if (!found) return trim_unicode(id);
    // With the id as fallback, a member that differs from it only in letter case is shown as the
    // id: "WRITER" for the id "writer" gives "writer".
    if (auto profile = accept_display_name(text_member(*match, "profile"), id);
        profile && !ascii_iequals(*profile, "master")) {
        return *profile;
    }
    if (auto name = accept_display_name(text_member(*match, "name"), id)) return *name;
    return id;
}

}  // namespace qv::profiles
