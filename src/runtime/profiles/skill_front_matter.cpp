/*
 * Picks single values out of the front matter of a SKILL.md by scanning lines, without a YAML
 * parser. read_front_matter_field normalises the text, cuts out the block between the fences and
 * hands each line to value_of_line until one gives a value. Title and description are built on it
 * and have fallbacks, so they always return a text.
 */
#include "runtime/profiles/skill_front_matter.h"

#include "core/text_util.h"
#include "runtime/profiles/skill_ids.h"
#include "runtime/profiles/text_files.h"

namespace qv::profiles {

namespace {

std::string without_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '\r' directly before '\n' is dropped; a lone one stays in the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> value_of_line(std::string_view raw, std::string_view key) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = trim_unicode_view(raw);
    if (line.empty() || line.front() == '#') return std::nullopt;
    // The first colon splits the line, so "description: Draw: fast" gives "Draw: fast".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (trim_unicode_view(line.substr(0, colon)) != key) return std::nullopt;
    std::string_view value = trim_unicode_view(line.substr(colon + 1));
    // The length test keeps a lone quote from serving as both opening and closing mark.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    // An empty value counts as no match, so the search goes on to a later line with the same key.
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> read_front_matter_field(std::string_view text, std::string_view key) {
    const std::string normal = strip_bom(without_crlf(text));
    if (normal.rfind("---", 0) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(normal).substr(3);
    // The search starts right after the opening fence, so "---\n---" gives an empty block. Without
    // a closing fence nothing is read.
    const auto end = rest.find("\n---");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view block = rest.substr(0, end);
    // The step past the end stops the loop: "\nname: a" has 8 bytes, gives the pieces 0 to 0 and 1
    // to 8, then start becomes 9.
    for (std::size_t start = 0; start <= block.size();) {
        std::size_t stop = block.find('\n', start);
        if (stop == std::string_view::npos) stop = block.size();
        if (auto value = value_of_line(block.substr(start, stop - start), key)) return value;
        start = stop + 1;
    }
    return std::nullopt;
}

std::string skill_title(std::string_view text, std::string_view id) {
    if (auto name = read_front_matter_field(text, "name")) return *name;
    // An id ending in '/' has an empty last segment, so the whole id is used.
    const std::string_view last = last_skill_segment(id);
    return std::string(last.empty() ? id : last);
}

std::string skill_description(std::string_view text) {
    return read_front_matter_field(text, "description").value_or("");
}

std::string read_skill_title(const std::filesystem::path& skill_md, std::string_view id) {
    return skill_title(read_text_or_empty(skill_md), id);
}

std::string read_skill_description(const std::filesystem::path& skill_md) {
    return skill_description(read_text_or_empty(skill_md));
}

}  // namespace qv::profiles
