#pragma once
// The skills of one agent as the interface sees them: the library listing (the agent's own
// skills, then the runtime's), one skill's whole text for the chat, and deleting a skill the
// agent owns together with its card. Every call reads the folders anew.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "runtime/profiles/skill_ids.h"

namespace qv::profiles {

// Orders listing items by their id's lower-cased first segment, then by lower-cased title (both
// compared as UTF-8 bytes): less than zero, zero or greater than zero.
int compare_skill_items(const nlohmann::json& a, const nlohmann::json& b);

nlohmann::json list_all_skills(const std::optional<std::string>& agent_id,
                               const BundledSkillIds& bundled);
nlohmann::json list_user_skills(const std::optional<std::string>& agent_id,
                                const BundledSkillIds& bundled);
Result<nlohmann::json> read_skill_markdown(std::string_view skill_id,
                                           const std::optional<std::string>& agent_id);
Result<nlohmann::json> delete_user_skill(std::string_view skill_id,
                                         const std::optional<std::string>& agent_id,
                                         const BundledSkillIds& bundled);

}  // namespace qv::profiles
