/*
 * Probes fixed npm locations and then PATH for a launcher, returning the first hit and nothing
 * when there is none.
 */
#include "runtime/hermes/n8n_launcher.h"

#include <system_error>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"

namespace qv::hermes {

namespace fs = std::filesystem;

std::optional<fs::path> find_n8n_cmd() {
    std::vector<fs::path> candidates;
    if (auto local = platform::local_data_dir()) candidates.push_back(*local / "npm/bin/n8n");
    candidates.emplace_back("/usr/local/bin/n8n");
    if (auto roaming = platform::roaming_data_dir()) {
        candidates.push_back(*roaming / "npm/bin/n8n");
    }
    for (const auto& c : candidates) {
        // With an error code the check does not throw: a candidate that cannot be examined counts
        // as absent and the search goes on.
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c;
    }
    auto on_path = platform::find_on_path("n8n");
    if (!on_path.empty()) return on_path.front();
    return std::nullopt;
}

}  // namespace qv::hermes
