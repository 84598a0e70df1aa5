#pragma once
// The folder of the scripts that ship with the program (installers, helpers).

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv {

// <executable dir>/tools, the executable's own folder found through its links (a build tree, or
// the installation <prefix>/lib/quorvinelda). In builds made for development,
// $QUORVINELDA_SOURCE_DIR/tools comes first when that variable is set. Never the working folder:
// a script planted there must not run. None when no folder exists.
std::optional<std::filesystem::path> tools_dir();

// The shipped script `name` in that folder, when it is a regular file there.
std::optional<std::filesystem::path> shipped_tool(std::string_view name);

}  // namespace qv
