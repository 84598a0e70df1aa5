#pragma once
// Full Unicode case mapping of UTF-8 text (special casing included, so "ß" upper-cases to "SS"
// and "İ" lower-cases to "i̇"). Invalid bytes are replaced with U+FFFD first.

#include <string>
#include <string_view>

namespace qv {

std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

}  // namespace qv
