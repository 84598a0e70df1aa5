#pragma once
// Pack ids (themes, characters, appearance packs) become folder names, so they are normalised
// and checked before any path is built from them.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The trimmed, lower-cased id when it is 1 to 64 characters of a-z, 0-9 and "_"; else none.
std::optional<std::string> normalize_pack_id(std::string_view text);

}  // namespace qv
