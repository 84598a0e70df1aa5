/*
 * Wires the n8n script into the master's configuration in steps that build on each other: find the
 * interpreter, refresh the script copy, edit config.yaml under a lock, then probe the script.
 * Conditions such as a missing file come back as a record with "ok" false, while trouble with
 * config.yaml's content or its writing comes back as an error. The record's "changed" field links
 * wiring to restarting: the restart step acts on it and not on "ok".
 */
#include "runtime/hermes/n8n_mcp.h"

#include <sys/stat.h>

#include <system_error>

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "core/yaml_scalar.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/process.h"
#include "platform/tools_dir.h"
#include "runtime/credentials/credentials.h"
#include "runtime/hermes/readiness.h"

namespace qv::hermes {

namespace fs = std::filesystem;

namespace {

// Loads the file named by the first argument as a module and runs its top-level code.
constexpr const char* kProbeSnippet =
    "import importlib.util,sys; p=sys.argv[1]; "
    "spec=importlib.util.spec_from_file_location('n8n_mcp', p); "
    "m=importlib.util.module_from_spec(spec); spec.loader.exec_module(m)";

json refusal(std::string error) {
    return json{{"error", std::move(error)}, {"ok", false}};
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A path as a YAML single-quoted scalar, each single quote doubled.
Result<std::string> yaml_quoted_path(const fs::path& p) {
    const std::string& bytes = p.native();
    if (!is_valid_utf8(bytes)) return make_error("path is not UTF-8 text: " + path_text(p));
    if (auto why = yaml_value_refusal("path", bytes)) return make_error(*why + ": " + path_text(p));
    return yaml_single_quote(bytes);
}

// Writes config.yaml where it really lives (a link stays a link) with its permissions kept.
Status write_config(const fs::path& config, const std::string& text) {
    std::error_code ec;
    fs::path target = fs::canonical(config, ec);
    // When the real location cannot be resolved, the path is used as given.
    if (ec) target = config;
    struct stat st {};
    std::optional<fs::perms> mode;
    // The mask drops the file type bits and keeps the permission bits: 0100600 becomes 0600. If
    // the stat fails, mode stays empty.
    if (::stat(target.c_str(), &st) == 0) mode = static_cast<fs::perms>(st.st_mode & 07777);
    return write_file_atomic(target, text, mode);
}

}  // namespace

fs::path local_tools_dir() {
    return local_app_dir() / "tools";
}

Result<McpServerEntry> n8n_mcp_entry(const fs::path& python, const fs::path& script,
                                     const fs::path& home) {
    auto q_python = yaml_quoted_path(python);
    if (!q_python) return std::move(q_python).take_error();
    auto q_script = yaml_quoted_path(script);
    if (!q_script) return std::move(q_script).take_error();
    auto q_home = yaml_quoted_path(home);
    if (!q_home) return std::move(q_home).take_error();
    McpServerEntry entry;
    entry.name = kN8nMcpEntryName;
    // An entry under the plain key "n8n" is removed when this one is put in, so the two do not
    // stand side by side.
    entry.replaces = {"n8n"};
    entry.body = {"  command: " + *q_python,
                  "  args:",
                  "    - " + *q_script,
                  "  env:",
                  std::string("    N8N_API_URL: ") + kN8nApiUrl,
                  "    HERMES_HOME: " + *q_home};
    return entry;
}

json probe_n8n_mcp_script(const fs::path& python, const fs::path& script,
                          std::chrono::milliseconds limit) {
    platform::RunOptions options;
    options.capture_stderr = true;  // drained while it runs, so a chatty script cannot stall
    options.deadline = limit;
    // After "-c" and its code, Python puts the next argument in sys.argv[1], which is where the
    // snippet looks for the script path.
    auto run = platform::run_hidden_capture(python.native(), {"-c", kProbeSnippet, script.native()},
                                            options);
    json out{{"probe_ok", false}};
    if (!run.started) {
        out["probe_error"] = "n8n mcp probe spawn failed";
    } else if (run.timed_out) {
        out["probe_error"] = "n8n mcp probe timed out";
    } else if (run.exit_code == 0) {
        out = json{{"probe_ok", true}, {"probe_error", nullptr}};
    } else {
        out["probe_error"] = std::string(utf8_prefix(run.err, 500));
    }
    return out;
}

Result<json> wire_n8n_mcp(platform::CredentialStore& store, std::chrono::milliseconds probe_limit) {
    const fs::path home = hermes_home();
    const auto python = hermes_venv_python(home);
    if (!python) return refusal("hermes python missing");

    const fs::path tools = local_tools_dir();
    std::error_code ec;
    fs::create_directories(tools, ec);
    if (ec) return refusal("cannot create " + path_text(tools) + ": " + ec.message());
    const fs::path copy = tools / kN8nMcpScript;
    // Read ahead of the refresh, so that the copy's old content can be compared with what is there
    // afterwards.
    const auto before = read_file_bytes(copy);
    // Without a shipped script an existing copy is kept and used; the wiring is refused below only
    // when there is no copy either.
    if (auto source = shipped_tool(kN8nMcpScript)) {
        auto bytes = read_file_bytes(*source);
        if (!bytes) return refusal(bytes.error());
        if (!before || *before != *bytes) {
            if (auto written = write_file_atomic(copy, *bytes); !written) {
                return refusal(written.error());
            }
        }
    }
    if (!is_file(copy)) return refusal("n8n mcp script missing");
    const auto after = read_file_bytes(copy);
    // A copy that could be read only before or only after counts as changed, as on the first
    // wiring; the contents are compared only when both reads worked.
    const bool script_changed =
        before.ok() != after.ok() || (before.ok() && after.ok() && *before != *after);

    // Not written anywhere here: reading moves a plain key left in the credentials file into the
    // store, where the script looks for it.
    (void)credentials::read_n8n_api_key(store);

    const fs::path config = home / "config.yaml";
    if (!is_file(config)) return refusal("config.yaml missing");
    // Taken before the read and held until the function returns, so that no other holder of this
    // lock can edit the file between the read and the write. It also covers the probe, but not the
    // restart, which callers do after the return.
    FileEditLock edit_lock(config);
    auto text = read_file_bytes(config);
    if (!text) return std::move(text).take_error();
    if (!is_valid_utf8(*text)) return make_error(path_text(config) + " is not UTF-8 text");
    auto entry = n8n_mcp_entry(*python, copy, home);
    if (!entry) return refusal(entry.error());
    auto edited = put_mcp_server_entry(*text, *entry);
    if (!edited) return std::move(edited).take_error();
    // An entry already in place edits to the same text, so repeated wirings report no change. A
    // new script copy counts as a change even then, because a running master has to be restarted
    // to pick it up.
    const bool changed = script_changed || *edited != *text;
    if (changed) {
        if (auto written = write_config(config, *edited); !written) {
            return std::move(written).take_error();
        }
    }
    // The probe does not undo the wiring: the entry stays in config.yaml when the script fails to
    // load, and the record can say "changed" true with "ok" false.
    json record = probe_n8n_mcp_script(*python, copy, probe_limit);
    record["ok"] = record["probe_ok"];
    record["changed"] = changed;
    record["script"] = path_text(copy);
    record["python"] = path_text(*python);
    return record;
}

void restart_master_after_rewire(RuntimeState& state, platform::CredentialStore& store,
                                 const json& record, const MasterGatewayControl& control) {
    auto changed = record.find("changed");
    // Refusal records have no "changed" field, so they end here without touching the master.
    if (changed == record.end() || *changed != json(true) || !control.start) return;
    const fs::path home = hermes_home();
    // Stopping a master that cannot be started again would only leave the user without one.
    if (!readiness_ok(hermes_readiness(home.native()))) return;
    if (control.stop) control.stop(state);
    control.start(state, store, home);
}

Result<json> ensure_n8n_mcp(RuntimeState& state, platform::CredentialStore& store,
                            const MasterGatewayControl& control) {
    auto record = wire_n8n_mcp(store);
    // Only an error leaves here; a refusal goes on to the restart step, which does nothing with
    // it.
    if (!record) return record;
    restart_master_after_rewire(state, store, *record, control);
    return record;
}

}  // namespace qv::hermes
