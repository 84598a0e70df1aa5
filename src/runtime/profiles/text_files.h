#pragma once
// Reading the agents' text files (persona, memory, notes, configuration, skills) that commands
// return whole: at most 4 MiB of valid UTF-8. A larger file, a folder, a missing file or one that
// is not UTF-8 is unreadable.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::profiles {

inline constexpr std::size_t kMaxWholeTextBytes = std::size_t(4) << 20;

// Fails with the reason: the read error, "too large", or invalid UTF-8.
Result<std::string> read_whole_text(const std::filesystem::path& path);
// Checks bytes already read the same way; `shown` names the file in the error.
Result<std::string> whole_text_from(Result<std::string> bytes, const std::filesystem::path& shown);
// The text, or the empty text when it is unreadable.
std::string read_text_or_empty(const std::filesystem::path& path);

}  // namespace qv::profiles
