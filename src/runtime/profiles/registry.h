#pragma once
// The agent registry document ("agents_registry.json" in the data folder): one entry per agent
// the program created or named, in file order.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

namespace qv::profiles {

std::filesystem::path agents_registry_path();
// A copy of the "agents" array; empty when the document is missing, broken or shaped otherwise.
std::vector<nlohmann::json> read_registry_agents();

}  // namespace qv::profiles
