#pragma once
// Finding the n8n workflow server's launcher.

#include <filesystem>
#include <optional>

namespace qv::hermes {

// The first existing launcher file among, in order: the user's npm prefix under local data
// (<local data>/npm/bin/n8n), the system-wide npm prefix (/usr/local/bin/n8n), the npm prefix
// under roaming data (<roaming data>/npm/bin/n8n), then the first "n8n" on PATH. Looks at the
// disk on every call.
std::optional<std::filesystem::path> find_n8n_cmd();

}  // namespace qv::hermes
