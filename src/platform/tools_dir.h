#pragma once
// The folder of the scripts that ship beside the program (installers, helpers).

#include <filesystem>

namespace qv {

// $QUORVINELDA_SOURCE_DIR/tools when that variable is set (the build tool sets it for a run
// from the source tree) and the folder exists; else <executable dir>/tools when it exists; else
// the relative path "tools".
std::filesystem::path tools_dir();

}  // namespace qv
