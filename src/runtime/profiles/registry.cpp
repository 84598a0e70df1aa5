#include "runtime/profiles/registry.h"

#include "core/json_io.h"
#include "documents/app_data.h"

namespace qv::profiles {

std::filesystem::path agents_registry_path() {
    return app_data_file("agents_registry.json");
}

std::vector<nlohmann::json> read_registry_agents() {
    json doc = read_json_value(agents_registry_path());
    if (!doc.is_object()) return {};
    auto agents = doc.find("agents");
    if (agents == doc.end() || !agents->is_array()) return {};
    return std::vector<nlohmann::json>(agents->begin(), agents->end());
}

}  // namespace qv::profiles
