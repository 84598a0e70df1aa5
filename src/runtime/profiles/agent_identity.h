#pragma once
// How agents are named and where their folders are: the master lives in the runtime home, every
// other agent in <runtime home>/profiles/<slug>. The current agent is the settings document's
// "agent"."folder". Nothing is cached.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::profiles {

namespace fs = std::filesystem;

inline constexpr std::string_view kMasterSlug = "Hermes";

// "master" or "hermes" in any ASCII letter case, exactly six characters.
bool is_master_agent_id(std::string_view id);
// Blank, or a master id once trimmed.
bool is_default_agent_name(std::string_view name);
// Trimmed, '\' turned into '/', "Hermes" for blank or master ids.
std::string normalize_agent_id(std::string_view id);
// Not empty, not "." or "..", and free of '/', '\' and ':'.
bool is_plain_folder_name(std::string_view name);

// The stored current agent ("agent"."folder" as stored), "Hermes" when there is none.
std::string settings_agent_folder();
// Makes `folder` the current agent and, when given, stores the display name.
Status set_settings_agent(const std::string& folder, const std::optional<std::string>& name);

// The runtime home for a master id, <home>/profiles/<id> for a plain folder name, else none.
std::optional<fs::path> agent_profile_dir(std::string_view id);
// The existing profile folder of a non-master agent, found ignoring ASCII letter case.
std::optional<fs::path> find_profile_dir(const fs::path& home, std::string_view id);
// The slug of the named agent, or of the current agent when the id is absent or blank.
std::string resolve_agent_slug(const std::optional<std::string>& id);

}  // namespace qv::profiles
