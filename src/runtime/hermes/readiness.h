#pragma once
// Whether a folder is a usable home of the agent runtime, and storing the chosen home.

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::hermes {

using json = nlohmann::json;

inline constexpr std::string_view kHomeMissingText = "目錄不存在";
inline constexpr std::string_view kNoVenvText = "Hermes venv python is not ready";
inline constexpr std::string_view kNotImportableText =
    "Hermes Python packages are not installed yet";

// Starting the runtime's interpreter to import its package takes up to a few seconds, and
// readiness is asked several times per poll, so the last probe is remembered for just under 45 s.
// One slot for the whole process: only the latest interpreter's result is kept.
class ProbeCache {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr long kMaxAgeSeconds = 44;

    // The remembered result for this interpreter when its probe ended at most 44 whole seconds
    // before `now`.
    std::optional<bool> lookup(const std::string& interpreter, Clock::time_point now) const;
    void store(std::string interpreter, Clock::time_point finished_at, bool result);
    void clear();

  private:
    struct Entry {
        std::string interpreter;
        Clock::time_point finished_at;
        bool result = false;
    };
    mutable std::mutex mu_;
    std::optional<Entry> slot_;
};

ProbeCache& hermes_probe_cache();

// The readiness record of a folder. Missing folder: {"error": "目錄不存在", "ok": false, "path"}.
// Otherwise the eight members "error", "has_agent_dir", "has_cli", "has_config", "has_venv",
// "ok", "path", "python"; "ok" is true only when the runtime's package imports (or the import
// probe ran out of time with the runtime's files in place). Never fails.
json hermes_readiness(std::string_view home);

// True when a readiness record says the runtime may be started there ("ok" is the JSON true).
bool readiness_ok(const json& readiness);

// Stores the home in the settings document as "agent"."hermes_path" and "paths"."hermes_root",
// keeping every other member. A settings document that exists but cannot be read or parsed is
// left alone and the error returned, so a broken read never wipes the user's settings.
Status save_hermes_path(const std::string& path);

}  // namespace qv::hermes
