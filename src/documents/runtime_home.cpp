/*
 * Finds the agent runtime's folder from the settings, else from the platform's local data folder,
 * and looks inside it for the interpreter. The settings are read again on each call, so a changed
 * path takes effect at once.
 */
#include "documents/runtime_home.h"

#include <system_error>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "platform/folders.h"

namespace qv {

namespace {

const json& member_object(const json& doc, const char* key) {
    // Static because a reference is returned; otherwise the result points into `doc`, which must
    // outlive it.
    static const json kEmpty = json::object();
    if (!doc.is_object()) return kEmpty;
    auto it = doc.find(key);
    return (it != doc.end() && it->is_object()) ? *it : kEmpty;
}

std::optional<std::string> non_empty_text(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    auto s = it->get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

std::optional<fs::path> configured_hermes_path() {
    json settings = read_json_value(settings_path());
    const json& paths = member_object(settings, "paths");
    const json& agent = member_object(settings, "agent");
    // The key outranks the section: "hermes_root" under "agent" wins over "hermes_path" under
    // "paths". Empty texts are passed over.
    for (const char* key : {"hermes_root", "hermes_path"}) {
        if (auto v = non_empty_text(paths, key)) return fs::path(*v);
        if (auto v = non_empty_text(agent, key)) return fs::path(*v);
    }
    return std::nullopt;
}

fs::path hermes_home() {
    if (auto configured = configured_hermes_path()) return *configured;
    if (auto local = platform::local_data_dir()) return *local / "hermes";
    return fs::path(".") / "hermes";
}

std::optional<fs::path> hermes_venv_python(const fs::path& home) {
    for (const char* candidate :
         {"hermes-agent/venv/bin/python3", "hermes-agent/venv/bin/python"}) {
        fs::path p = home / candidate;
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

bool holds_runtime(const fs::path& folder) {
    auto is_home = [](const fs::path& dir) {
        std::error_code ec;
        // The empty test matters for a relative "profiles/a", whose grandparent is empty: the
        // check would otherwise look in the working directory.
        return !dir.empty() && fs::is_directory(dir / "hermes-agent", ec);
    };
    if (is_home(folder)) return true;
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();  // a trailing "/"
    // For "/h/profiles/a/" the parent is "/h/profiles", so "/h" is checked as the runtime home.
    const fs::path parent = normal.parent_path();
    return parent.filename() == "profiles" && is_home(parent.parent_path());
}

std::string settings_agent_name() {
    json settings = read_json_value(settings_path());
    const json& agent = member_object(settings, "agent");
    auto it = agent.find("name");
    // An empty name is returned as it stands; the default covers only a missing or non-text one.
    if (it != agent.end() && it->is_string()) return it->get<std::string>();
    return "Master";
}

}  // namespace qv
