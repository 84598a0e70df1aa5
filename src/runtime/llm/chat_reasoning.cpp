/*
 * Keeps the reasoning switch and the effort in one value of config.yaml, "false" for off and an
 * effort word for on. Reading falls back to a default when nothing usable is stored, while writing
 * needs an existing file and changes it under an edit lock.
 */
#include "runtime/llm/chat_reasoning.h"

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "runtime/llm/reasoning.h"
#include "runtime/llm/yaml_lines.h"

namespace qv::llm {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kSection = "agent";
constexpr std::string_view kKey = "reasoning_effort";

fs::path config_path(const fs::path& home) {
    return home / "config.yaml";
}

json reply(bool thinking, std::string effort) {
    return {{"effort", std::move(effort)}, {"ok", true}, {"thinking", thinking}};
}

}  // namespace

std::string normalize_reasoning_effort(std::string_view word) {
    if (word == "high" || word == "low") return std::string(word);
    if (word == "max" || word == "xhigh" || word == "ultra") return "xhigh";
    return "medium";
}

json get_chat_reasoning(const fs::path& home) {
    std::string text;
    if (auto bytes = read_file_bytes(config_path(home)); bytes && is_valid_utf8(*bytes)) {
        text = std::move(bytes).value();
    }
    const std::string stored = read_yaml_section_value(text, kSection, kKey);
    if (stored.empty()) return reply(true, "medium");
    const std::string word = parse_reasoning_effort(stored);
    const bool on = word != "none";
    // Off is stored without an effort, so the level chosen earlier is gone and "medium" stands in
    // for it.
    return reply(on, on ? normalize_reasoning_effort(word) : "medium");
}

Result<json> set_chat_reasoning(const fs::path& home, bool thinking, std::string_view effort) {
    const fs::path path = config_path(home);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return json{{"error", "Hermes 尚未安裝"}, {"ok", false}};
    }
    const std::string word = parse_reasoning_effort(effort);
    // The switch beats the effort. With the switch on, "none" would read back as off, so "medium"
    // is stored instead.
    const std::string stored = !thinking ? "false" : word == "none" ? "medium" : word;

    // Taken before the read and held past the write, so that no other holder of this lock can
    // change the file in between and lose its edit.
    FileEditLock edit_lock(path);
    auto text = read_file_bytes(path);
    if (!text) return std::move(text).take_error();
    if (!is_valid_utf8(*text)) {
        return make_error("config.yaml is not UTF-8 text: " + path_text(path));
    }
    // Bare, "false" is a YAML boolean; the effort words are quoted and stay strings.
    const std::string value = stored == "false" ? stored : yaml_single_quote(stored);
    if (auto written =
            write_file_atomic(path, upsert_yaml_section_key(*text, kSection, kKey, value));
        !written) {
        return std::move(written).take_error();
    }
    // "false" comes out as "medium" here, as it does when read back.
    return reply(thinking, normalize_reasoning_effort(stored));
}

}  // namespace qv::llm
