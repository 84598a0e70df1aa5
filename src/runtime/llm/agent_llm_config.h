#pragma once
// The read side of an agent's model settings: provider, model and temperature from the
// config.yaml of the agent's folder, whether the provider's API key is stored (keys are shared by
// all agents and always looked up for the runtime home), and the agent's custom fields from the
// per-user document agent_profile_params.json.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace qv::llm {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline constexpr const char* kDefaultProvider = "deepseek";
inline constexpr double kDefaultTemperature = 0.7;
inline constexpr const char* kModelSectionNotBlock =
    "config.yaml: the model section is not a block mapping";

// {provider, model, temperature, env_name, has_key} for the config.yaml of `folder` (a missing or
// unreadable file reads as empty). `provider` is the configured one, normalised ("deepseek"
// when there is none); a requested provider that is not blank only chooses `env_name` and
// `has_key`. Never fails.
json llm_config_view(platform::CredentialStore& store, const fs::path& folder,
                     const std::optional<std::string>& requested_provider);

// Whether the model section of the config.yaml of `folder` can be read and edited as lines
// (model_section_is_block); a missing or unreadable file can. Where it cannot, the lines found
// in the file say nothing reliable about the model, and the view above is a guess.
bool model_section_editable(const fs::path& folder);

// agent_profile_params.json in the per-user data folder.
fs::path agent_profile_params_path();
// The whole document, its "agents" member always an object; a missing or broken document reads
// as {"agents": {}}.
json read_agent_profile_params();
// A copy of the member of "agents" named exactly by the id (letter case counts); {} when absent.
json agent_profile_params_entry(std::string_view agent_id);

// The agent view: `ok` true, `id`, the llm_config_view of the agent's folder (an id that names
// no folder reads as an empty config.yaml) and `extra`, the agent's custom fields. The id is
// expected normalised; it is not tested here. Never fails.
json agent_llm_config(platform::CredentialStore& store, const std::string& agent_id,
                      const std::optional<std::string>& requested_provider);

}  // namespace qv::llm
