#pragma once
// The commands of the agents' files and skills.

#include "commands/command_registry.h"
#include "runtime/profiles/skill_ids.h"

namespace qv::profiles {

// The interface's bundled skill-card document, as the program carries it.
inline constexpr std::string_view kBundledSkillCardsAsset = "/data/hermes_bundled_skill_cards.json";

// Registers read_soul_file, write_soul_file, read_memory_file, profile_metrics, the four skill
// commands and the three skill-card commands. `load_bundled_cards` gives the bundled card
// document; it is asked once, on the first bundled test.
void register_profile_commands(CommandBodies& bodies, BundledSkillIds::Loader load_bundled_cards);

}  // namespace qv::profiles
