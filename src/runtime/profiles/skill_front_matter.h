#pragma once
// The front matter of a SKILL.md: after CRLF becomes LF and leading byte-order marks go, a text
// that begins with "---" holds "key: value" lines up to the first "\n---". Only flat lines are
// read (an indented key of a nested map matches too); a value continued on later lines reads as
// nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::profiles {

// The first non-empty value of `key` (case counts), one pair of matching quotes removed.
std::optional<std::string> read_front_matter_field(std::string_view text, std::string_view key);

// A skill's title: the front-matter "name", else the id's last segment as it is (the whole id
// when that segment is empty). Its description: the front-matter "description", else empty.
std::string skill_title(std::string_view text, std::string_view id);
std::string skill_description(std::string_view text);

// The same read from a SKILL.md; a file that cannot be read counts as the empty text.
std::string read_skill_title(const std::filesystem::path& skill_md, std::string_view id);
std::string read_skill_description(const std::filesystem::path& skill_md);

}  // namespace qv::profiles
