#pragma once
// Text rules of the per-user documents' validated fields: trimming of Unicode white space and
// the lower-casing applied to identifiers before they are checked.

#include <string>
#include <string_view>

namespace qv {

// Removes leading and trailing Unicode white space (the White_Space property: ASCII spaces and
// controls 9-13, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode_space(std::string_view text);

// Lower-cases ASCII letters, and the one non-ASCII character whose lower case is ASCII (KELVIN
// SIGN, U+212A, becomes "k"), as full Unicode lower-casing would; other non-ASCII text is left as
// it is. Callers that go on to accept only ASCII then decide exactly as with full lower-casing.
std::string lower_for_ascii_check(std::string_view text);

}  // namespace qv
