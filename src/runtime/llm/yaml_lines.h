#pragma once
// The runtime's config.yaml is never parsed as YAML: single values are read out of it line by
// line, so that every line the program does not own stays exactly as the user or the runtime
// wrote it.

#include <string>
#include <string_view>

namespace qv::llm {

// The value of the first line anywhere in the text (no section awareness) whose left-trimmed
// text starts with "<key>:": the rest trimmed, then stripped of every leading and trailing '"',
// then of every leading and trailing '\''. Empty when no line matches or its value is empty; the
// search stops at the first matching line either way.
std::string read_yaml_value(std::string_view text, std::string_view key);

}  // namespace qv::llm
