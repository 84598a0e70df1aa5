/*
 * Finds and changes single keys in configuration text by cutting it into lines and comparing
 * prefixes. The readers return at the first matching line. The editors copy the lines into
 * strings, replace or insert what is needed, and join them again, passing the input along because
 * its last character decides whether the result ends with a line feed. The block check answers
 * beforehand whether a line can be put under the model header at all.
 */
#include "runtime/llm/yaml_lines.h"

#include <optional>
#include <vector>

#include "core/text_util.h"

namespace qv::llm {

namespace {

// The pieces are views into the text, which has to outlive them; the editors therefore copy them
// before changing anything. "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A "\r" is dropped only when a "\n" follows it. On a last line without a line feed it is
        // content and stays.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The break written after a line. A line that itself ends in "\r" (a lone carriage return at the
// end of a file, or one more before a "\r\n") gets "\r\n": after a bare "\n" its own "\r" would
// be read as part of the break, and the line would come back without it.
std::string_view break_after(std::string_view line) {
    return line.ends_with('\r') ? "\r\n" : "\n";
}

template <class Line>
std::string join_lines(const std::vector<Line>& lines, std::string_view original) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += break_after(lines[i - 1]);
        out += lines[i];
    }
    // The input "a\n\n" is cut into "a" and "", which join to "a\n"; that already ends in a line
    // feed, so none is added. The input "\n" gives one empty line and an empty result, hence the
    // separate test for empty.
    if (!original.empty() && original.back() == '\n' && (out.empty() || out.back() != '\n')) {
        out += lines.empty() ? "\n" : break_after(lines.back());
    }
    return out;
}

// The size must exceed the key's, or reading the character after the key would run past the end.
// The colon test keeps "api" from matching "api_key: x".
bool starts_with_key(std::string_view text, std::string_view key) {
    return text.size() > key.size() && text.substr(0, key.size()) == key && text[key.size()] == ':';
}

std::string_view strip_all(std::string_view v, char quote) {
    while (!v.empty() && v.front() == quote) v.remove_prefix(1);
    while (!v.empty() && v.back() == quote) v.remove_suffix(1);
    return v;
}

// The value after "<key>:" in a text that starts with it. A single-quoted value (the form the
// program writes whatever a plain value could not hold) reads back as it was written.
std::string extract_value(std::string_view text, std::string_view key) {
    // Relies on the caller having matched the key: the extra 1 skips the colon.
    const std::string value = trim_unicode(text.substr(key.size() + 1));
    if (auto quoted = yaml_single_quoted_text(value)) return std::move(*quoted);
    // Double quotes go first, then single ones, so "'x'" within double quotes gives x.
    return std::string(strip_all(strip_all(value, '"'), '\''));
}

// The colon must end the text or be followed by a space: "model:" and "model: x" are headers,
// "model:x" is not.
bool is_section_header(std::string_view text, std::string_view section) {
    if (!starts_with_key(text, section)) return false;
    std::string_view after = text.substr(section.size() + 1);
    return after.empty() || after.front() == ' ';
}

std::string_view leading_blanks(std::string_view line) {
    // For a line of blanks only the search finds nothing and the whole line is returned.
    return line.substr(0, line.find_first_not_of(" \t"));
}

std::string key_line(std::string_view indent, std::string_view key, std::string_view value) {
    std::string line(indent);
    line.append(key).append(": ").append(value);
    return line;
}

}  // namespace

std::string read_yaml_value(std::string_view text, std::string_view key) {
    for (std::string_view line : split_lines(text)) {
        std::string_view rest = trim_unicode_start_view(line);
        if (starts_with_key(rest, key)) return extract_value(rest, key);
    }
    return {};
}

