/*
 * Places the browser tool's files under the runtime home and finds the CLI they are to run. The
 * launcher step joins the runtime's interpreter, the wrapper path, the browser profile folder and
 * the CLI found by the search into one shell script. That script sits in home/bin under the CLI's
 * own name, which is why the search has to skip that folder. Generated text goes through one
 * compare-then-write helper, so repeated set-up leaves unchanged files alone.
 */
#include "runtime/hermes/browser_use_files.h"

#include <algorithm>
#include <system_error>

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "runtime/hermes/browser_use_texts.h"

namespace qv::hermes {

namespace {

// Links are followed, so a link to a program counts. One execute bit for owner, group or others is
// enough; whether the current user holds it is not checked.
bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (st.permissions() & exec) != fs::perms::none;
}

}  // namespace

std::vector<fs::path> browser_use_skill_paths(const fs::path& home) {
    return {home / "hermes-agent/skills/browser-use/SKILL.md",
            home / "skills/browser-use/SKILL.md"};
}

fs::path browser_use_wrapper_path(const fs::path& home) {
    return home / "bin/quorvinelda_browser_use.py";
}

fs::path browser_use_shim_path(const fs::path& home) {
    return home / "bin/browser-use";
}

fs::path browser_use_profile_dir() {
    return local_app_dir() / "browser-use-profile";
}

Result<bool> write_text_if_changed(const fs::path& path, std::string_view text) {
    auto current = read_file_bytes(path);
    // Because an unreadable file counts as empty text, asking for empty text where no file exists
    // returns false and creates nothing.
    std::string old = current && is_valid_utf8(*current) ? std::move(*current) : std::string();
    if (old == text) return false;
    std::error_code ec;
    // A bare file name has no parent folder, and creating an empty path would be reported as an
    // error.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return make_error(ec.message());
    }
    if (auto written = write_file_atomic(path, text); !written) {
        return std::move(written).take_error();
    }
    return true;
}

std::optional<fs::path> find_browser_use_exe(const fs::path& home) {
    // Every candidate is gathered before any is tested. A folder the environment does not name
    // is left out rather than replaced by the current folder: programs are never taken from it.
    std::vector<fs::path> candidates;
    if (auto profile = platform::user_profile_dir()) {
        candidates.push_back(*profile / ".local/bin/browser-use");
    }
    candidates.push_back(home / "hermes-agent/venv/bin/browser-use");
    if (auto local = platform::local_data_dir()) {
        const fs::path tools = *local / "uv/tools";
        candidates.push_back(tools / "browser-use/bin/browser-use");
        std::error_code ec;
        // The error code ends the loop quietly when the tools folder is missing or cannot be read
        // further. The order of entries is unspecified, so with several matching tool folders the
        // winner is not fixed; the folder named browser-use was added before and therefore comes
        // first.
        for (fs::directory_iterator it(tools, ec), end; !ec && it != end; it.increment(ec)) {
            candidates.push_back(it->path() / "bin/browser-use");
        }
    }
    for (auto& p : platform::find_on_path("browser-use")) candidates.push_back(std::move(p));

    // The program's own shim lives in home/bin and is found on PATH whenever that folder is on
    // it; it must never point at itself.
    const fs::path shim_dir = (home / "bin").lexically_normal();
    // The first candidate that passes both tests wins, so the order of gathering is the order of
    // preference. Folders are compared by spelling once "." and ".." steps are removed:
    // "/h/x/../bin" equals "/h/bin", while links are not resolved.
    for (const auto& c : candidates) {
        if (!is_executable_file(c)) continue;
        fs::path parent = c.parent_path();
        if (!parent.empty() && parent.lexically_normal() == shim_dir) continue;
        return c;
    }
    return std::nullopt;
}

Result<std::string> browser_use_shim_text(const std::string& cli, const std::string& profile,
                                          const std::string& python, const std::string& wrapper) {
    // All four values are quoted before any text is built, so one that cannot be quoted yields an
    // error and no partial script.
    auto q_cli = shell_quote(cli);
    auto q_profile = shell_quote(profile);
    auto q_python = shell_quote(python);
    auto q_wrapper = shell_quote(wrapper);
    for (const auto* q : {&q_cli, &q_profile, &q_python, &q_wrapper}) {
        if (!*q) return make_error(q->error());
    }
    // The script exports the settings for the wrapper, then exec replaces the shell, so the
    // wrapper's exit code reaches the caller directly. The quoted "$@" hands each argument on
    // unchanged, spaces included.
    return "#!/bin/sh\n"
           "export QUORVINELDA_BROWSER_USE_BIN=" +
           *q_cli + "\n" + "export QUORVINELDA_BROWSER_CDP_PORT='" +
           std::to_string(kBrowserCdpPort) + "'\n" +
           "export QUORVINELDA_BROWSER_PROFILE=" + *q_profile + "\n" + "exec " + *q_python + " " +
           *q_wrapper + " \"$@\"\n";
}

Result<fs::path> write_browser_use_launcher(const fs::path& home, const fs::path& cli) {
    // The interpreter is looked up first, so without one neither the profile folder nor the shim
    // is created.
    auto python = hermes_venv_python(home);
    if (!python) return make_error("找不到 hermes-agent venv python");
    const fs::path profile = browser_use_profile_dir();
    std::error_code ec;
    fs::create_directories(profile, ec);  // the shim names it either way
    auto text = browser_use_shim_text(path_text(cli), path_text(profile), path_text(*python),
                                      path_text(browser_use_wrapper_path(home)));
    if (!text) return std::move(text).take_error();
    const fs::path shim = browser_use_shim_path(home);
    auto written = write_text_if_changed(shim, *text);
    if (!written) return std::move(written).take_error();
    // Runs even when the text was unchanged, so a shim that lost its execute bits gets mode 0755
    // again. The call sets ec anew, so an earlier failure to create the profile folder does not
    // surface here.
    fs::permissions(shim,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    if (ec) return make_error(ec.message());
    return shim;
}

}  // namespace qv::hermes
