#include "runtime/hermes/installer.h"

#include <system_error>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "platform/process.h"
#include "platform/tools_dir.h"
#include "runtime/hermes/discovery.h"

namespace qv::hermes {

namespace fs = std::filesystem;

fs::path hermes_install_status_path() {
    return local_app_dir() / "hermes-install-status.json";
}

namespace {

// The user is meant to see the installer: in a terminal window when the desktop has one,
// otherwise detached with its output kept in a log beside the status file.
Result<platform::ProcessHandle> start_visible_script(const fs::path& script) {
    if (!platform::find_on_path("x-terminal-emulator").empty()) {
        return platform::spawn_detached("x-terminal-emulator", {"-e", "/bin/sh", script.native()});
    }
    platform::SpawnOptions options;
    options.output_file = local_app_dir() / "hermes-install.log";
    return platform::spawn_detached("/bin/sh", {script.native()}, options);
}

// The "pid" member when it is a non-negative integer (its low 32 bits), else 0.
std::uint32_t status_pid(const json& status) {
    auto it = status.find("pid");
    if (it == status.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint32_t>(v);
}

}  // namespace

Result<json> launch_hermes_installer() {
    const auto found = shipped_tool(kInstallerScript);
    if (!found) return make_error(std::string("missing ") + kInstallerScript);
    const fs::path& script = *found;
    // The status file and the log live in the program's local folder: one that cannot be made
    // is named, rather than leaving the script to fail on its own without a word.
    std::error_code ec;
    fs::create_directories(local_app_dir(), ec);
    if (ec) {
        return json{{"ok", false},
                    {"error", "cannot create " + path_text(local_app_dir()) + ": " + ec.message()}};
    }
    const fs::path status_path = hermes_install_status_path();
    (void)write_json_pretty(status_path, json{{"running", true},
                                              {"ok", nullptr},
                                              {"stage", "starting"},
                                              {"title", "Starting Hermes installer"},
                                              {"error", nullptr},
                                              {"installed", false}});
    auto started = start_visible_script(script);
    if (!started) {
        (void)write_json_pretty(status_path, json{{"running", false},
                                                  {"ok", false},
                                                  {"stage", "starting"},
                                                  {"error", started.error()},
                                                  {"installed", false}});
        return json{{"ok", false}, {"error", started.error()}};
    }
    return json{{"ok", true}, {"pid", started->pid}, {"status_path", path_text(status_path)}};
}

json correct_closed_installer(json status) {
    status["running"] = false;
    if (status.value("ok", json(nullptr)) == json(true)) return status;
    status["ok"] = false;
    auto it = status.find("error");
    if (it != status.end() && it->is_string() && !it->get<std::string>().empty()) return status;
    status["error"] = kInstallerClosedText;
    return status;
}

json hermes_install_status() {
    json status = read_json_value(hermes_install_status_path());
    if (!status.is_object()) status = json::object();
    const std::uint32_t pid = status_pid(status);
    const bool running = status.value("running", json(nullptr)) == json(true);
    bool pid_alive = false;
    if (pid != 0) {
        pid_alive = platform::is_process_alive(pid);
        if (running && !pid_alive) status = correct_closed_installer(std::move(status));
    }
    status["discover"] = discover_hermes();
    status["pid_alive"] = pid_alive;
    return status;
}

}  // namespace qv::hermes
