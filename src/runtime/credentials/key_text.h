#pragma once
// Text rules shared by the key vocabulary, the .env files and the credential store: white space
// is Unicode White_Space, and upper-casing touches only the ASCII letters (ascii_upper).

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text_util.h"

namespace qv::credentials {

// Every leading and trailing '"' removed.
std::string_view strip_quotes(std::string_view s);

// Number of Unicode characters of valid UTF-8 text, and its last `n` characters.
std::size_t char_count(std::string_view utf8);
std::string_view last_chars(std::string_view utf8, std::size_t n);

}  // namespace qv::credentials
