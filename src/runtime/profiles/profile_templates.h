#pragma once
// The first content of the files onboarding writes: the profile's persona, memory files,
// config.yaml and model record, and the app-data agent folder's AGENT.md and exp_state.json.
// Pure text builders; only the route secret of config.yaml comes from the random source.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/deployment.h"
#include "core/result.h"

namespace qv::profiles {

namespace fs = std::filesystem;

// What the templates are filled with (texts trimmed as onboarding resolved them).
struct NewProfileValues {
    std::string name;
    std::string slug;
    std::string persona;
    std::string template_id;  // trimmed
    std::string provider;
    std::string model;
    double temperature = 0.6;
    bool matches_master = false;
};

// 8650 plus the slug's port fold: 8650 to 8849.
std::uint16_t profile_webhook_port(std::string_view slug);
// <data folder>/agents/<slug>; nothing is created.
fs::path agent_data_dir(std::string_view slug);

// The temperature as the config writes it: negative gives 0.6, else rounded to two decimals.
std::string config_temperature_text(double temperature);

std::string soul_text(const NewProfileValues& v);
std::string user_memory_text();
std::string memory_text(const NewProfileValues& v);
// The profile's config.yaml; `route_secret` is the webhook route's secret.
std::string profile_config_yaml(const DeploymentRecord& record, const NewProfileValues& v,
                                std::string_view route_secret);
// The model record, written only when a key was stored under `env_key`.
std::string llm_record_text(const NewProfileValues& v, std::string_view env_key,
                            std::string_view template_id_as_received);
std::string agent_md_text(const NewProfileValues& v);
std::string exp_state_text(std::string_view now);

}  // namespace qv::profiles
