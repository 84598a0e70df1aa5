#pragma once
// The agent registry document ("agents_registry.json" in the data folder): one entry per agent
// the program created or named, in file order.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.h"

namespace qv::profiles {

std::filesystem::path agents_registry_path();
// A copy of the "agents" array; empty when the document is missing, broken or shaped otherwise.
std::vector<nlohmann::json> read_registry_agents();
// The trimmed "id" of an entry; empty for an entry that is not an object or has no text id.
std::string registry_entry_id(const nlohmann::json& entry);

// Replaces the document with {"agents": list}.
Status write_registry_agents(const std::vector<nlohmann::json>& agents);
// Sets every member of the entry on the first entry with the same id (trimmed, ASCII letter case
// ignored), or appends it. An entry without an id changes nothing. A document that exists but
// cannot be read or parsed is left as it is and the reason given.
Status merge_registry_entry(const nlohmann::json& entry);

}  // namespace qv::profiles
