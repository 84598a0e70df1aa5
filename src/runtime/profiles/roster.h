#pragma once
// The roster of agents: the master and every profile with its display name and model settings,
// and the commands that rename an agent, make one current, name the master at the first run and
// choose the orchestrator of the agents' kanban work. Each reads its files afresh; none starts a
// process.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_registry.h"
#include "core/result.h"

namespace qv::profiles {

using json = nlohmann::json;

// Model ("default") and provider (normalised) of a config.yaml text.
std::pair<std::string, std::string> read_model_section(std::string_view config_text);
// Whether a orders before b once both are lower-cased with the full Unicode rules.
bool compare_unicode_lower(std::string_view a, std::string_view b);

// {active, items, ok: true, orchestrator_profile}: the master first, then the profiles sorted by
// display name. Never fails.
json list_agents();
// {ok: true} | {ok: false, error: "empty name"}; an error when the settings or the registry
// cannot be written.
Result<json> rename_agent(const std::string& agent_id, const std::string& name);
// {ok: true, id} | {ok: false, error: "missing agent"}; an error when the settings cannot be
// written.
Result<json> switch_agent(const std::string& agent_id);
// Names the master and records the chosen provider and model in the settings.
Result<json> apply_first_run_profile(const std::string& name, const std::string& provider,
                                     const std::string& model);
// {ok: true, orchestrator_profile} | {ok: false, error: "config.yaml missing"}; an error when
// config.yaml cannot be read or written, or the value holds a control character.
Result<json> set_orchestrator_profile(const std::string& profile);

void register_roster_commands(CommandBodies& bodies);

}  // namespace qv::profiles
