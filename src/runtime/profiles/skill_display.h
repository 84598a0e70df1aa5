#pragma once
// Skill cards and chat shortcuts: the per-user document "skill_display.json",
//   {"version": 1, "skills": {<skill id>: {"by_locale": {<locale>: {"title", "content"}},
//                                          "shortcut": <text>}}}
// with any other member kept as found. A card is a title of at most 32 characters and one line
// of content of at most 96, written in the script of its locale; a shortcut is 2 to 24
// characters without white space, unique across skills ignoring letter case. Bundled skills get
// no stored card. The document is always written whole, sorted and pretty, through a temporary
// file; one that exists but cannot be read, parsed or is no object is never replaced.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "runtime/profiles/skill_ids.h"

namespace qv::profiles {

std::filesystem::path skill_display_path();
nlohmann::json default_skill_display();

// The document as the interface reads it: the default one when there is no regular file or it
// holds no object, {"skills": {}} when it cannot be read or parsed, "skills" made an object.
nlohmann::json load_skill_display();
// The document for a change: the default one when there is no file; an error when it exists but
// cannot be read or parsed or holds no object.
Result<nlohmann::json> load_skill_display_for_update();

// Line breaks become spaces, the ends are trimmed, runs of spaces become one, then the first
// `limit` characters are kept (a cut text may end in a space).
std::string clean_card_text(std::string_view text, std::size_t limit);
// English locales ("en…") need a card without kana or CJK ideographs, every other locale one
// with at least one; an empty card matches none.
bool card_matches_locale(std::string_view locale, std::string_view title, std::string_view content);

struct SkillCardRequest {
    std::string skill_id;
    std::string title;
    std::string content;
    std::optional<std::string> locale;
    bool replace = false;
};

Result<nlohmann::json> persist_skill_card(const std::filesystem::path& home,
                                          const BundledSkillIds& bundled,
                                          const SkillCardRequest& request);
Result<nlohmann::json> persist_skill_shortcut(std::string_view skill_id, std::string_view shortcut);

}  // namespace qv::profiles
