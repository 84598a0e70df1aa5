/*
 * Edits YAML as plain lines, without a YAML parser. The text is cut into lines that keep their own
 * line ends. A first pass then finds the top-level section headers, takes the entry indent from
 * the first one and marks the lines of owned entries, and a second pass copies the unmarked lines
 * and puts the new entry right under the first header. The lines are views into the caller's text,
 * which must stay alive during the call. Both refusals happen in the first pass, before any output
 * is built.
 */
#include "runtime/hermes/mcp_servers_edit.h"

#include <algorithm>
#include <optional>

namespace qv::hermes {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kSection = "mcp_servers";
constexpr const char* kNotBlockText = "config.yaml: mcp_servers is not a block mapping";

struct Line {
    std::string_view content;  // without its line end
    std::string_view eol;      // "\n", "\r\n" or "" (a last line without one)
};

// Joining content and eol of each line in order gives the text back exactly. "a\r\nb" becomes
// {"a", "\r\n"} and {"b", ""}; a text that ends in a line feed gets no extra empty line, and an
// empty text gives no lines.
std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back({text.substr(pos), {}});
            break;
        }
        std::size_t end = nl;
        // Takes off one carriage return at most; a second one stays in the content, where is_blank
        // counts it as a blank.
        if (end > pos && text[end - 1] == '\r') --end;
        out.push_back({text.substr(pos, end - pos), text.substr(end, nl + 1 - end)});
        pos = nl + 1;
    }
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Counts characters, a tab as one, so indents are compared by length and not by visual column.
std::size_t indent_of(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
    return n;
}

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

// Blank lines and comment lines neither end a mapping nor belong to an entry by themselves.
bool is_filler(std::string_view s) {
    std::string_view rest = skip_blanks(s);
    return rest.empty() || rest.front() == '#';
}

// The key of a "key:" line (plain or quoted), or none when the line is no mapping key.
std::optional<std::string_view> mapping_key(std::string_view s) {
    s = skip_blanks(s);
    if (s.empty()) return std::nullopt;
    std::string_view key;
    std::string_view rest;
    if (s.front() == '"' || s.front() == '\'') {
        // Escapes are not interpreted: the key ends at the next quote of the same kind, and
        // anything but blanks between it and the colon makes the line no key.
        const std::size_t close = s.find(s.front(), 1);
        if (close == std::string_view::npos) return std::nullopt;
        key = s.substr(1, close - 1);
        rest = s.substr(close + 1);
    } else {
        std::size_t colon = 0;
        for (;; ++colon) {
            colon = s.find(':', colon);
            if (colon == std::string_view::npos) return std::nullopt;
            if (colon + 1 == s.size() || is_blank(s[colon + 1])) break;
        }
        key = s.substr(0, colon);
        while (!key.empty() && is_blank(key.back())) key.remove_suffix(1);
        rest = s.substr(colon);
    }
    rest = skip_blanks(rest);
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    if (!rest.empty() && !is_blank(rest.front())) return std::nullopt;
    return key;
}

// What stands after "mcp_servers:" on a top-level header line.
enum class HeaderValue { kBlock, kEmpty, kOther };

struct Header {
    HeaderValue value = HeaderValue::kBlock;
    std::string rewritten;  // for kEmpty: the header with its empty value taken out
};

// The header when the line (byte-order mark already taken off) is the top-level section's.
std::optional<Header> parse_header(std::string_view s) {
    // Compares a bare prefix; the colon check below then turns away longer names such as
    // "mcp_servers_old:".
    if (s.substr(0, kSection.size()) != kSection) return std::nullopt;
    std::string_view rest = skip_blanks(s.substr(kSection.size()));
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    if (!rest.empty() && !is_blank(rest.front())) return std::nullopt;
    // Holds everything up to and including the colon. For "mcp_servers: {} # x" it is
    // "mcp_servers:", the text after the empty value is " # x", and the rewritten header becomes
    // "mcp_servers: # x".
    const std::string_view key_part = s.substr(0, s.size() - rest.size());
    const std::string_view value = skip_blanks(rest);
    Header h;
    if (value.empty() || value.front() == '#') return h;
    for (std::string_view empty : {"{}", "null", "Null", "NULL", "~"}) {
        if (value.substr(0, empty.size()) != empty) continue;
        const std::string_view after = value.substr(empty.size());
        // Without this check "nullable" would pass as "null"; it ends up as kOther instead.
        if (!after.empty() && !is_blank(after.front())) continue;
        if (!is_filler(after)) continue;
        h.value = HeaderValue::kEmpty;
        h.rewritten = std::string(key_part);
        if (!skip_blanks(after).empty()) h.rewritten += after;
        return h;
    }
    h.value = HeaderValue::kOther;
    return h;
}

