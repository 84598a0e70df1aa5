#pragma once
// The agent registry document ("agents_registry.json" in the data folder): one entry per agent
// the program created or named, in file order.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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
// Drops every entry whose id equals `id` (ASCII letter case ignored) and writes the rest back;
// the reason when the registry cannot be read or written (a broken one is kept as it is).
Status drop_registry_entries(const std::string& id);
// Sets every member of the entry on the first entry with the same id (trimmed, ASCII letter case
// ignored), or appends it. An entry without an id changes nothing. A document that exists but
// cannot be read or parsed is left as it is and the reason given.
Status merge_registry_entry(const nlohmann::json& entry);
// Gives the agent a display name: the first entry whose trimmed id equals `id` (as passed,
// ASCII letter case ignored) takes the id, "name" and "profile" = name and "is_master"; without
// one, an entry of exactly these four members is appended. A document that exists but cannot
// be read or parsed is left as it is and the reason given.
Status set_registry_agent_name(const std::string& id, const std::string& name, bool is_master);

// The candidate, trimmed, when it may serve as a display name: not empty, no '#', not starting
// with '\', and (lower-cased) neither holding "soul.md" nor being "master" or "soul". A candidate
// equal to the fallback apart from ASCII letter case gives the trimmed fallback.
std::optional<std::string> accept_display_name(std::string_view candidate,
                                               std::string_view fallback);
// The name the agent is shown under: the master's registry name, else the settings name, else
// "Master"; a profile's entry "profile", else its "name", else the (trimmed) id.
std::string registry_display_name(const std::string& id);

}  // namespace qv::profiles
