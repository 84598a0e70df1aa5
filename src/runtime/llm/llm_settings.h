#pragma once
// Writing an agent's model settings: provider, model and temperature as single lines of the
// model block of its config.yaml, the provider's API key in the runtime home's store (keys are
// shared by every agent), and the agent's custom fields in agent_profile_params.json. Nothing
// here starts or signals a process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/deployment.h"
#include "core/result.h"
#include "runtime/llm/agent_llm_config.h"

namespace qv::platform {
class Confirmer;
}

namespace qv::llm {

// The settings an apply command received. An empty (trimmed) text and a negative temperature
// leave that setting as it is.
struct ModelSettings {
    std::string provider;
    std::string model;
    double temperature = -1;
    std::string api_key;
};

struct ModelBlockEdit {
    std::string text;
    std::vector<std::string> applied;  // "base_url", "provider", "default", "temperature"
};

// The temperature as written: the shortest decimal that reads back as the number, no exponent,
// no ".0" ("0.7", "1", "1.25").
std::string temperature_text(double value);

// Sets provider (the runtime's id) and, when the provider has one, base_url; then the model
// ("default") and the temperature, each through set_model_yaml_value on the text before. The
// texts go in as yaml_scalar gives them, the temperature as the number it is. The text's model
// section must be one the editors can work on (model_section_is_block).
// `applied` names them in that order, "base_url" before "provider".
ModelBlockEdit edit_model_block(const DeploymentRecord& record, std::string_view text,
                                const ModelSettings& settings);

struct SettingsServices {
    platform::CredentialStore& store;
    platform::Confirmer* confirmer;  // none answers No
    const DeploymentRecord& record;
};

// {ok: true} and the llm_config_view of the runtime home.
json get_it_llm_config(platform::CredentialStore& store,
                       const std::optional<std::string>& provider);
// {ok, applied, message} | {ok: false, error: "master config.yaml 不存在" | "請至少填寫一項設定" |
// "cancelled"}; an error for a value that cannot be written, a config.yaml that cannot be read
// (or is not UTF-8) or written, or a key the store did not take.
Result<json> apply_it_llm_config(const SettingsServices& services, const ModelSettings& settings);

// Agent ids: "Hermes" (the master, also for blank, "master" and "hermes") or a plain folder name;
// any other id is refused with {ok: false, error: "invalid agent id"}.
json get_agent_llm_config(platform::CredentialStore& store, std::string_view agent_id,
                          const std::optional<std::string>& provider);
// As apply_it_llm_config for the agent's folder (made when missing), plus its custom fields
// when `extra` is given (not null): the trimmed text members of an object, reserved names and
// blank values dropped, replace the agent's fields ("extra" is then applied). A custom-fields
// document that exists but does not parse is not replaced: "agent_profile_params.json
// malformed".
Result<json> apply_agent_llm_config(const SettingsServices& services, std::string_view agent_id,
                                    const ModelSettings& settings,
                                    const std::optional<json>& extra);

}  // namespace qv::llm
