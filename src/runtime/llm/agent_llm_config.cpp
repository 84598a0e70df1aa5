/*
 * Turns a profile folder's config.yaml into a JSON view of its model settings, and adds the
 * agent's extra parameters from a separate JSON document. Both public views go through one builder
 * that takes the file's text, so a missing file and an unknown agent give the same result: empty
 * text and default values. Nothing here writes to disk.
 */
#include "runtime/llm/agent_llm_config.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "runtime/credentials/credentials.h"
#include "runtime/llm/providers.h"
#include "runtime/llm/yaml_lines.h"
#include "runtime/profiles/profiles.h"

namespace qv::llm {

namespace {

std::string read_config_text(const fs::path& folder) {
    std::error_code ec;
    const fs::path file = folder / "config.yaml";
    if (!fs::is_regular_file(file, ec)) return {};
    auto bytes = read_file_bytes(file);
    // Cleaned because values from this text end up in JSON, and serialising invalid UTF-8 throws
    // by default.
    return bytes ? sanitize_utf8(*bytes) : std::string();
}

// A decimal number as the runtime writes it ("0.7", "+1", "1e-1"); the whole text must be the
// number. Infinities and NaN have no JSON form and count as unreadable.
std::optional<double> parse_decimal(std::string_view text) {
    // from_chars accepts no leading plus, so it is removed here. The next test then refuses "+-1",
    // which would otherwise be read as -1.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping before the end means trailing text, as in "0.7x". The finite test is needed because
    // from_chars also reads "inf" and "nan".
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

json view_of_config(platform::CredentialStore& store, const std::string& text,
                    const std::optional<std::string>& requested_provider) {
    const std::string stored = read_yaml_value(text, "provider");
    const std::string configured =
        stored.empty() ? kDefaultProvider : normalize_provider_id(stored);
    const std::string requested =
        requested_provider ? trim_unicode(*requested_provider) : std::string();
    // A request that is absent or blank falls back to the configured provider.
    const std::string chosen = requested.empty() ? configured : normalize_provider_id(requested);
    const std::string env_name = provider_env_key(chosen);
    const double temperature =
        parse_decimal(read_yaml_value(text, "temperature")).value_or(kDefaultTemperature);
    // "provider" stays the configured one, while "env_name" and "has_key" follow the chosen one.
    // With provider A stored and B requested, the view names A but tells whether B has a key. The
    // key is looked up for the runtime home, not for the profile's folder, and is reported as a
    // yes or no, never as its value.
    return json{{"provider", configured},
                {"model", read_yaml_value(text, "default")},
                {"temperature", temperature},
                {"env_name", env_name},
                {"has_key",
                 !credentials::get_env_value(store, hermes_home(), env_name).value_or("").empty()}};
}

}  // namespace

json llm_config_view(platform::CredentialStore& store, const fs::path& folder,
                     const std::optional<std::string>& requested_provider) {
    return view_of_config(store, read_config_text(folder), requested_provider);
}

bool model_section_editable(const fs::path& folder) {
    return model_section_is_block(read_config_text(folder));
}

fs::path agent_profile_params_path() {
    return app_data_file("agent_profile_params.json");
}

json read_agent_profile_params() {
    json doc = read_json_value(agent_profile_params_path());
    if (!doc.is_object()) doc = json::object();
    auto agents = doc.find("agents");
    // Guarantees an "agents" object to callers, whatever the file held; other members of an object
    // document are kept.
    if (agents == doc.end() || !agents->is_object()) doc["agents"] = json::object();
    return doc;
}

json agent_profile_params_entry(std::string_view agent_id) {
    const json doc = read_agent_profile_params();
    // On a const json, operator[] requires the key to exist, which read_agent_profile_params
    // ensures.
    const json& agents = doc["agents"];
    auto entry = agents.find(std::string(agent_id));
    // The entry is returned as stored, whatever its JSON type; an unknown id gives an empty
    // object.
    return entry == agents.end() ? json::object() : *entry;
}

json agent_llm_config(platform::CredentialStore& store, const std::string& agent_id,
                      const std::optional<std::string>& requested_provider) {
    // An id that names no folder (not a plain folder name) reads as an empty config.yaml.
    const auto folder = profiles::agent_profile_dir(agent_id);
    json view = view_of_config(store, folder ? read_config_text(*folder) : std::string(),
                               requested_provider);
    view["ok"] = true;
    view["id"] = agent_id;
    view["extra"] = agent_profile_params_entry(agent_id);
    return view;
}

}  // namespace qv::llm
