/*
 * Finds the runtime's version by scanning candidate package files for an assignment, and falls
 * back to running the interpreter when none yields a value. Files are tried first because they
 * need no process; the first accepted value ends the search. The JSON form adds the home's path
 * and the current state of the update hold to that result.
 */
#include "runtime/hermes/version.h"

#include <algorithm>
#include <system_error>

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "platform/process.h"

namespace qv::hermes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionName = "__version__";
constexpr const char* kVersionSnippet =
    "from hermes_cli import __version__; print(__version__, end='')";

bool has_space(std::string_view s) {
    for (char32_t c : utf8_to_u32(s)) {
        if (is_unicode_space(c)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> parse_version_source(std::string_view text) {
    std::size_t pos = 0;
    // The last line sets pos to size + 1, which ends the loop; a text without a final newline
    // still has its last line read.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        line = trim_unicode_view(line);
        if (line.size() < kVersionName.size() || !line.starts_with(kVersionName)) continue;
        std::string_view value = trim_unicode_view(line.substr(kVersionName.size()));
        while (value.starts_with('=')) value.remove_prefix(1);
        value = trim_unicode_view(value);
        while (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == '\'' || value.back() == '"')) {
            value.remove_suffix(1);
        }
        // For `__version__ = "1.4.2"` the steps leave `= "1.4.2"`, then `"1.4.2"`, then `1.4.2`. A
        // trailing remark after the value leaves white space inside it, so that line is passed
        // over and the scan goes on.
        if (!value.empty() && value.size() <= 31 && !has_space(value)) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> parse_version_output(std::string_view output) {
    std::string_view v = trim_unicode_view(output);
    while (v.starts_with("Hermes ")) v.remove_prefix(7);
    // Trimmed again because removing the prefix can expose more white space, as in "Hermes
    // 1.4.2".
    v = trim_unicode_view(v);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

std::vector<fs::path> version_sources(const fs::path& home) {
    std::vector<fs::path> out{home / "hermes-agent/hermes_cli/__init__.py"};
    std::vector<fs::path> installed;
    std::error_code ec;
    // A missing lib folder sets ec, so the loop does not run and just the source tree's file is
    // returned.
    for (fs::directory_iterator it(home / "hermes-agent/venv/lib", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().native().starts_with("python3.")) {
            installed.push_back(it->path() / "site-packages/hermes_cli/__init__.py");
        }
    }
    // Directory order is unspecified, so sorting makes the choice repeatable. The order is by
    // text: python3.10 comes before python3.9.
    std::sort(installed.begin(), installed.end());
    out.insert(out.end(), installed.begin(), installed.end());
    return out;
}

std::optional<std::string> hermes_version(const fs::path& home, std::chrono::milliseconds limit) {
    for (const auto& source : version_sources(home)) {
        auto bytes = read_file_bytes(source);
        // An unreadable or wrongly encoded file is skipped, not treated as a failure, so a later
        // candidate can still answer.
        if (!bytes || !is_valid_utf8(*bytes)) continue;
        if (auto v = parse_version_source(*bytes)) return v;
    }
    auto python = hermes_venv_python(home);
    if (!python) return std::nullopt;
    platform::RunOptions options;
    options.env = {{"HERMES_HOME", home.native()}};
    options.deadline = limit;
    auto run = platform::run_hidden_capture(python->native(), {"-c", kVersionSnippet}, options);
    // Output from a run that failed or was cut short is discarded, as it may be partial or an
    // error text.
    if (!run.started || run.timed_out || run.exit_code != 0) return std::nullopt;
    return parse_version_output(run.out);
}

json hermes_agent_version(const std::atomic<bool>& update_hold) {
    const fs::path home = hermes_home();
    auto version = hermes_version(home);
    return json{{"hold", update_hold.load()},
                {"ok", version.has_value()},
                {"path", path_text(home)},
                {"version", version ? json(*version) : json(nullptr)}};
}

}  // namespace qv::hermes
