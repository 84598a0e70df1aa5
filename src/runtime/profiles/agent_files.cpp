/*
 * Reads the persona, memory and notes files of the current agent and gathers them with skills,
 * configuration and counts into one reply. Most texts go through a lookup that prefers the agent's
 * own folder and falls back to the runtime home. The settings and files are read again on each
 * call, so a reply shows the disk as it was then. The one write here, of the master's persona,
 * needs the user's consent.
 */
#include "runtime/profiles/agent_files.h"

#include <algorithm>
#include <system_error>

#include "commands/dispatcher.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/confirm.h"
#include "runtime/profiles/agent_identity.h"
#include "runtime/profiles/skill_ids.h"
#include "runtime/profiles/text_files.h"

namespace qv::profiles {

using json = nlohmann::json;

namespace {

// The review's caps and constants, kept the same on the interface's side.
constexpr std::size_t kSkillTextChars = 12000;
// Upper limits of the reported counts, not of the counting: 12345 messages are reported as 10000.
constexpr std::uint64_t kMaxMessages = 10000;
constexpr std::uint64_t kMaxSessions = 500;
constexpr int kFormulaVersion = 5;
constexpr int kQualityPass = 75;

struct ChatCounts {
    std::uint64_t sessions = 0;
    std::uint64_t messages = 0;
};

// Parts with an unexpected shape are passed over instead of failing the count. A sessions list
// holding one object with two messages and the number 7 adds 2 sessions and 2 messages, because
// the list's size is taken before its entries are checked.
ChatCounts count_chat_history() {
    ChatCounts counts;
    const json doc = read_json_value(chat_history_path());
    if (!doc.is_object()) return counts;
    auto channels = doc.find("channels");
    if (channels == doc.end() || !channels->is_array()) return counts;
    for (const auto& channel : *channels) {
        if (!channel.is_object()) continue;
        auto sessions = channel.find("sessions");
        if (sessions == channel.end() || !sessions->is_array()) continue;
        counts.sessions += sessions->size();
        for (const auto& session : *sessions) {
            if (!session.is_object()) continue;
            auto messages = session.find("messages");
            if (messages != session.end() && messages->is_array()) {
                counts.messages += messages->size();
            }
        }
    }
    return counts;
}

std::uint64_t count_plugin_dirs(const fs::path& home) {
    std::uint64_t count = 0;
    std::error_code ec;
    fs::directory_iterator it(home / "plugins", ec);
    // A plugins folder that cannot be opened gives 0, and an error on the way ends the walk with
    // the count reached so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const std::string name = it->path().filename().string();
        // Plain files and names that start with a dot are not counted; a link to a folder is,
        // since the check follows links.
        if (!name.empty() && name.front() != '.' && it->is_directory(type_ec)) ++count;
    }
    return count;
}

json skill_metrics(const std::optional<fs::path>& agent_folder, const fs::path& home) {
    json skills = json::array();
    // There is no folder when the stored agent id is not a plain folder name; the list is then
    // empty, not an error.
    if (!agent_folder) return skills;
    const fs::path runtime_root = runtime_skills_dir(home);
    for (const auto& entry : walk_skills(*agent_folder / "skills")) {
        // The byte-order mark goes before the text is cut, so that it does not use up part of the
        // limit.
        const std::string text = strip_bom(read_text_or_empty(entry.path));
        skills.push_back(json{{"id", entry.id},
                              {"text", std::string(utf8_prefix(text, kSkillTextChars))},
                              {"bundled", skill_file_exists(runtime_root, entry.id)}});
    }
    return skills;
}

bool is_blank(std::string_view text) {
    return trim_unicode_view(text).empty();
}

}  // namespace

std::string read_soul_file() {
    return read_text_or_empty(hermes_home() / "SOUL.md");
}

Result<json> write_soul_file(platform::Confirmer* confirmer, std::string_view text) {
    const fs::path home = hermes_home();
    const fs::path path = home / "SOUL.md";
    // Never write what read_soul_file would refuse to read back.
    if (text.size() > kMaxWholeTextBytes) {
        return make_error("cannot write " + path.string() + ": the text is too large (over 4 MiB)");
    }
    // Asked after the size check, so the user is not troubled for a write that would be refused
    // anyway.
    if (!platform::confirm_sensitive_action(confirmer, "soul")) {
        return cancelled_result();
    }
    std::error_code ec;
    // Looked at after the answer, because the question can stay open for long and the folder may
    // have gone meanwhile.
    if (!fs::is_directory(home, ec)) {
        return make_error("cannot write " + path.string() + ": the runtime home does not exist");
    }
    if (auto written = write_file_atomic(path, text); !written) {
        return std::move(written).take_error();
    }
    return json{{"ok", true}, {"path", path_text(path)}};
}

std::string read_current_agent_file(std::string_view relative) {
    const fs::path home = hermes_home();
    const auto folder = agent_profile_dir(settings_agent_folder());
    // The runtime home's file is the default, and the agent's own replaces it only when it is a
    // regular file. An own file that is empty still wins, as its content is not considered. The
    // argument must be a relative path: joining an absolute one would discard the folder.
    fs::path chosen = home / std::string(relative);
    if (folder) {
        std::error_code ec;
        const fs::path own = *folder / std::string(relative);
        if (fs::is_regular_file(own, ec)) chosen = own;
    }
    return strip_bom(read_text_or_empty(chosen));
}

std::string read_memory_file() {
    std::string memory = read_current_agent_file("memories/MEMORY.md");
    // Each lookup has its own fallback to the runtime home. The home's memories/MEMORY.md is thus
    // preferred to the agent's own top-level MEMORY.md, which is reached only when the first text
    // is blank.
    if (!is_blank(memory)) return memory;
    return read_current_agent_file("MEMORY.md");
}

json profile_metrics() {
    const fs::path home = hermes_home();
    const ChatCounts chats = count_chat_history();
    // The configuration and the plug-in count come from the runtime home whichever agent is
    // current; the persona, memory and skills follow the current agent.
    return json{{"ok", true},
                {"display_name", settings_agent_name()},
                {"soul", read_current_agent_file("SOUL.md")},
                {"memory", read_memory_file()},
                {"user_md", read_current_agent_file("memories/USER.md")},
                {"skills", skill_metrics(agent_profile_dir(settings_agent_folder()), home)},
                {"config_yaml", read_text_or_empty(home / "config.yaml")},
                {"plugin_dirs", count_plugin_dirs(home)},
                {"ops_messages", std::min(chats.messages, kMaxMessages)},
                {"ops_sessions", std::min(chats.sessions, kMaxSessions)},
                {"ops_tasks", 0},
                {"formula_version", kFormulaVersion},
                {"quality_pass", kQualityPass}};
}

}  // namespace qv::profiles
