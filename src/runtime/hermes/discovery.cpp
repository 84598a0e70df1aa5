#include "runtime/hermes/discovery.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/first_run.h"
#include "documents/runtime_home.h"
#include "platform/folders.h"
#include "runtime/hermes/background_tasks.h"
#include "runtime/hermes/readiness.h"

namespace qv::hermes {

namespace fs = std::filesystem;

namespace {

struct RawCandidate {
    std::string path;
    const char* reason;
};

std::vector<RawCandidate> raw_candidates() {
    std::vector<RawCandidate> out;
    if (auto env = platform::env_text("HERMES_HOME"); env && !trim_unicode(*env).empty()) {
        out.push_back({*env, "HERMES_HOME"});
    }
    if (auto stored = configured_hermes_path()) out.push_back({stored->native(), "settings"});
    const fs::path local = platform::local_data_dir().value_or(fs::path("."));
    out.push_back({(local / "hermes").native(), "%LOCALAPPDATA%/hermes"});
    const fs::path profile = platform::user_profile_dir().value_or(fs::path("."));
    out.push_back({(profile / ".hermes").native(), "%USERPROFILE%/.hermes"});
    out.push_back({(profile / "hermes").native(), "%USERPROFILE%/hermes"});
    return out;
}

}  // namespace

json discover_hermes() {
    // Paths are tested as the bytes they are: a back slash is an ordinary name character here,
    // and a name that is not UTF-8 still names its folder. Only the reply's texts are made
    // readable.
    std::set<std::string> seen;
    std::string installed, suggested;
    json candidates = json::array();
    for (const auto& raw : raw_candidates()) {
        std::string path = trim_unicode(raw.path);
        if (path.empty() || !seen.insert(path).second) continue;
        json readiness = hermes_readiness(path);
        const bool ready = readiness_ok(readiness);
        std::error_code ec;
        const bool exists = fs::is_directory(fs::path(path), ec);
        const std::string text = path_text(path);
        if (ready && installed.empty()) installed = text;
        if (exists && suggested.empty()) suggested = text;
        candidates.push_back(
            {{"path", text}, {"ok", ready}, {"reason", raw.reason}, {"details", readiness}});
    }
    return json{{"installed", !installed.empty()},
                {"path", installed.empty() ? suggested : installed},
                {"suggested_path", suggested},
                {"candidates", candidates},
                {"tos_version", kTosVersion}};
}

json import_hermes_path(const std::string& path, const AfterImport& after_import) {
    const std::string home = trim_unicode(path);
    json readiness = hermes_readiness(home);
    if (!readiness_ok(readiness)) {
        return json{{"ok", false}, {"error", kImportRefusedText}, {"details", readiness}};
    }
    // A home that could not be stored is not reported as imported: the next start would not
    // find it.
    if (auto saved = save_hermes_path(home); !saved) {
        return json{{"ok", false}, {"error", saved.error()}, {"details", readiness}};
    }
    // Without a thread of its own the set-up runs here: it is one bounded pass, and its own
    // installation reports through its status file either way.
    if (after_import && !run_in_background(after_import)) after_import();
    return json{{"ok", true}, {"path", home}, {"details", readiness}};
}

}  // namespace qv::hermes