std::string read_yaml_section_value(std::string_view text, std::string_view section,
                                    std::string_view key) {
    bool inside = false;
    for (std::string_view line : split_lines(text)) {
        const bool at_column_zero = leading_blanks(line).empty();
        std::string_view rest = trim_unicode_start_view(line);
        // Empty lines and comments at column zero neither open nor close a section, so keys below
        // them still belong to it. Any other line at column zero does one or the other, and its
        // own text is not searched for the key.
        if (at_column_zero && !rest.empty() && rest.front() != '#') {
            inside = is_section_header(rest, section);
            continue;
        }
        if (inside && starts_with_key(rest, key)) return extract_value(rest, key);
    }
    return {};
}

std::string set_model_yaml_value(std::string_view text, std::string_view key,
                                 std::string_view value) {
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(text)) lines.emplace_back(line);

    for (std::string& line : lines) {
        if (starts_with_key(trim_unicode_start_view(line), key)) {
            // The blanks are a view into the line being replaced; the new string is complete
            // before the assignment, so the view is still valid when read.
            line = key_line(leading_blanks(line), key, value);
            return join_lines(lines, text);
        }
    }
    // Reached only when no line holds the key. The header may be indented here, but the new line
    // gets two spaces regardless.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trim_unicode_view(lines[i]).starts_with("model:")) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         key_line("  ", key, value));
            return join_lines(lines, text);
        }
    }
    lines.emplace_back("model:");
    lines.push_back(key_line("  ", key, value));
    return join_lines(lines, text);
}

std::string upsert_yaml_section_key(std::string_view text, std::string_view section,
                                    std::string_view key, std::string_view value) {
    // Tabs become spaces before any line is measured, so that indentation can be compared as a
    // plain character count.
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\t') {
            normalised += "  ";
        } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;  // the "\n" follows
        } else {
            normalised += text[i];
        }
    }
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(normalised)) lines.emplace_back(line);

    bool inside = false;
    bool found = false;
    bool done = false;
    std::size_t header_indent = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t indent = lines[i].size() - trim_unicode_start_view(lines[i]).size();
        const std::string trimmed = trim_unicode(lines[i]);
        // Tested before the end of the section, so a later header with the same name restarts the
        // tracking, and an insertion goes below the last such header.
        if (is_section_header(trimmed, section)) {
            inside = found = true;
            header_indent = indent;
            last = i;
            continue;
        }
        if (!inside) continue;
        // Blank and comment lines never end the section, however little they are indented; another
        // line ends it once it is no deeper than the header.
        if (!trimmed.empty() && trimmed.front() != '#' && indent <= header_indent) {
            inside = false;
            continue;
        }
        last = i;
        // The exact indentation leaves a deeper key of the same name alone, and the flag limits
        // the change to the first match.
        if (!done && indent == header_indent + 2 && starts_with_key(trimmed, key)) {
            lines[i] = key_line(std::string(header_indent + 2, ' '), key, value);
            done = true;
        }
    }
    if (found && !done) {
        // In "agent:", "  a: 1", "", "next: 2" the last line of the section is the empty one at
        // index 2, so the key goes in at index 3, just before "next".
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                     key_line(std::string(header_indent + 2, ' '), key, value));
    } else if (!found) {
        // No separating line is added when the text is empty or already ends with an empty line.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(std::string(section) + ":");
        lines.push_back(key_line("  ", key, value));
    }
    return join_lines(lines, text);
}

bool model_section_is_block(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // The line is not trimmed, so an indented "model:" does not count as the top-level header.
        if (!starts_with_key(line, "model")) continue;
        const std::string_view after = line.substr(std::string_view("model:").size());
        if (!after.empty() && after.front() != ' ' && after.front() != '\t') continue;
        const std::string_view value = trim_unicode_view(after);
        if (!value.empty() && value.front() != '#') return false;
        // The first line with content decides. After "model:" a comment and then "- a" give false,
        // while "  name: x" gives true; "-1" is no list item because a blank must follow the dash.
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const std::string_view next = trim_unicode_view(lines[j]);
            if (next.empty() || next.front() == '#') continue;
            return !(next == "-" || next.starts_with("- ") || next.starts_with("-\t"));
        }
        return true;
    }
    return true;
}

}  // namespace qv::llm
