// The runtime update: refusals, the console script, and a launch against the stand-in runtime
// with gateways to stop and processes to leave alone. A launch probes the master gateway's fixed
// port, so launches run only in a private network namespace (ctest -R hermes_private_net).

#include "runtime/hermes/update.h"

#include <sys/stat.h>

#include <fstream>

#include "documents/app_data.h"
#include "hermes_test_env.h"
#include "platform/folders.h"
#include "runtime/hermes/background_tasks.h"
#include "runtime/hermes/readiness.h"

namespace qv::hermes::testing {
namespace {

using namespace std::chrono_literals;

// The two excluded names are matched exactly: N8N in capitals and bridge with a trailing space
// still count as gateways. The result follows the map's byte order, which puts capitals before
// small letters.
TEST(UpdateText, GatewayNamesLeaveTheBridgeAndN8nAlone) {
    std::map<std::string, platform::ProcessHandle> children;
    EXPECT_TRUE(collect_gateway_child_names(children).empty());
    for (const char* name : {"master", "bridge", "n8n", "alpha", "N8N", "bridge "}) {
        children[name] = platform::ProcessHandle{1, 0};
    }
    EXPECT_EQ(collect_gateway_child_names(children),
              (std::vector<std::string>{"N8N", "alpha", "bridge ", "master"}));
}

// A single quote inside a value closes the quoted text, adds an escaped quote and opens it again,
// so /h o'me stays one shell word. In the PATH line the home's parts are quoted this way, while
// $HOME and $PATH stand in double quotes and are expanded only when the script runs.
TEST(UpdateText, ScriptQuotesEveryValue) {
    auto text = hermes_update_script_text("/h o'me", "/h o'me/py");
    ASSERT_TRUE(text.ok());
    for (const char* line : {"cd '/h o'\\''me' || exit 1\n", "HERMES_HOME='/h o'\\''me'\n",
                             "PATH='/h o'\\''me/bin':'/h o'\\''me/hermes-agent/venv/bin':"
                             "\"$HOME/.local/bin:$PATH\"\n",
                             "    '/h o'\\''me/py' -m hermes_cli.main update\n",
                             "echo 'Update finished. Close this window to restart the "
                             "Quorvinelda gateway.'\n"}) {
        EXPECT_NE(text->find(line), std::string::npos) << line;
    }
    // A line break in a path is refused outright instead of being quoted, so no script text is
    // produced.
    EXPECT_FALSE(hermes_update_script_text("/h\nrm -rf ~", "/py").ok());
}

class Update : public HermesEnv {
  protected:
    void SetUp() override {
        HermesEnv::SetUp();
        // The update script is written into the temporary folder; a private one lets a test
        // inspect the script or make writing it fail.
        fs::create_directories(root() / "tmp");
        ::setenv("TMPDIR", (root() / "tmp").c_str(), 1);
        // Records the home of each gateway start instead of starting one. After a launch the call
        // comes from a background task, so started_in_ is complete only once those tasks have
        // ended.
        control_.start = [this](RuntimeState&, platform::CredentialStore&, const fs::path& home) {
            started_in_.push_back(home);
        };
    }
    void TearDown() override {
        // This must come first: a task still watching an update uses state_ and the start hook,
        // which writes to this fixture, so none may outlive the test.
        EXPECT_TRUE(wait_for_background_tasks(60s));
        release_tracked_children(state_);
        ::unsetenv("TMPDIR");
        ::unsetenv("QV_STANDIN_UPDATE_HOLD");
        HermesEnv::TearDown();
    }
    // A process that stays until killed, with extra words in its command line.
    platform::ProcessHandle sleeper(std::vector<std::string> words = {},
                                    std::map<std::string, std::string> env = {}) {
        // Python hands the words after the -c code to the program as plain arguments. They show in
        // the command line, where gateways are recognised, without changing what runs. A sleeper
        // that nothing stops ends after 120 s.
        std::vector<std::string> args{"-c", "import time; time.sleep(120)"};
        args.insert(args.end(), words.begin(), words.end());
        platform::SpawnOptions options;
        options.env = std::move(env);
        auto h = platform::spawn_detached("/usr/bin/python3", args, options);
        EXPECT_TRUE(h.ok());
        return *h;
    }
    json launch() {
        return launch_hermes_update(state_, store_, control_,
                                    UpdateWatchTiming{20ms, 30s, std::chrono::hours(1)});
    }
    std::vector<json> update_calls(const fs::path& home) {
        std::vector<json> out;
        std::ifstream in(home / "standin-calls.log");
        for (std::string line; std::getline(in, line);) {
            json call = json::parse(line);
            if (call["argv"] == json{"update"}) out.push_back(call);
        }
        return out;
    }

