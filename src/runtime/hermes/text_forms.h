#pragma once
// Small text helpers for the folder texts the runtime commands receive and report.

#include <string>
#include <string_view>

namespace qv::hermes {

// Replaces every back slash by a forward slash.
std::string forward_slashes(std::string text);

}  // namespace qv::hermes
