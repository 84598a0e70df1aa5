#pragma once
// Creating a file under a name that nothing has yet, whole or not at all.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace qv {

// Writes the content to a temporary file beside `path` and links it into place: true when this
// call created the file, false when the name was taken (a link, dangling or not, included; it is
// never written through). Of several creators of one name exactly one succeeds.
Result<bool> create_file_exclusive(const std::filesystem::path& path, std::string_view content);

}  // namespace qv
