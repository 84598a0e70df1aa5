/*
 * Answers the interface's requests about skills from three sources: the agent's own skill folder,
 * the runtime's folder and the set of bundled ids. Both listings go through user_skills, which
 * drops whatever is_bundled_skill recognises, so an agent's copy of a runtime skill does not
 * appear as the agent's own. Reading and deleting normalise and check the id before it is joined
 * to a path. A refusal is a successful Result holding ok: false; an error Result means that a file
 * could not be read or a folder could not be removed.
 */
#include "runtime/profiles/skill_commands.h"

#include <algorithm>
#include <system_error>

#include "core/json_io.h"
#include "core/unicode_case.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/linkless_path.h"
#include "runtime/profiles/agent_identity.h"
#include "runtime/profiles/skill_display.h"
#include "runtime/profiles/skill_front_matter.h"
#include "runtime/profiles/text_files.h"

namespace qv::profiles {

using json = nlohmann::json;

namespace {

json refusal(std::string_view error) {
    return json{{"ok", false}, {"error", error}};
}

// The file is read once for both title and description. An unreadable one still gives an item,
// titled from its id and with an empty description.
json skill_item(const SkillEntry& entry, const char* section) {
    const std::string text = read_text_or_empty(entry.path);
    return json{{"id", entry.id},
                {"card_id", entry.id},
                {"title", skill_title(text, entry.id)},
                {"description", skill_description(text)},
                {"section", section},
                {"path", path_text(entry.path)}};
}

// The agent's own skills that are not copies of the runtime's.
std::vector<SkillEntry> user_skills(const std::string& slug, const fs::path& home,
                                    const RuntimeSkillIndex& index,
                                    const BundledSkillIds& bundled) {
    std::vector<SkillEntry> out;
    const auto folder = agent_skills_dir(slug);
    // An agent id that names no folder gives an empty list, so list_all_skills still shows the
    // runtime's skills.
    if (!folder) return out;
    for (auto& entry : walk_skills(*folder)) {
        if (!is_bundled_skill(home, entry.id, index, bundled)) out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

int compare_skill_items(const json& a, const json& b) {
    const auto key = [](const json& item, const char* member, bool first_segment) {
        const std::string text = item.value(member, "");
        return unicode_lower(first_segment ? std::string(first_skill_segment(text)) : text);
    };
    // The title decides only within one first segment: "creative/p5js" and "Creative/art" tie on
    // "creative" and are then ordered by title.
    if (int c = key(a, "id", true).compare(key(b, "id", true)); c != 0) return c;
    return key(a, "title", false).compare(key(b, "title", false));
}

json list_all_skills(const std::optional<std::string>& agent_id, const BundledSkillIds& bundled) {
    const std::string slug = resolve_agent_slug(agent_id);
    const fs::path home = hermes_home();
    const std::vector<SkillEntry> runtime = walk_skills(runtime_skills_dir(home));
    json items = json::array();
    // The index is built from the walk above, so the runtime's folder is walked once for both the
    // filter and the listing.
    for (const auto& entry : user_skills(slug, home, index_runtime_skills(runtime), bundled)) {
        items.push_back(skill_item(entry, "user"));
    }
    for (const auto& entry : runtime) {
        items.push_back(skill_item(entry, "hermes"));
    }
    // A stable sort keeps the order of insertion on a tie, so the agent's skill stays ahead of the
    // runtime's.
    std::stable_sort(items.begin(), items.end(),
                     [](const json& a, const json& b) { return compare_skill_items(a, b) < 0; });
    return json{{"ok", true}, {"folder", slug}, {"items", std::move(items)}};
}

json list_user_skills(const std::optional<std::string>& agent_id, const BundledSkillIds& bundled) {
    const std::string slug = resolve_agent_slug(agent_id);
    const fs::path home = hermes_home();
    json items = json::array();
    for (const auto& entry : user_skills(slug, home, scan_runtime_skill_ids(home), bundled)) {
        items.push_back(json{{"id", entry.id}, {"path", path_text(entry.path)}});
    }
    return json{{"ok", true}, {"items", std::move(items)}};
}

Result<json> read_skill_markdown(std::string_view skill_id,
                                 const std::optional<std::string>& agent_id) {
    const std::string id = normalize_skill_id(skill_id);
    if (!is_safe_skill_id(id)) return refusal("invalid skill id");
    std::vector<fs::path> roots;
    // The agent's folder comes first, so its copy of a skill wins over the runtime's skill of the
    // same id.
    if (auto own = agent_skills_dir(resolve_agent_slug(agent_id))) roots.push_back(*own);
    roots.push_back(runtime_skills_dir(hermes_home()));
    const std::string relative = id + "/SKILL.md";
    for (const auto& root : roots) {
        if (!platform::is_linkless_file(root, relative)) continue;
        auto text = whole_text_from(
            platform::read_linkless_file(root, relative, kMaxWholeTextBytes), root / relative);
        // A file that is found but cannot be read ends the search with an error; the runtime's
        // text is not shown in its place.
        if (!text) return std::move(text).take_error();
        // Unlike skill_title, the fallback here is lower-cased: "creative/P5js" gives "p5js".
        std::string name =
            read_front_matter_field(*text, "name").value_or(unicode_lower(last_skill_segment(id)));
        return json{{"ok", true}, {"id", id}, {"name", std::move(name)}, {"body", *text}};
    }
    return refusal("not found");
}

Result<json> delete_user_skill(std::string_view skill_id,
                               const std::optional<std::string>& agent_id,
                               const BundledSkillIds& bundled) {
    const std::string id = normalize_skill_id(skill_id);
    // An id such as "." passes is_safe_skill_id, but remove_all would then take the agent's whole
    // skill folder, hence the second test.
    if (!is_safe_skill_id(id) || names_skill_folder_itself(id)) return refusal("invalid skill id");
    const fs::path home = hermes_home();
    // This refuses by last segment too: "mine/p5js" cannot be deleted while the runtime has
    // "creative/p5js".
    if (is_bundled_skill(home, id, scan_runtime_skill_ids(home), bundled)) {
        return refusal("bundled skills cannot be deleted");
    }
    const auto root = agent_skills_dir(resolve_agent_slug(agent_id));
    if (!root || !platform::is_linkless_folder(*root, id)) return refusal("not found");
    const fs::path folder = *root / id;
    std::error_code ec;
    fs::remove_all(folder, ec);
    // A failed removal may leave part of the skill behind, so its card is kept.
    if (ec) return make_error("cannot remove " + folder.string() + ": " + ec.message());
    // The card goes with the skill; a document that cannot be read is left as it is.
    if (auto doc = load_skill_display_for_update()) {
        (*doc)["skills"].erase(id);
        (void)write_json_pretty(skill_display_path(), *doc);
    }
    return json{{"ok", true}};
}

}  // namespace qv::profiles
