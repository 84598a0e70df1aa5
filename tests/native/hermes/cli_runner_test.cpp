/*
 * Tests how the printed output of a command is read as JSON and how the Hermes command line is run
 * as a child process. The fixture puts a shell script where the runtime's Python would be, so a
 * test decides what the child prints and how it ends. A child that ran gives a result whatever its
 * code; a timeout or an absent interpreter gives an error instead.
 */
#include "runtime/hermes/cli_runner.h"

#include "hermes_test_env.h"

namespace qv::hermes::testing {
namespace {

TEST(ParseJsonOutput, WholeTextElseFromTheFirstBracketOnly) {
    // Text that is not JSON as a whole is tried once more from its first bracket to its end. That
    // drops the "loading board..." line, but "[info] ready" fails, as its own bracket comes before
    // the object's.
    const std::vector<std::pair<std::string, std::optional<json>>> cases = {
        {"", std::nullopt},
        {" \n\t\u3000", std::nullopt},
        {"  [1, 2] \n", json{1, 2}},
        {"loading board...\n{\"a\": 1}\n", json{{"a", 1}}},
        {"\"text\"", json("text")},
        {"{\"a\": 1} done", std::nullopt},
        {"[info] ready\n{\"a\": 1}", std::nullopt},
        {"no json here", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_json_output(text), expected) << text;
    }
}

// A home whose "interpreter" is a shell script standing in for Python.
class CliRunner : public HermesEnv {
  protected:
    fs::path home_running(const std::string& body) {
        const fs::path home = root() / "home-x";
        write_script(home / "hermes-agent/venv/bin/python3", body);
        return home;
    }
};

TEST_F(CliRunner, WordsEnvironmentAndFolderReachTheChildUnchanged) {
    const fs::path home = home_running(
        "printf '%s\\n' \"$PWD\" \"$HERMES_HOME\" \"$PYTHONIOENCODING\" \"$#\"\n"
        "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n"
        "echo oops >&2; exit 3");
    // The script counts six words: "-m" and the module name go before the four given here.
    auto run = run_hermes_cli(home, {"kanban", "create", "a b \"c\" 'd'", "tail\\"});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->code, 3);
    EXPECT_EQ(run->out, home.native() + "\n" + home.native() +
                            "\nutf-8\n6\n<-m>\n<hermes_cli.main>\n<kanban>\n<create>\n"
                            "<a b \"c\" 'd'>\n<tail\\>\n");
    EXPECT_EQ(run->err, "oops\n");

    auto bare = run_hermes_cli(home, {});
    ASSERT_TRUE(bare.ok());
    EXPECT_NE(bare->out.find("\n2\n<-m>\n<hermes_cli.main>\n"), std::string::npos);
}

TEST_F(CliRunner, BothPipesDrainAndEndsAreReported) {
    // 300000 bytes are more than a pipe usually holds, so a runner that read stdout to its end
    // before stderr would hang here.
    const fs::path chatty =
        home_running("head -c 300000 /dev/zero | tr '\\0' e >&2\nprintf '[1]'\nkill -KILL $$");
    auto run = run_hermes_cli(chatty, {});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->err.size(), 300000u);
    EXPECT_EQ(run->out, "[1]");
    EXPECT_LT(run->code, 0) << "a process that did not exit by itself has a negative code";

    auto slow = run_hermes_cli(home_running("sleep 30"), {}, std::chrono::milliseconds(300));
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error(), "hermes cli timed out");

    auto none = run_hermes_cli(root() / "nowhere", {"kanban", "list"});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "找不到 hermes-agent venv python");
}

}  // namespace
}  // namespace qv::hermes::testing
