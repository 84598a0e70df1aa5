#include "runtime/llm/yaml_lines.h"

#include <vector>

#include "core/text_util.h"

namespace qv::llm {

namespace {

// Lines as the runtime's files are cut: after each "\n", one "\r" before it belongs to the
// break, and an empty piece after the last "\n" is no line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The line without its leading Unicode white space: trim_unicode trims both ends, so a
// non-blank character put after the line keeps the end from being trimmed.
std::string_view trim_start(std::string_view line) {
    const std::string kept = trim_unicode(std::string(line) + "x");
    return line.substr(line.size() + 1 - kept.size());
}

std::string_view strip_all(std::string_view v, char quote) {
    while (!v.empty() && v.front() == quote) v.remove_prefix(1);
    while (!v.empty() && v.back() == quote) v.remove_suffix(1);
    return v;
}

}  // namespace

std::string read_yaml_value(std::string_view text, std::string_view key) {
    const std::string prefix = std::string(key) + ":";
    for (std::string_view line : split_lines(text)) {
        std::string_view rest = trim_start(line);
        if (rest.substr(0, prefix.size()) != prefix) continue;
        const std::string value = trim_unicode(rest.substr(prefix.size()));
        return std::string(strip_all(strip_all(value, '"'), '\''));
    }
    return {};
}

}  // namespace qv::llm
