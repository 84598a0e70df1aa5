#pragma once
// Small text helpers shared by every subsystem.

#include <string>
#include <string_view>

#include "core/result.h"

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
std::string ascii_upper(std::string_view s);

// True when the text holds a control character (below U+0020, or DEL) other than those allowed.
bool has_control_chars(std::string_view s, std::string_view allowed = {});

// The value as one single-quoted POSIX shell word ('\'' for each quote inside); refused when it
// holds a control character, which no script line should carry.
Result<std::string> shell_quote(std::string_view value);

}  // namespace qv

namespace qv {

// Trims Unicode White_Space (ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) from both ends of UTF-8 text.
std::string trim_unicode(std::string_view s);
std::string_view trim_unicode_view(std::string_view s);
// Only the leading Unicode White_Space.
std::string_view trim_unicode_start_view(std::string_view s);

// The Unicode scalar values of UTF-8 text; invalid bytes count as U+FFFD.
std::u32string utf8_to_u32(std::string_view s);
// Appends one scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);
// The number of scalar values (an invalid byte counts as one), and the first max_chars of them.
std::size_t utf8_length(std::string_view s);
std::string_view utf8_prefix(std::string_view s, std::size_t max_chars);
// Unicode White_Space, the set the trims above remove.
bool is_unicode_space(char32_t c);
// The text with every Unicode White_Space character taken out.
std::string remove_unicode_spaces(std::string_view s);

// True when both texts have the same length and are equal with A-Z taken as a-z.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace qv
