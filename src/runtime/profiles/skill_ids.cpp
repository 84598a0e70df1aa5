/*
 * Turns skill folders into ids, checks ids from outside and decides which skills are bundled. A
 * walk yields entries, index_runtime_skills groups the runtime's by last segment, and
 * is_bundled_skill consults the built-in set, the disk and that index in turn. The caller makes
 * the index and passes it in, so one walk can serve many questions. Ids keep their letter case on
 * disk; the set and the index compare them lower-cased.
 */
#include "runtime/profiles/skill_ids.h"

#include <system_error>

#include "core/json_io.h"
#include "core/text_util.h"
#include "core/unicode_case.h"
#include "documents/app_data.h"
#include "platform/linkless_path.h"
#include "runtime/profiles/agent_identity.h"

namespace qv::profiles {

namespace {

void slashes_forward(std::string& text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
}

// Both the stored keys and the ids asked about pass through here, so they match whatever their
// case or slashes.
std::string lowered_id(std::string_view id) {
    std::string n(id);
    slashes_forward(n);
    return unicode_lower(n);
}

}  // namespace

std::string normalize_skill_id(std::string_view id) {
    std::string n = trim_unicode(id);
    slashes_forward(n);
    return n;
}

bool is_safe_skill_id(std::string_view id) {
    // The answer holds for the normalised form, so that is the form to join to a folder. A leading
    // '/' would make the path absolute and discard the root, and on Windows ':' can name a drive.
    // ".." is refused anywhere, even in "a..b".
    const std::string n = normalize_skill_id(id);
    return !n.empty() && n.find("..") == std::string::npos && n.front() != '/' &&
           n.find(':') == std::string::npos;
}

bool names_skill_folder_itself(std::string_view id) {
    const std::string n = normalize_skill_id(id);
    for (std::size_t start = 0; start <= n.size();) {
        std::size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        const std::string_view segment = std::string_view(n).substr(start, end - start);
        // Empty and "." segments do not lead into a subfolder. "./." has only such segments and
        // gives true; "./art" stops at "art" with false. An empty id gives true as well.
        if (!segment.empty() && segment != ".") return false;
        start = end + 1;
    }
    return true;
}

std::string_view first_skill_segment(std::string_view id) {
    return id.substr(0, id.find('/'));
}

std::string_view last_skill_segment(std::string_view id) {
    const auto slash = id.rfind('/');
    return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

void collect_skill_dirs(const fs::path& root, const fs::path& folder,
                        std::vector<SkillEntry>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An error while listing ends the loop, but the skills found so far stay in the result.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        const std::string name = entry.filename().string();
        // A name holding '\' would turn into an id that names another folder.
        if (name.empty() || name.front() == '.' || name.find('\\') != std::string::npos) continue;
        // Kept apart from ec, which the loop tests: one entry whose type cannot be read must not
        // end the whole listing.
        std::error_code type_ec;
        // symlink_status: a link to a folder is not entered (a loop, or a way out of the root).
        if (!fs::is_directory(it->symlink_status(type_ec))) continue;
        const fs::path skill_md = entry / "SKILL.md";
        // A SKILL.md that is itself a link does not make a skill; the folder is then searched like
        // an ordinary one.
        if (fs::is_regular_file(fs::symlink_status(skill_md, type_ec))) {
            fs::path relative = entry.lexically_relative(root);
            std::string id = path_text(relative.empty() ? entry : relative);
            slashes_forward(id);
            if (is_safe_skill_id(id)) out.push_back(SkillEntry{std::move(id), skill_md});
            // This also applies when the id was unsafe, so such a folder is not searched for
            // further skills.
            continue;
        }
        collect_skill_dirs(root, entry, out);
    }
}

std::vector<SkillEntry> walk_skills(const fs::path& root) {
    std::vector<SkillEntry> out;
    collect_skill_dirs(root, root, out);
    return out;
}

fs::path runtime_skills_dir(const fs::path& home) {
    return home / "hermes-agent" / "skills";
}

std::optional<fs::path> agent_skills_dir(std::string_view agent_slug) {
    auto folder = agent_profile_dir(agent_slug);
    if (!folder) return std::nullopt;
    return *folder / "skills";
}

bool skill_file_exists(const fs::path& root, std::string_view id) {
    return platform::is_linkless_file(root, std::string(id) + "/SKILL.md");
}

RuntimeSkillIndex index_runtime_skills(const std::vector<SkillEntry>& runtime_skills) {
    RuntimeSkillIndex index;
    for (const auto& entry : runtime_skills) {
        // "creative/p5js" and "web/P5JS" both land under "p5js".
        index[unicode_lower(last_skill_segment(entry.id))].push_back(entry.id);
    }
    return index;
}

RuntimeSkillIndex scan_runtime_skill_ids(const fs::path& home) {
    return index_runtime_skills(walk_skills(runtime_skills_dir(home)));
}

BundledSkillIds::BundledSkillIds(Loader load_document) : load_(std::move(load_document)) {}

const std::set<std::string>& BundledSkillIds::ids() const {
    // Other threads wait here until the set is built, and it does not change afterwards, so the
    // returned reference needs no lock. A failed load is not tried again, but if the loader
    // throws, the next call runs it anew.
    std::call_once(once_, [this] {
        const std::optional<std::string> text = load_ ? load_() : std::nullopt;
        if (!text) return;
        auto doc = parse_json_text(*text);
        if (!doc || !doc->is_object()) return;
        auto skills = doc->find("skills");
        if (skills == doc->end() || !skills->is_object()) return;
        for (const auto& [key, card] : skills->items()) ids_.insert(lowered_id(key));
    });
    return ids_;
}

bool BundledSkillIds::contains(std::string_view id) const {
    return ids().count(lowered_id(id)) > 0;
}

bool is_bundled_skill(const fs::path& home, std::string_view id, const RuntimeSkillIndex& index,
                      const BundledSkillIds& bundled) {
    std::string n(id);
    slashes_forward(n);
    // The set is asked first, before any disk access.
    if (bundled.contains(n)) return true;
    // The disk check also finds a skill nested inside another skill's folder, which the walk
    // behind the index does not enter.
    if (is_safe_skill_id(n) && skill_file_exists(runtime_skills_dir(home), n)) return true;
    // Catches copies filed elsewhere: "mine/P5js" matches the runtime's "creative/p5js".
    return index.count(unicode_lower(last_skill_segment(n))) > 0;
}

}  // namespace qv::profiles
