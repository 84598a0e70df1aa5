#pragma once
// Paths that outside input names below a folder (a skill id below a skill folder), taken only
// when no part of them below that folder is a symbolic link: a link could lead out of the folder,
// or make a walk or a removal reach what the folder does not hold. The kernel resolves the whole
// path relative to a descriptor of the folder and refuses every link and every step out of it
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS); a file is read from the descriptor that
// was checked, never looked up by name a second time. The folder itself may be reached through
// links.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace qv::platform {

// True when root/relative is a regular file, or a folder, reached without links.
bool is_linkless_file(const std::filesystem::path& root, std::string_view relative);
bool is_linkless_folder(const std::filesystem::path& root, std::string_view relative);

// The bytes of the regular file root/relative reached without links; fails with the reason
// (missing, a link on the way, not a regular file, larger than max_bytes, a read error).
Result<std::string> read_linkless_file(const std::filesystem::path& root, std::string_view relative,
                                       std::size_t max_bytes);

}  // namespace qv::platform
