#pragma once
// The mark of an installation folder that the updater may replace. The install step (and the
// updater, for each payload it unpacks) writes `.quorvinelda-install` into the program's folder:
// one relative path a line of everything it put there ("/" at the end for a folder; lines that
// begin with "#" are comments). A folder counts as the program's own only while it holds that
// file and nothing the file does not list, so a program copied into a shared folder (a `bin`
// folder of other programs) never has that folder replaced.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace qv::cloud {

inline constexpr std::string_view kInstallMarker = ".quorvinelda-install";

// True when `folder` holds the marker (a regular file, not a link), the marker lists
// `program` (a name directly in the folder) and every file, link and folder below `folder` is
// either listed or a folder that holds something listed. A marker line that is not a plain
// relative path (empty components, "." or "..", control characters) makes the folder not ours.
bool holds_only_its_install(const std::filesystem::path& folder, std::string_view program);

// Writes the marker into `folder`, listing everything below it (folders with "/" at the end),
// in a stable order; a marker already there is replaced and not listed.
Status write_install_marker(const std::filesystem::path& folder);

}  // namespace qv::cloud
