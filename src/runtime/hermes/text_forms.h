#pragma once
// Small text helpers for the folder texts the runtime commands receive and report.

#include <string>
#include <string_view>

namespace qv::hermes {

// Removes Unicode white space (ASCII blanks and the Unicode space separators) from both ends.
std::string trim_unicode_space(std::string_view text);

// Replaces every back slash by a forward slash.
std::string forward_slashes(std::string text);

}  // namespace qv::hermes
