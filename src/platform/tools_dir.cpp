#include "platform/tools_dir.h"

#include <system_error>

#include "platform/folders.h"

namespace qv {

namespace fs = std::filesystem;

fs::path tools_dir() {
    std::error_code ec;
    if (auto source = platform::env_text("QUORVINELDA_SOURCE_DIR")) {
        fs::path dir = fs::path(*source) / "tools";
        if (fs::is_directory(dir, ec)) return dir;
    }
    if (auto exe = platform::executable_dir()) {
        fs::path dir = *exe / "tools";
        if (fs::is_directory(dir, ec)) return dir;
    }
    return fs::path("tools");
}

}  // namespace qv
