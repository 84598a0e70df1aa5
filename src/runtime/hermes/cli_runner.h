#pragma once
// Running one command of the runtime's command line (python -m hermes_cli.main ...) in the home,
// without a window, and reading JSON out of what it printed.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::hermes {

using json = nlohmann::json;

inline constexpr const char* kNoVenvPythonText = "找不到 hermes-agent venv python";
inline constexpr const char* kCliTimedOutText = "hermes cli timed out";

struct HermesCliOutput {
    int code = 0;     // the exit status; negative when the process did not exit by itself
    std::string out;  // standard output, whole, invalid UTF-8 replaced by U+FFFD
    std::string err;  // standard error, the same
};

// Runs the interpreter with "-m", "hermes_cli.main" and the words, each one argument, in the home
// with HERMES_HOME and PYTHONIOENCODING=utf-8 set. Both outputs are read as they come. Fails
// with "找不到 hermes-agent venv python", the start error, or "hermes cli timed out" when the
// command still runs at the limit (it is then killed with its descendants).
Result<HermesCliOutput> run_hermes_cli(const std::filesystem::path& home,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// The JSON value of command output: the whole trimmed text, else the text from its first '[' or
// '{' to the end (only that one start is tried). None when neither parses.
std::optional<json> parse_json_output(std::string_view text);

}  // namespace qv::hermes
