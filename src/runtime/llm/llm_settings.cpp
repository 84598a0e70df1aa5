/*
 * Reads and applies model settings for the master and for single agents. An apply checks the
 * values first, then reads config.yaml, edits its text in memory and writes it back under one file
 * lock, and only after that stores the API key; an agent's custom fields come last, in a document
 * with a lock of its own. What took effect is collected in `applied` along the way and becomes the
 * reply. Refusals are ordinary replies with ok false, while failed reads and writes are errors.
 */
#include "runtime/llm/llm_settings.h"

#include <array>
#include <charconv>
#include <system_error>

#include "commands/dispatcher.h"
#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/confirm.h"
#include "runtime/credentials/credentials.h"
#include "runtime/llm/providers.h"
#include "runtime/llm/yaml_lines.h"
#include "runtime/profiles/profiles.h"

namespace qv::llm {

namespace {

constexpr const char* kNothingToApply = "請至少填寫一項設定";
constexpr const char* kInvalidAgentId = "invalid agent id";
// Compared with a lower-cased key, so the entries here must be lower case themselves.
constexpr std::array<std::string_view, 6> kReservedFieldNames = {
    "model", "api_key", "default", "provider", "base_url", "temperature"};

json refusal(std::string_view error) {
    return json{{"error", error}, {"ok", false}};
}

std::string applied_message(const std::vector<std::string>& applied) {
    std::string message = "已套用：";
    for (std::size_t i = 0; i < applied.size(); ++i) {
        if (i > 0) message += ", ";
        message += applied[i];
    }
    return message;
}

// The agent's normalised id when it may name a folder: the master or a plain folder name.
std::optional<std::string> safe_agent_id(std::string_view agent_id) {
    std::string id = profiles::normalize_agent_id(agent_id);
    if (id == profiles::kMasterSlug || profiles::is_plain_folder_name(id)) return id;
    return std::nullopt;
}

// Tests the trimmed values, the same form edit_model_block writes, and runs before a folder or
// file is touched, so a refused value leaves nothing half applied.
Status refuse_unwritable(const ModelSettings& settings) {
    for (auto [field, value] :
         {std::pair<std::string_view, std::string_view>{"provider", settings.provider},
          {"model", settings.model}}) {
        if (auto why = yaml_value_refusal(field, trim_unicode_view(value))) {
            return make_error(*why);
        }
    }
    return {};
}

// config.yaml's text for a rewrite: none when there is no such file; an error when it cannot be
// read or is not UTF-8 (such a file is never rewritten).
Result<std::optional<std::string>> read_config_for_update(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::optional<std::string>();
    auto bytes = read_file_bytes(file);
    if (!bytes) return std::move(bytes).take_error();
    if (!is_valid_utf8(*bytes)) {
        return make_error("cannot read " + path_text(file) + ": not valid UTF-8");
    }
    // An empty file gives an empty text here, which callers can tell apart from the missing file
    // above.
    return std::optional<std::string>(std::move(bytes).value());
}

// Steps shared by both apply commands once the folder is known: the model block, then the key.
// The reply is null when it goes on (nothing refused).
// `edit_lock` holds the file from the caller's read; it is let go once the new text is in place,
// before the confirmation and the credential store are asked.
Result<json> apply_model_and_key(const SettingsServices& services, const fs::path& file,
                                 const std::string& text, const ModelSettings& settings,
                                 std::vector<std::string>& applied, FileEditLock edit_lock) {
    // Lines added under a flow mapping, a list or a value would break the whole file.
    if (!model_section_is_block(text)) return refusal(kModelSectionNotBlock);
    ModelBlockEdit edit = edit_model_block(services.record, text, settings);
    {
        // The lock moves into this inner scope so that it is released at the closing brace, on the
        // failing return as well; otherwise it would be held for as long as the user takes to
        // answer the confirmation.
        const FileEditLock held = std::move(edit_lock);
        if (auto written = write_file_atomic(file, edit.text); !written) {
            return std::move(written).take_error();
        }
    }
    applied = std::move(edit.applied);
    const std::string key = trim_unicode(settings.api_key);
    if (key.empty()) return json();
    // By now the model block is already written, so a No keeps the key out but leaves the new
    // provider, model and temperature in the file.
    if (!platform::confirm_sensitive_action(services.confirmer, "write")) {
        return cancelled_result();
    }
    const std::string env_name = provider_env_key(settings.provider);
    if (auto stored = credentials::set_env_value(services.store, hermes_home(), env_name, key);
        !stored) {
        return std::move(stored).take_error();
    }
    // `applied` ends up in the reply, so only the key's name is listed, with its value masked.
    applied.push_back(env_name + "=***");
    return json();
}

// Keeps the usable text members: {" Tone ": " calm ", "Model": "x", "n": 3} gives {"Tone":
// "calm"}, as "Model" is reserved in any letter case and 3 is not text. Keys keep their own case,
// and of two that trim to the same name the later one visited wins. Anything but an object gives
// no fields.
json custom_fields_of(const json& extra) {
    json fields = json::object();
    if (!extra.is_object()) return fields;
    for (const auto& [raw_key, value] : extra.items()) {
        const std::string key = trim_unicode(raw_key);
        if (key.empty()) continue;
        const std::string lower = ascii_lower(key);
        bool reserved = false;
        for (std::string_view name : kReservedFieldNames) reserved = reserved || lower == name;
        if (reserved || !value.is_string()) continue;
        std::string text = trim_unicode(value.get_ref<const std::string&>());
        if (!text.empty()) fields[key] = std::move(text);
    }
    return fields;
}

Status store_custom_fields(const std::string& agent_id, const json& extra) {
    const fs::path path = agent_profile_params_path();
    // Held until the function returns, so the document read below is the one the write replaces
    // and the other agents' entries in it are carried over.
    FileEditLock edit_lock(path);
    auto loaded = read_json_for_update(path);
    if (!loaded) return make_error("agent_profile_params.json malformed");
    json doc = std::move(loaded).value();
    if (!doc.is_object()) doc = json::object();
    if (!doc.contains("agents") || !doc["agents"].is_object()) doc["agents"] = json::object();
    json fields = custom_fields_of(extra);
    // No usable field left means the agent's entry is removed, not stored as an empty object;
    // sending {} is thus the way to clear the fields.
    if (fields.empty()) {
        doc["agents"].erase(agent_id);
    } else {
        doc["agents"][agent_id] = std::move(fields);
    }
    return write_json_pretty(path, doc);
}

}  // namespace

std::string temperature_text(double value) {
    char buffer[512];
    // Adding 0.0 turns a negative zero into plain zero, so "0" is written and not "-0". The buffer
    // holds any finite double in plain digits: the largest has 309 before the point, and tiny ones
    // need well over 300 places after it.
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value + 0.0, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

ModelBlockEdit edit_model_block(const DeploymentRecord& record, std::string_view text,
                                const ModelSettings& settings) {
    ModelBlockEdit edit{std::string(text), {}};
    const std::string provider = trim_unicode(settings.provider);
    if (!provider.empty()) {
        edit.text =
            set_model_yaml_value(edit.text, "provider", yaml_scalar(hermes_provider_id(provider)));
        // Looked up with the provider id as given, not the runtime's id written above. A provider
        // without a default URL leaves the text's base_url line, if there is one, untouched.
        const std::string base_url = default_base_url(record, provider);
        if (!base_url.empty()) {
            edit.text = set_model_yaml_value(edit.text, "base_url", yaml_scalar(base_url));
            edit.applied.emplace_back("base_url");
        }
        edit.applied.emplace_back("provider");
    }
    const std::string model = trim_unicode(settings.model);
    if (!model.empty()) {
        edit.text = set_model_yaml_value(edit.text, "default", yaml_scalar(model));
        edit.applied.emplace_back("default");
    }
    // Zero is a real temperature and is written; a negative number or a NaN fails the test and
    // leaves the line alone.
    if (settings.temperature >= 0) {
        edit.text =
            set_model_yaml_value(edit.text, "temperature", temperature_text(settings.temperature));
        edit.applied.emplace_back("temperature");
    }
    return edit;
}

json get_it_llm_config(platform::CredentialStore& store,
                       const std::optional<std::string>& provider) {
    if (!model_section_editable(hermes_home())) return refusal(kModelSectionNotBlock);
    json view = llm_config_view(store, hermes_home(), provider);
    view["ok"] = true;
    return view;
}

Result<json> apply_it_llm_config(const SettingsServices& services, const ModelSettings& settings) {
    if (auto refused = refuse_unwritable(settings); !refused)
        return std::move(refused).take_error();
    const fs::path file = hermes_home() / "config.yaml";
    // Taken before the read and handed on with the text, so no other holder of this lock can
    // change the file between the read and the write that replaces it.
    FileEditLock edit_lock(file);
    auto text = read_config_for_update(file);
    if (!text) return std::move(text).take_error();
    // Only a missing file is refused; an empty one goes on and gets its model block.
    if (!*text) return refusal("master config.yaml 不存在");
    std::vector<std::string> applied;
    auto step =
        apply_model_and_key(services, file, **text, settings, applied, std::move(edit_lock));
    // Passes on an error, a refusal or a declined confirmation as it is; a null reply alone means
    // that the steps went through.
    if (!step || !step->is_null()) return step;
    // With all settings blank the edit returns the text unchanged, so the file has been written
    // back with the same content before this refusal.
    if (applied.empty()) return refusal(kNothingToApply);
    return json{{"applied", applied}, {"message", applied_message(applied)}, {"ok", true}};
}

json get_agent_llm_config(platform::CredentialStore& store, std::string_view agent_id,
                          const std::optional<std::string>& provider) {
    const auto id = safe_agent_id(agent_id);
    if (!id) return refusal(kInvalidAgentId);
    // When the id has no folder to look at, the section test is skipped and the view is built all
    // the same.
    if (const auto folder = profiles::agent_profile_dir(*id);
        folder && !model_section_editable(*folder)) {
        return refusal(kModelSectionNotBlock);
    }
    return agent_llm_config(store, *id, provider);
}

Result<json> apply_agent_llm_config(const SettingsServices& services, std::string_view agent_id,
                                    const ModelSettings& settings,
                                    const std::optional<json>& extra) {
    const auto id = safe_agent_id(agent_id);
    if (!id) return refusal(kInvalidAgentId);
    if (auto refused = refuse_unwritable(settings); !refused)
        return std::move(refused).take_error();
    // The id goes into a path, so it must have passed safe_agent_id first; the dereference relies
    // on agent_profile_dir giving a folder for each id let through there.
    const fs::path folder = *profiles::agent_profile_dir(*id);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return make_error("cannot create " + path_text(folder) + ": " + ec.message());
    }
    const fs::path file = folder / "config.yaml";
    FileEditLock edit_lock(file);
    auto text = read_config_for_update(file);
    if (!text) return std::move(text).take_error();
    std::vector<std::string> applied;
    // Unlike the master's, an agent's missing config.yaml counts as empty text, so the first apply
    // creates it.
    auto step = apply_model_and_key(services, file, text->value_or(""), settings, applied,
                                    std::move(edit_lock));
    if (!step || !step->is_null()) return step;
    // Reached only when the model block and the key went through, so a declined confirmation
    // leaves the custom fields as they were. "extra" counts as applied even if it only cleared
    // them, which keeps such a call from being refused below as having nothing to apply.
    if (extra && !extra->is_null()) {
        if (auto stored = store_custom_fields(*id, *extra); !stored) {
            return std::move(stored).take_error();
        }
        applied.emplace_back("extra");
    }
    if (applied.empty()) return refusal(kNothingToApply);
    return json{
        {"applied", applied}, {"id", *id}, {"message", applied_message(applied)}, {"ok", true}};
}

}  // namespace qv::llm
