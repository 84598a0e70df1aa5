/*
 * Builds a list of candidate folders in order of preference and takes the first that exists;
 * shipped_tool then looks a name up inside it.
 */
#include "platform/tools_dir.h"

#include <system_error>
#include <vector>

#include "platform/folders.h"

namespace qv {

namespace fs = std::filesystem;

std::optional<fs::path> tools_dir() {
    std::vector<fs::path> candidates;
#ifdef QV_DEVELOPMENT_BUILD
    if (auto source = platform::env_text("QUORVINELDA_SOURCE_DIR")) {
        candidates.push_back(fs::path(*source) / "tools");
    }
#endif
    if (auto exe = platform::executable_dir()) {
        candidates.push_back(*exe / "tools");
    }
    for (const auto& dir : candidates) {
        std::error_code ec;
        // A relative candidate, say "./tools" from a variable set to ".", would depend on the
        // working folder, so it is skipped. With the error_code overload a failed check counts as
        // no folder instead of throwing.
        if (dir.is_absolute() && fs::is_directory(dir, ec)) return dir.lexically_normal();
    }
    return std::nullopt;
}

std::optional<fs::path> shipped_tool(std::string_view name) {
    auto dir = tools_dir();
    if (!dir) return std::nullopt;
    fs::path script = *dir / fs::path(std::string(name));
    std::error_code ec;
    if (!fs::is_regular_file(script, ec)) return std::nullopt;
    return script;
}

}  // namespace qv