// The line as matched: the file's byte-order mark is not part of its first key.
std::string_view matched(const std::vector<Line>& lines, std::size_t i) {
    std::string_view s = lines[i].content;
    if (i == 0 && s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
    return s;
}

}  // namespace

Result<std::string> put_mcp_server_entry(std::string_view text, const McpServerEntry& entry) {
    const std::vector<Line> lines = split_lines(text);
    std::string_view eol = "\n";
    // Only the last line can lack a line end, so this settles on the first line's, or keeps LF for
    // a text without any.
    for (const auto& l : lines) {
        if (!l.eol.empty()) {
            eol = l.eol;
            break;
        }
    }
    auto owned_name = [&](std::string_view key) {
        return key == entry.name ||
               std::find(entry.replaces.begin(), entry.replaces.end(), key) != entry.replaces.end();
    };

    std::vector<bool> drop(lines.size(), false);
    std::optional<std::size_t> first_header;
    Header first_header_form;
    std::string prefix = "  ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view s = matched(lines, i);
        // An indented "mcp_servers:" belongs to some other mapping and is passed over.
        if (indent_of(s) != 0) continue;
        auto header = parse_header(s);
        if (!header) continue;
        // The section runs to the next line at column 0 that is not blank or a comment.
        std::size_t end = i + 1;
        while (end < lines.size() &&
               (is_filler(lines[end].content) || indent_of(lines[end].content) > 0)) {
            ++end;
        }
        std::optional<std::size_t> entry_indent;
        for (std::size_t j = i + 1; j < end; ++j) {
            if (is_filler(lines[j].content)) continue;
            entry_indent = indent_of(lines[j].content);
            // Copies the indent's own characters, so a mapping indented with tabs gets a tabbed
            // entry. Later sections do not change it, since the new entry goes under the first
            // one.
            if (!first_header) prefix = std::string(lines[j].content.substr(0, *entry_indent));
            break;
        }
        // Applies to a repeated top-level section too: one that has an inline value refuses the
        // whole edit.
        if (header->value == HeaderValue::kOther) return make_error(kNotBlockText);
        if (!first_header) {
            first_header = i;
            first_header_form = *header;
        }
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::size_t removing = kNone;  // the first line of an owned entry being removed
        std::size_t last_deeper = 0;
        auto finish_removal = [&] {
            if (removing == kNone) return;
            for (std::size_t k = removing; k <= last_deeper; ++k) drop[k] = true;
            removing = kNone;
        };
        for (std::size_t j = i + 1; j < end; ++j) {
            const std::string_view c = lines[j].content;
            if (is_filler(c)) continue;
            const std::size_t ind = indent_of(c);
            // entry_indent is set whenever this is reached: the scan above stopped at the first
            // non-filler line of the same range.
            if (removing != kNone && ind > *entry_indent) {
                last_deeper = j;
                continue;
            }
            finish_removal();
            // Passes over the nested lines of entries that are kept, so an inner key that happens
            // to be called "n8n" is not taken for an entry.
            if (ind != *entry_indent) continue;
            const std::string_view item = c.substr(ind);
            if (item == "-" || item.substr(0, 2) == "- " || item.substr(0, 2) == "-\t") {
                return make_error(kNotBlockText);
            }
            auto key = mapping_key(item);
            if (key && owned_name(*key)) {
                // The scan goes on after a match, so duplicates and several replaced names are all
                // removed, in later sections as well.
                removing = j;
                last_deeper = j;
            }
        }
        finish_removal();
        // The loop's increment then lands on the line that ended the section, which may itself be
        // another header.
        i = end - 1;
    }

    // Body lines carry their indent relative to the key, so with a two-blank prefix "  command: x"
    // is written with four blanks.
    std::string entry_text = prefix + entry.name + ":" + std::string(eol);
    for (const auto& b : entry.body) entry_text += prefix + b + std::string(eol);

    std::string out;
    out.reserve(text.size() + entry_text.size() + 16);
    if (!first_header) {
        out.assign(text);
        if (!out.empty() && out.back() != '\n') out += eol;
        out += std::string(kSection) + ":" + std::string(eol) + entry_text;
        return out;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (drop[i]) continue;
        if (i != *first_header) {
            out += lines[i].content;
            out += lines[i].eol;
            continue;
        }
        if (first_header_form.value == HeaderValue::kEmpty) {
            // The rewritten header was built from the line without its byte-order mark, so the
            // mark has to be put back.
            if (i == 0 && lines[i].content.substr(0, kBom.size()) == kBom) out += kBom;
            out += first_header_form.rewritten;
        } else {
            out += lines[i].content;
        }
        // A header on the last line may have no line end; without one the entry would run on in
        // the same line.
        out += lines[i].eol.empty() ? eol : lines[i].eol;
        out += entry_text;
    }
    return out;
}

}  // namespace qv::hermes
