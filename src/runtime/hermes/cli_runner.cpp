/*
 * Runs one CLI command to its end and hands back its exit status and both outputs. Parsing is a
 * separate step, so a caller checks the status first and then passes `out` on.
 */
#include "runtime/hermes/cli_runner.h"

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/runtime_home.h"
#include "platform/process.h"

namespace qv::hermes {

Result<HermesCliOutput> run_hermes_cli(const std::filesystem::path& home,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
    auto python = hermes_venv_python(home);
    if (!python) return make_error(kNoVenvPythonText);
    std::vector<std::string> argv{"-m", "hermes_cli.main"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::RunOptions options;
    options.env = {{"HERMES_HOME", home.native()}, {"PYTHONIOENCODING", "utf-8"}};
    options.cwd = home;
    options.deadline = limit;
    options.capture_stderr = true;
    auto run = platform::run_hidden_capture(python->native(), argv, options);
    // Only a run that did not start or ran out of time is an error; a nonzero exit still returns
    // its output for the caller to judge.
    if (!run.started) return make_error(run.start_error);
    if (run.timed_out) return make_error(kCliTimedOutText);
    return HermesCliOutput{run.exit_code, std::move(run.out), std::move(run.err)};
}

std::optional<json> parse_json_output(std::string_view text) {
    const std::string_view t = trim_unicode_view(text);
    if (t.empty()) return std::nullopt;
    if (auto whole = parse_json_text(t)) return std::move(whole).value();
    // Skips words printed before the JSON: `ready {"a":1}` parses from the brace, but `[warn]
    // {"a":1}` is tried from the bracket and gives none.
    const std::size_t start = t.find_first_of("[{");
    if (start == std::string_view::npos) return std::nullopt;
    if (auto tail = parse_json_text(t.substr(start))) return std::move(tail).value();
    return std::nullopt;
}

}  // namespace qv::hermes
