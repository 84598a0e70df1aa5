#include "runtime/profiles/registry.h"

#include <algorithm>

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"

namespace qv::profiles {

using json = nlohmann::json;

std::filesystem::path agents_registry_path() {
    return app_data_file("agents_registry.json");
}

namespace {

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

Status write_registry_agents(const std::vector<nlohmann::json>& agents) {
    return write_json_pretty(agents_registry_path(), json{{"agents", agents}});
}

Status merge_registry_entry(const nlohmann::json& entry) {
    const std::string id = registry_entry_id(entry);
    if (id.empty()) return {};
    // A registry that exists but does not parse is the user's record: it is never replaced.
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
        for (const auto& [key, value] : entry.items()) (*match)[key] = value;
    }
    return write_registry_agents(agents);
}

}  // namespace qv::profiles
