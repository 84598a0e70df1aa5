#pragma once
// The random identity of this installation, kept in "install_id.json" of the data folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv {

// A UUID in one of the accepted spellings: 32 hex digits; 8-4-4-4-12 with hyphens; that form in
// braces; that form behind "urn:uuid:". Hex digits of either case, any version.
bool is_uuid_text(std::string_view text);

// A new random version 4 UUID, lower-case and hyphenated, from the system's random source.
Result<std::string> random_uuid_v4();

std::filesystem::path install_id_path();

// The stored identity when it is a UUID (returned as stored); otherwise a new one, written first.
Result<std::string> ensure_install_id();
// Trims and lower-cases the text; when it is a UUID, stores it (in its own spelling) and returns
// it; otherwise "invalid install_id" and nothing is written.
Result<std::string> replace_install_id(std::string_view text);

}  // namespace qv
