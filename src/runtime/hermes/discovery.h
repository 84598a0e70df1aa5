#pragma once
// Finding an existing runtime home among the usual places, and importing one the user chose.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace qv::hermes {

using json = nlohmann::json;

inline constexpr std::string_view kImportRefusedText =
    "That location is invalid or install is not finished";

// Candidates in order: $HERMES_HOME, the stored home, <local data>/hermes, <profile>/.hermes,
// <profile>/hermes; each trimmed (its bytes otherwise kept as they are: a back slash is a name
// character here) and listed once under its first source, with its readiness. Reply: {"candidates",
// "installed", "path", "suggested_path", "tos_version"}. Never fails.
json discover_hermes();

// What runs after an accepted import, off the caller's thread (the browser tool's set-up).
using AfterImport = std::function<void()>;

// Accepts the trimmed folder only when it is ready: stores it as the runtime home, starts
// `after_import` in the background and replies {"details", "ok": true, "path"}. Otherwise
// replies {"details", "error", "ok": false} and changes nothing.
json import_hermes_path(const std::string& path, const AfterImport& after_import);

}  // namespace qv::hermes
