// The runtime's config.yaml, read and edited line by line:
//  - reading a value takes any bytes and any key; a value found is a piece of one line, or the
//    text of a single-quoted piece;
//  - setting a model value or a section key changes one line or adds its own lines, and keeps
//    the content of every other line exactly (the section editor turns tabs into two spaces and
//    CRLF into LF first, as it says; an empty last line may lose its own break, as they say);
//    a model value set reads back as set (for any key but "model", the block's own name), and so
//    does any value the program may write, quoted as it writes it;
//  - telling whether the model section can take lines takes any bytes.
// Values are the callers' to check (the editors write them as given): single-line values only.
//
// Input: the file's bytes, NUL, a key, NUL, a value.

#include <vector>

#include "core/text_util.h"
#include "core/yaml_scalar.h"
#include "fuzz/fuzz_support.h"
#include "runtime/llm/yaml_lines.h"

namespace {

using namespace qv;

using Lines = std::vector<std::string_view>;

// Lines as the editors cut them: after each "\n", one "\r" before it belonging to the break.
// Views into the text, which the caller keeps.
Lines lines_of(std::string_view text) {
    Lines lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string without_tabs_and_crlf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\t') {
            out += "  ";
        } else if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

// `after` is `before` with one line replaced by or one line inserted as the key's line, or with
// `appended` added at the end (after an empty line unless the last line is one, when
// `separated`).
bool one_line_owned(const Lines& before, const Lines& after, const std::string& key_line_end,
                    const Lines& appended, bool separated) {
    auto is_key_line = [&](std::string_view line) { return line.ends_with(key_line_end); };
    if (after.size() == before.size()) {
        std::size_t changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] != before[i] && (++changed > 1 || !is_key_line(after[i]))) return false;
        }
        return true;
    }
    if (after.size() == before.size() + 1) {
        // A line inserted at `skip` leaves `before` as the lines ahead of it and those after it:
        // `skip` lies within the common head and leaves the rest within the common tail.
        std::size_t head = 0;
        while (head < before.size() && after[head] == before[head]) ++head;
        std::size_t tail = 0;
        while (tail < before.size() &&
               after[after.size() - 1 - tail] == before[before.size() - 1 - tail]) {
            ++tail;
        }
        for (std::size_t skip = before.size() - tail; skip <= head; ++skip) {
            if (is_key_line(after[skip])) return true;
        }
    }
    Lines expected = before;
    if (separated && !before.empty() && !before.back().empty()) expected.emplace_back();
    expected.insert(expected.end(), appended.begin(), appended.end());
    return after == expected;
}

// The same, where an empty last line of `before` that stays last may also have gone: the
// editors write no break of its own for it (their documented rule), so it reads back as none.
bool owns_one_line(Lines before, const Lines& after, const std::string& key_line_end,
                   const Lines& appended, bool separated) {
    if (one_line_owned(before, after, key_line_end, appended, separated)) return true;
    if (before.empty() || !before.back().empty()) return false;
    before.pop_back();
    return one_line_owned(before, after, key_line_end, appended, separated);
}

bool plain_key(std::string_view key) {
    if (key.empty() || key.size() > 40) return false;
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_')) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::split_input(fuzz::as_text(data, size), 3);
    const std::string_view text = parts[0];
    for (std::string_view key : {parts[1], std::string_view("default"),
                                 std::string_view("provider"), std::string_view("base_url")}) {
        const std::string value = llm::read_yaml_value(text, key);
        fuzz::require(value.find('\n') == std::string::npos, "a value spans lines");
        fuzz::require(value.empty() || text.find(value) != std::string_view::npos ||
                          text.find(yaml_single_quote(value)) != std::string_view::npos,
                      "a value is not a piece of the text");
        (void)llm::read_yaml_section_value(text, "model", key);
    }
    (void)llm::model_section_is_block(text);

    const std::string key = plain_key(parts[1]) ? std::string(parts[1]) : "default";
    const std::string_view value = parts[2];
    if (value.find_first_of("\r\n") != std::string_view::npos) return 0;
    const std::string end = key + ": " + std::string(value);

    const std::string set = llm::set_model_yaml_value(text, key, value);
    const std::string indented = "  " + end;
    fuzz::require(owns_one_line(lines_of(text), lines_of(set), end, {"model:", indented}, false),
                  "setting a model value changed a line it does not own");
    // The block's own name is no key of it (the program sets none such): a "model:" header that
    // the editor adds reads back first.
    if (key != "model" && !has_control_chars(value) && value == trim_unicode(value) &&
        value.find_first_of("\"'") == std::string_view::npos) {
        fuzz::require(llm::read_yaml_value(set, key) == value,
                      "a model value set reads back changed");
    }

    if (key != "model" && !yaml_value_refusal("value", value)) {
        const std::string quoted = llm::set_model_yaml_value(text, key, yaml_scalar(value));
        fuzz::require(llm::read_yaml_value(quoted, key) == value,
                      "a value written quoted reads back changed");
    }

    const std::string upserted = llm::upsert_yaml_section_key(text, "terminal", key, value);
    const std::string plain = without_tabs_and_crlf(text);
    fuzz::require(
        owns_one_line(lines_of(plain), lines_of(upserted), end, {"terminal:", indented}, true),
        "setting a section key changed a line it does not own");
    return 0;
}
