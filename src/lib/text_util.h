#pragma once
// Small text helpers shared by every subsystem.

#include <string>
#include <string_view>

namespace qv {

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Removes every leading byte-order mark (U+FEFF, as UTF-8); a mark further in stays.
std::string strip_bom(std::string text);

// Whole seconds since 1970 by the system clock, in decimal; "0" before 1970.
std::string unix_time_text();

std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
std::string ascii_lower(std::string_view s);

// True when the text holds a control character (below U+0020, or DEL) other than those allowed.
bool has_control_chars(std::string_view s, std::string_view allowed = {});

}  // namespace qv