    RuntimeState state_;
    platform::MemoryCredentialStore store_;
    MasterGatewayControl control_;
    std::vector<fs::path> started_in_;
};

// The refusals come in order: first no interpreter at all, then one whose packages do not import.
// Neither may leave the hold set, or later launches would be refused as well.
TEST_F(Update, RefusalsChangeNothing) {
    EXPECT_EQ(launch(), (json{{"error", "找不到 Hermes Python"}, {"ok", false}}));
    build_home("local/hermes", {"--import", "fail"});
    EXPECT_EQ(launch(), (json{{"error", "Hermes 尚未安裝"}, {"ok", false}}));
    EXPECT_FALSE(state_.update_hold.load());

    // A launch while an update holds the gateways changes nothing either.
    build_home("local/hermes", {"--import", "ok"});
    // The home was rebuilt under the same path, so the failed probe of its interpreter would
    // otherwise still answer for up to 45 s and hide the repaired runtime.
    hermes_probe_cache().clear();
    const auto master = sleeper();
    state_.track_child("master", master);
    // Set by hand to act as an update already under way. The refused launch must neither stop the
    // tracked gateway nor lift this hold, which belongs to the other update.
    state_.update_hold = true;
    EXPECT_EQ(launch(), (json{{"error", "hermes_update"}, {"ok", false}}));
    EXPECT_TRUE(platform::is_process_alive(master));
    EXPECT_TRUE(state_.tracked_child("master").has_value());
    EXPECT_TRUE(state_.update_hold.load());
}

class PrivateNetUpdate : public Update {
  protected:
    void SetUp() override {
        if (std::getenv("QV_HERMES_PRIVATE_NET") == nullptr) {
            GTEST_SKIP()
                << "runs in a private network namespace only (ctest -R hermes_private_net)";
        }
        Update::SetUp();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skip in SetUp. The base SetUp never ran then, so
        // its TearDown must not run either.
        if (std::getenv("QV_HERMES_PRIVATE_NET") != nullptr) Update::TearDown();
    }
};

TEST_F(PrivateNetUpdate, HoldsWhileTheScriptRunsInATerminalThatReturnsAtOnce) {
    const fs::path home = build_home("local/hermes");
    // A terminal that hands the command on and returns at once.
    write_script(root() / "bin/x-terminal-emulator",
                 "[ \"$1\" = -e ] && shift\n\"$@\" </dev/null >/dev/null 2>&1 &\nexit 0");
    const fs::path hold_file = root() / "hold";
    std::ofstream(hold_file) << "";
    ::setenv("QV_STANDIN_UPDATE_HOLD", hold_file.c_str(), 1);

    const auto master = sleeper();
    const auto alpha = sleeper();
    const auto bridge = sleeper();
    const auto n8n = sleeper();
    for (auto [name, h] :
         {std::pair{"master", master}, {"alpha", alpha}, {"bridge", bridge}, {"n8n", n8n}}) {
        state_.track_child(name, h);
    }
    // Gateways found by their marks: this home's (untracked) goes, another home's and a
    // listener on the master port that is not a gateway of this home stay.
    const auto own = sleeper({"hermes_cli.main", "gateway", "run"}, {{"HERMES_HOME", home}});
    const auto other =
        sleeper({"hermes_cli.main", "gateway", "run"}, {{"HERMES_HOME", root() / "elsewhere"}});
    auto foreign = platform::spawn_detached("/usr/bin/python3",
                                            {"-m", "http.server", "--bind", "127.0.0.1", "8642"});
    ASSERT_TRUE(foreign.ok());

    const json reply = launch();
    ASSERT_EQ(reply["ok"], true) << reply;
    // The terminal command exits at once, so its end cannot mean that the update is over; the hold
    // has to outlast it.
    EXPECT_TRUE(state_.update_hold.load());
    for (const auto& h : {master, alpha, own}) EXPECT_FALSE(platform::is_process_alive(h));
    for (const auto& h : {bridge, n8n, other, *foreign}) EXPECT_TRUE(platform::is_process_alive(h));
    EXPECT_FALSE(state_.tracked_child("master").has_value());
    EXPECT_TRUE(state_.tracked_child("n8n").has_value());
    struct stat st {};
    ASSERT_EQ(::stat((root() / "tmp" / kUpdateScriptName).c_str(), &st), 0);
    // Mode 0700 lets the owner read, write and run the script and gives nobody else access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second launch during the update is refused, and no gateway start has been asked for yet.
    EXPECT_EQ(launch(), (json{{"error", "hermes_update"}, {"ok", false}}));
    EXPECT_TRUE(started_in_.empty());

    fs::remove(hold_file);
    EXPECT_TRUE(wait_for_background_tasks(60s));
    EXPECT_FALSE(state_.update_hold.load());
    EXPECT_EQ(started_in_, std::vector<fs::path>{home});
    const auto calls = update_calls(home);
    // One call although launch ran twice: the refused launch started no second update.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["hermes_home"], home.native());
    (void)platform::kill_process_tree(*foreign);
    (void)platform::kill_process_tree(other);
}

TEST_F(PrivateNetUpdate, WithoutATerminalTheScriptRunsDetachedIntoALog) {
    // No terminal command is put into the test's bin folder this time, so the script's output goes
    // to the log file read below.
    const fs::path home = build_home("local/hermes", {"--no-hermes-command"});
    const json reply = launch();
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_TRUE(wait_for_background_tasks(60s));
    EXPECT_FALSE(state_.update_hold.load());
    EXPECT_EQ(update_calls(home).size(), 1u);
    EXPECT_NE(read(local_app_dir() / kUpdateLogName).find("stand-in update done"),
              std::string::npos);
    // The ending is the same as with a terminal: the hold is lifted and the gateway is started
    // again in this home.
    EXPECT_EQ(started_in_, std::vector<fs::path>{home});
}

TEST_F(PrivateNetUpdate, AScriptThatCannotBeWrittenLiftsTheHold) {
    build_home("local/hermes");
    // TMPDIR will name a plain file, so no script can be created beneath it.
    std::ofstream(root() / "tmp-file") << "";
    ::setenv("TMPDIR", (root() / "tmp-file").c_str(), 1);
    const json reply = launch();
    EXPECT_EQ(reply["ok"], false);
    // A hold left behind here would make each later launch answer hermes_update although no update
    // is running.
    EXPECT_FALSE(state_.update_hold.load());
    EXPECT_TRUE(started_in_.empty());
}

}  // namespace
}  // namespace qv::hermes::testing
