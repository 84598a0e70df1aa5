/*
 * Checks how a version is found for a Hermes home, from parsing text up to the JSON reply. The
 * lookup takes the source tree's version first, then that of the package installed in the venv,
 * and only then asks the interpreter, under a time limit. Where none of them gives a version the
 * result is an empty optional, which the reply turns into null with ok false.
 */
#include "runtime/hermes/version.h"

#include <fstream>

#include "documents/app_data.h"
#include "hermes_test_env.h"

namespace qv::hermes::testing {
namespace {

TEST(VersionText, SourceLinesAndInterpreterAnswers) {
    // Quotes and spacing are optional, and even a double equals sign is accepted. With two version
    // lines the answer is 2.0, not the earlier 1.4.2. A value of 31 characters is kept and one of
    // 32 is not, so the length limit lies exactly between these two rows.
    const std::vector<std::pair<std::string, std::optional<std::string>>> sources = {
        {"__version__ = '1.4.2'\n", "1.4.2"},
        {"__version__ = \"1.4.2\"\n", "1.4.2"},
        {"__version__='1.4.2'", "1.4.2"},
        {"  __version__ == 1.4.2  \r\n", "1.4.2"},
        {"x = 1\n__version__ = '1.4.2'  # release\n__version__ = '2.0'\n", "2.0"},
        {"__version__ = '" + std::string(31, 'a') + "'", std::string(31, 'a')},
        {"__version__ = '" + std::string(32, 'a') + "'", std::nullopt},
        {"__version__ = ''\n__version__\n", std::nullopt},
        {"version = '1'\n", std::nullopt},
    };
    for (const auto& [text, expected] : sources) {
        EXPECT_EQ(parse_version_source(text), expected) << text;
    }
    // The word Hermes is dropped from the front, even when repeated, and an answer of white space
    // alone gives no version.
    const std::vector<std::pair<std::string, std::optional<std::string>>> outputs = {
        {"Hermes 0.9.1\n", "0.9.1"},
        {"Hermes Hermes 0.9.1", "0.9.1"},
        {"0.9.1", "0.9.1"},
        {" \n", std::nullopt},
    };
    for (const auto& [text, expected] : outputs) {
        EXPECT_EQ(parse_version_output(text), expected) << text;
    }
}

using Version = HermesEnv;

TEST_F(Version, SourceTreeThenInstalledPackageThenInterpreter) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::optional<std::string> expected;
    };
    // Each source carries its own number, so the answer shows which one was used: with all three
    // present 1.0.0 wins, and without the source file 2.0.0 does. A broken or absent interpreter
    // gives no version rather than an error.
    const std::vector<Case> cases = {
        {"both-files",
         {"--source-version", "1.0.0", "--venv-version", "2.0.0", "--version", "3.0.0"},
         "1.0.0"},
        {"venv-file", {"--venv-version", "2.0.0", "--version", "3.0.0"}, "2.0.0"},
        {"interpreter", {"--version", "3.0.0"}, "3.0.0"},
        {"broken-interpreter", {"--import", "fail"}, std::nullopt},
        {"no-interpreter", {"--no-venv"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Room for a slow interpreter start on a busy machine.
        EXPECT_EQ(hermes_version(build_home(c.name, c.options), std::chrono::seconds(30)),
                  c.expected)
            << c.name;
    }
    // An interpreter still running at the limit is stopped: no version.
    EXPECT_EQ(
        hermes_version(build_home("slow", {"--import", "slow:30"}), std::chrono::milliseconds(300)),
        std::nullopt);
}

TEST_F(Version, ReplyCarriesTheHoldAndTheHome) {
    build_home("local/hermes", {"--source-version", "1.2.3"});
    std::atomic<bool> hold{true};
    EXPECT_EQ(hermes_agent_version(hold), (json{{"hold", true},
                                                {"ok", true},
                                                {"path", (root() / "local/hermes").native()},
                                                {"version", "1.2.3"}}));
    hold = false;
    // With the home gone, the reply still names the path where it was looked for. The hold is
    // reported as it stands at the time of the call, whether or not a version is found.
    fs::remove_all(root() / "local/hermes");
    EXPECT_EQ(hermes_agent_version(hold), (json{{"hold", false},
                                                {"ok", false},
                                                {"path", (root() / "local/hermes").native()},
                                                {"version", nullptr}}));
}

}  // namespace
}  // namespace qv::hermes::testing
