/*
 * Builds the launcher scripts as text, holds the Python start script, and starts a launcher with
 * the keys its gateway needs. The render functions only return text, which the caller writes to
 * disk before launch_gateway_cmd runs it with /bin/sh. The launch first migrates the folder's .env
 * secrets, then collects keys from the store and the .env names, and last adds the child marks. A
 * variable set here tells the start script that the keys were already handed over, so the two ways
 * of loading them do not both run.
 */
#include "runtime/gateways/launchers.h"

#include "core/text_util.h"
#include "documents/app_data.h"
#include "platform/child_marks.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/master_gateway.h"
#include "runtime/gateways/profile_gateway.h"

namespace qv::gateways {

namespace {

// The lines every launcher shares after its "cd": the runtime's environment. `home` and `venv`
// are already quoted.
std::string environment_lines(const std::string& hermes_home, const std::string& bin,
                              const std::string& venv) {
    // The quoted bin path stands directly against a double-quoted part, so the shell joins both
    // into one word and expands $HOME and $PATH when the script runs, not when it is rendered. The
    // arguments must come from quote_all, since they are inserted here as they are.
    return "HERMES_HOME=" + hermes_home + "; export HERMES_HOME\n" + "PATH=" + bin +
           ":\"$HOME/.local/bin:$PATH\"; export PATH\n"
           "PYTHONIOENCODING=utf-8; export PYTHONIOENCODING\n"
           "HERMES_GATEWAY_DETACHED=1; export HERMES_GATEWAY_DETACHED\n"
           "HERMES_ACCEPT_HOOKS=1; export HERMES_ACCEPT_HOOKS\n"
           "API_SERVER_ENABLED=true; export API_SERVER_ENABLED\n"
           "VIRTUAL_ENV=" +
           venv + "; export VIRTUAL_ENV\n";
}

// The path is cleaned to valid UTF-8 because a file name may hold other bytes and this text is
// shown as a message.
std::string path_refusal(const fs::path& path) {
    return "gateway not started: the path " + sanitize_utf8(path.string()) +
           " contains a control character";
}

// Each path quoted, or the first refusal.
struct Quoted {
    std::string folder, home_bin, venv, python, script;
};

// A profile passes its own folder but still takes bin and venv from the runtime home, which all
// agents share. A null script leaves q.script empty, which suits the profile launcher because it
// runs a module instead. The first path that cannot be quoted ends the work, so a caller never
// sees a half-filled result.
Result<Quoted> quote_all(const fs::path& folder, const fs::path& home, const fs::path& python,
                         const fs::path* script) {
    Quoted q;
    std::pair<std::string*, fs::path> items[] = {{&q.folder, folder},
                                                 {&q.home_bin, home / "bin"},
                                                 {&q.venv, home / "hermes-agent" / "venv"},
                                                 {&q.python, python}};
    for (auto& [out, path] : items) {
        auto quoted = sh_quote(path.string());
        if (!quoted) return make_error(path_refusal(path));
        *out = std::move(quoted).value();
    }
    if (script != nullptr) {
        auto quoted = sh_quote(script->string());
        if (!quoted) return make_error(path_refusal(*script));
        q.script = std::move(quoted).value();
    }
    return q;
}

// A credential reference is only a pointer to a secret, so handing it to a gateway as the key
// itself would be useless. Trimming serves the test alone; the caller's value is unchanged.
bool usable_value(std::string_view value) {
    std::string_view v = trim_unicode_view(value);
    return !v.empty() && !credentials::is_wincred_reference(v);
}

// A stored or .env key that may be put into a gateway's environment.
bool passable_key(std::string_view key) {
    // The name must equal its normalised form, so a key that normalising would alter is left out
    // rather than passed on under another name.
    auto normalized = credentials::normalize_env_key(key);
    return normalized && *normalized == key && !credentials::is_internal_env_key(key) &&
           !credentials::is_reserved_env_key(key);
}

}  // namespace

// The shell expands nothing inside single quotes, so only the quote character needs care: it
// closes the word, adds an escaped quote and opens the word again. For example, it's becomes
// 'it'\''s'. Empty text gives '', which is still one argument.
Result<std::string> sh_quote(std::string_view text) {
    if (has_control_chars(text)) return make_error("a control character cannot go into a script");
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string profile_launcher_name(std::string_view slug) {
    return "Hermes_Gateway_" + std::string(slug) + ".sh";
}

Result<std::string> render_master_launcher(std::string_view title, const fs::path& home,
                                           const fs::path& python, const fs::path& script) {
    auto q = quote_all(home, home, python, &script);
    if (!q) return std::move(q).take_error();
    // Without the exit after a failed cd, the gateway would run in whatever folder the shell
    // started in. The last line makes the launcher end with 0 whatever status the Python process
    // returned.
    return "#!/bin/sh\n# " + std::string(title) + "\ncd " + q->folder + " || exit 1\n" +
           environment_lines(q->folder, q->home_bin, q->venv) + q->python + " " + q->script +
           " --accept-hooks\nexit 0\n";
}

Result<std::string> render_profile_launcher(std::string_view slug, const fs::path& profile,
                                            const fs::path& home, const fs::path& python) {
    // The slug goes unquoted into a comment line of the script, where a line break would end the
    // comment and turn the rest into a command.
    if (has_control_chars(slug)) {
        return make_error("gateway not started: the profile name contains a control character");
    }
    auto q = quote_all(profile, home, python, nullptr);
    if (!q) return std::move(q).take_error();
    return "#!/bin/sh\n# Hermes Agent Gateway \xE2\x80\x94 profile " + std::string(slug) +
           " (Quorvinelda app lifecycle)\ncd " + q->folder + " || exit 1\n" +
           environment_lines(q->folder, q->home_bin, q->venv) + q->python +
           " -m hermes_cli.main gateway run --accept-hooks\nexit 0\n";
}

const std::string& start_script_text() {
    // The PY delimiter lets the Python source hold quotes and parentheses unescaped, so the text
    // must not itself contain a closing parenthesis followed by PY and a double quote. The string
    // is built once, and callers share the reference.
    static const std::string text = R"PY(#!/usr/bin/env python3
"""Start script of the master gateway (written by Quorvinelda).

Started by Quorvinelda, the stored keys are already in the environment. Started outside it (at
log-in), it loads them from the Secret Service: every item of the application "Quorvinelda" whose
target is "Quorvinelda/env/<KEY>" becomes the variable KEY. Then it leaves its process id in
"gateway.hydrated.pid" in HERMES_HOME and becomes the gateway in the same process.
"""
import os
import re
import subprocess
import sys

PREFIX = "Quorvinelda/env/"
KEY_NAME = re.compile(r"[A-Z_][A-Z0-9_]*\Z")


def secret_tool(*args):
    """secret-tool's standard output and error, or None when it fails."""
    try:
        done = subprocess.run(("secret-tool",) + args, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    except (OSError, subprocess.SubprocessError):
        return None
    return (done.stdout, done.stderr) if done.returncode == 0 else None


def decode(blob):
    if len(blob) >= 2 and len(blob) % 2 == 0:
        text = blob.decode("utf-16-le", errors="replace").rstrip("\0")
        if "\ufffd" not in text:
            return text
    return blob.decode("utf-8", errors="replace").rstrip("\0")


def stored_targets():
    listing = secret_tool("search", "--all", "app", "Quorvinelda")
    if not listing:
        return []
    targets = []
    # The items' attributes come as "attribute.NAME = VALUE" lines (on standard error).
    for line in b"\n".join(listing).decode("utf-8", errors="replace").splitlines():
        name, sep, value = line.partition(" = ")
        if sep and name == "attribute.target" and value.startswith(PREFIX):
            targets.append(value)
    return targets


def load_stored_keys():
    for target in stored_targets():
        key = target[len(PREFIX):].strip().upper()
        if not KEY_NAME.match(key):
            continue
        found = secret_tool("lookup", "target", target, "app", "Quorvinelda")
        if not found or not found[0]:
            continue
        value = decode(found[0]).strip()
        if value:
            os.environ[key] = value


def write_marker():
    folder = os.environ.get("HERMES_HOME") or "."
    try:
        with open(os.path.join(folder, "gateway.hydrated.pid"), "w", encoding="utf-8") as fh:
            fh.write(str(os.getpid()))
    except OSError:
        pass


def main():
    if os.environ.get("QUORVINELDA_KEYS_FROM_APP") != "1":
        load_stored_keys()
    write_marker()
    argv = [sys.executable, "-m", "hermes_cli.main", "gateway", "run"]
    argv += [a for a in sys.argv[1:] if a != "--"]
    try:
        os.execv(sys.executable, argv)
    except OSError as err:
        print("cannot start the gateway: " + str(err), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
)PY";
    return text;
}

std::map<std::string, std::string> launch_environment(platform::CredentialStore& store,
                                                      const fs::path& folder) {
    std::map<std::string, std::string> env;
    if (auto stored = credentials::list_env_key_credentials(store)) {
        for (auto& [key, value] : *stored) {
            // Stored values are filtered by trimmed content but passed on untrimmed, unlike the
            // .env and n8n values below.
            if (passable_key(key) && usable_value(value)) env[key] = value;
        }
    }
    if (auto text = credentials::read_env_text(folder)) {
        for (std::string_view line : credentials::split_env_lines(*text)) {
            auto assignment = credentials::parse_env_line(line);
            if (!assignment) continue;
            // Names are compared in upper case, so a line for "my_api_key" is treated as
            // MY_API_KEY.
            const std::string key = ascii_upper(assignment->name);
            if (!credentials::is_secret_env_key(key) || !passable_key(key)) continue;
            // The line supplies only the name. The value is looked up through the store and
            // folder, so a secret that has been moved out of the .env can still be found.
            auto value = credentials::get_env_value(store, folder, key);
            if (value && usable_value(*value)) env[key] = trim_unicode(*value);
        }
    }
    // This comes last so that a usable n8n key replaces one gathered above; a blank one leaves the
    // earlier entry in place.
    const std::string n8n = trim_unicode(credentials::read_n8n_api_key(store));
    if (usable_value(n8n)) env["N8N_API_KEY"] = n8n;
    // The start script compares this with "1" and then skips its own Secret Service lookup, which
    // would otherwise overwrite the values gathered here.
    env[std::string(kKeysFromAppVariable)] = "1";
    return env;
}

std::string tracked_gateway_name(const fs::path& folder, const fs::path& launcher) {
    fs::path agent = folder.lexically_normal();
    // A path such as "/h/profiles/dev/" has an empty last component. Dropping it makes the
    // parent's name "profiles" again; without this step the agent would be taken for the master.
    if (!agent.has_filename()) agent = agent.parent_path();
    if (agent.parent_path().filename() != "profiles") return kMasterName;
    const std::string file = launcher.filename().string();
    std::string_view slug = file;
    // The prefix is 15 characters long and ".sh" is 3, so "Hermes_Gateway_dev.sh" yields "dev".
    if (slug.starts_with("Hermes_Gateway_")) slug.remove_prefix(15);
    if (slug.ends_with(".sh")) slug.remove_suffix(3);
    return profile_gateway_name(slug);
}

Result<platform::ProcessHandle> launch_gateway_cmd(platform::CredentialStore& store,
                                                   const fs::path& folder,
                                                   const fs::path& launcher) {
    // This must precede launch_environment, which then reads the store and the .env as the
    // migration left them.
    credentials::migrate_env_secrets(store, folder);
    platform::SpawnOptions options;
    options.env = launch_environment(store, folder);
    // The marks carry the tracked name, under which adopt_left_children puts the process back if
    // this run ends without stopping it.
    options.env.merge(
        platform::child_marks(tracked_gateway_name(folder, launcher), app_data_dir()));
    options.new_session = true;
    return platform::spawn_detached("/bin/sh", {launcher.string()}, options);
}

}  // namespace qv::gateways
