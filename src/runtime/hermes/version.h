#pragma once
// The installed runtime's version: read from its package files, else asked of its interpreter.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::hermes {

using json = nlohmann::json;

// The value of the first line of a package's __init__.py that assigns __version__
// ("__version__ = '1.4.2'"): trimmed, leading '=' removed, quotes taken off both ends; accepted
// when it is 1 to 31 bytes without white space. None otherwise.
std::optional<std::string> parse_version_source(std::string_view text);

// The interpreter's answer to the version snippet: trimmed, every leading "Hermes " removed.
std::optional<std::string> parse_version_output(std::string_view output);

// The files read, in order: the source tree's package, then the one installed in the virtual
// environment (every venv/lib/python3.* folder, in name order).
std::vector<std::filesystem::path> version_sources(const std::filesystem::path& home);

// The version of the runtime in the home, or none. The interpreter is asked only when no file
// holds one, and is stopped after `limit`.
std::optional<std::string> hermes_version(
    const std::filesystem::path& home, std::chrono::milliseconds limit = std::chrono::seconds(4));

// {hold, ok, path, version}: the runtime home's version (null when none was found) and whether
// an update holds the gateways. Never fails.
json hermes_agent_version(const std::atomic<bool>& update_hold);

}  // namespace qv::hermes
