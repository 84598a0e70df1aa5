#pragma once
// Installing the Browser Use CLI in the background (uv, else pip in the runtime's venv), the
// log of the install runs, and the status file the interface's set-up leaves behind.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace qv::hermes {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline constexpr const char* kBrowserUseInstallFailed = "browser-use CLI install failed";

// Set while an installation runs in this process; at most one runs at a time.
std::atomic<bool>& browser_use_installing();

fs::path browser_use_status_path();  // <local data>/Quorvinelda/browser-use-status.json
fs::path browser_use_log_path();     // <local data>/Quorvinelda/browser-use-install.log

// Writes the status file; a failed write is dropped (nothing reads it back).
void write_browser_use_status(const json& status);

// The first existing uv: the runtime's venv, <profile>/.local/bin, <profile>/.cargo/bin,
// <local data>/uv/bin, the default home's venv, then PATH.
std::optional<fs::path> find_uv(const fs::path& home);

// The argument lists of the uv attempts, in order (the runtime's interpreter first when there
// is one).
std::vector<std::vector<std::string>> uv_install_attempts(const std::optional<fs::path>& python);

// Runs one install command with its standard output and error appended to the log and
// <profile>/.local/bin first on its PATH. Its exit code, or an error when it could not start or
// ran past the limit (then it is stopped with everything it started).
Result<int> run_logged_install(const fs::path& program, const std::vector<std::string>& args,
                               const fs::path& log,
                               std::chrono::seconds limit = std::chrono::seconds(720));

// The installed CLI's path, installing it first when it is missing; else the failure text.
Result<fs::path> install_browser_use_cli(const fs::path& home);

// The whole background installation: install, write the shim, record the outcome, clear the
// flag.
void browser_use_install_worker(const fs::path& home);

}  // namespace qv::hermes
