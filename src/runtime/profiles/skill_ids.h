#pragma once
// Skills on disk. A skill is a folder holding a SKILL.md; its id is the folder's path relative
// to the skill folder it was found in, with '/' between segments ("creative/p5js"). Skills live
// in the runtime's skill folder (<runtime home>/hermes-agent/skills) and in each agent's own
// "skills" folder. Skills of the runtime, and an agent's copies of them ("bundled" skills), are
// never deleted and get no cards of the program's own.
//
// Ids that arrive from outside are joined to a skill folder only after is_safe_skill_id, and
// only through the linkless path helpers: no part of the path below the skill folder may be a
// symbolic link. The walk does not enter links either.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::profiles {

namespace fs = std::filesystem;

// Trimmed of Unicode white space, every '\' turned into '/'.
std::string normalize_skill_id(std::string_view id);
// The normalised id is not empty, holds no ".." and no ':' and does not begin with '/'.
bool is_safe_skill_id(std::string_view id);
// True for ids such as "." or "./." that name the skill folder itself rather than a skill in it.
bool names_skill_folder_itself(std::string_view id);
// The text before the first '/' and after the last '/'; the whole id when it holds none.
std::string_view first_skill_segment(std::string_view id);
std::string_view last_skill_segment(std::string_view id);

struct SkillEntry {
    std::string id;
    fs::path path;  // the skill's SKILL.md
};

// Appends the skills below `folder` (depth first, in listing order) to `out`, with ids relative
// to `root`. Hidden entries, links and unsafe ids are passed over; a folder holding a SKILL.md is
// one skill and is not looked into; a folder that cannot be listed adds nothing.
void collect_skill_dirs(const fs::path& root, const fs::path& folder, std::vector<SkillEntry>& out);
std::vector<SkillEntry> walk_skills(const fs::path& root);

// <home>/hermes-agent/skills
fs::path runtime_skills_dir(const fs::path& home);
// The agent's own skill folder (the runtime home's "skills" for the master); none for an agent id
// that names no folder.
std::optional<fs::path> agent_skills_dir(std::string_view agent_slug);
// True when root/<id>/SKILL.md is a regular file reached without links (the id already checked).
bool skill_file_exists(const fs::path& root, std::string_view id);

// The runtime's skills by their lower-cased last segment, each list in walk order.
using RuntimeSkillIndex = std::map<std::string, std::vector<std::string>>;
RuntimeSkillIndex scan_runtime_skill_ids(const fs::path& home);
// The same from a walk of the runtime's skill folder already made.
RuntimeSkillIndex index_runtime_skills(const std::vector<SkillEntry>& runtime_skills);

// The ids of the interface's bundled card document, lower-cased with '\' turned into '/'. The
// document is loaded and the set built once, on the first question, safely when two threads ask
// first at the same time; a document that does not load or parse gives the empty set.
class BundledSkillIds {
  public:
    using Loader = std::function<std::optional<std::string>()>;
    explicit BundledSkillIds(Loader load_document);

    bool contains(std::string_view id) const;
    const std::set<std::string>& ids() const;

  private:
    Loader load_;
    mutable std::once_flag once_;
    mutable std::set<std::string> ids_;
};

// The built-in set, a runtime skill of that exact id, or a runtime skill with the same
// lower-cased last segment.
bool is_bundled_skill(const fs::path& home, std::string_view id, const RuntimeSkillIndex& index,
                      const BundledSkillIds& bundled);

}  // namespace qv::profiles
