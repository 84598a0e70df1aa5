#pragma once
// Text rules of the per-user documents' validated fields: the lower-casing applied to identifiers
// before they are checked (trimming is trim_unicode_view in lib/text_util.h).

#include <string>
#include <string_view>

namespace qv {

// Lower-cases ASCII letters, and the one non-ASCII character whose lower case is ASCII (KELVIN
// SIGN, U+212A, becomes "k"), as full Unicode lower-casing would; other non-ASCII text is left as
// it is. Callers that go on to accept only ASCII then decide exactly as with full lower-casing.
std::string lower_for_ascii_check(std::string_view text);

}  // namespace qv
