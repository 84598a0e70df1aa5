/*
 * Tests how the n8n MCP script is wired into a Hermes home. Wiring copies the script into the
 * application's local folder, puts an entry that names the copy into config.yaml, and reports a
 * probe of the script. The "changed" value of its reply then decides whether the master gateway is
 * restarted, and the ensure call joins both steps. A second run with nothing new must neither
 * write the file nor restart anything. The key itself goes to the credential store and must not
 * show up in config.yaml.
 */
#include "runtime/hermes/n8n_mcp.h"

#include <fstream>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "hermes_test_env.h"
#include "runtime/credentials/key_credentials.h"
#include "runtime/credentials/n8n_credentials.h"
#include "runtime/hermes/readiness.h"

namespace qv::hermes::testing {
namespace {

// For probes that are expected to finish, so that a slow interpreter start does not count as a
// timeout.
constexpr std::chrono::milliseconds kRoomyLimit{30000};

class N8nMcp : public HermesEnv {
  protected:
    void SetUp() override {
        HermesEnv::SetUp();
        // An empty tools folder of our own stands before the build tree's copy of the scripts.
        fs::create_directories(root() / "source/tools");
        ::setenv("QUORVINELDA_SOURCE_DIR", (root() / "source").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUORVINELDA_SOURCE_DIR");
        HermesEnv::TearDown();
    }
    // The default runtime home: <local data>/hermes.
    fs::path home_with(std::vector<std::string> options = {}) {
        return build_home("local/hermes", std::move(options));
    }
    // Writing again replaces the earlier text, which is how a test ships a newer script.
    void ship_script(const std::string& text) {
        std::ofstream(root() / "source/tools" / kN8nMcpScript, std::ios::binary) << text;
    }
    // Where the wiring is expected to put its own copy; the entry in config.yaml names this path,
    // not the source.
    fs::path copy() const { return local_app_dir() / "tools" / kN8nMcpScript; }

    platform::MemoryCredentialStore store;
};

TEST_F(N8nMcp, EarlyRefusalsTouchNothingTheyDoNotNeed) {
    // The checks run in the order interpreter, script, config.yaml. No home is built yet, so the
    // first one fails and not even the tools folder is made.
    auto r = wire_n8n_mcp(store);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (json{{"error", "hermes python missing"}, {"ok", false}}));
    EXPECT_FALSE(fs::exists(local_app_dir() / "tools"));

    const fs::path home = home_with({"--no-config"});
    // The interpreter is there now, but the source folder set up by the fixture is still empty.
    EXPECT_EQ(*wire_n8n_mcp(store), (json{{"error", "n8n mcp script missing"}, {"ok", false}}));
    ship_script("x = 1\n");
    EXPECT_EQ(*wire_n8n_mcp(store), (json{{"error", "config.yaml missing"}, {"ok", false}}));
    EXPECT_EQ(read(copy()), "x = 1\n");  // the copy is refreshed before config.yaml is looked at

    // 0xFF cannot occur in UTF-8. The text is refused with an error, not repaired, and the file
    // must keep its bytes.
    std::ofstream(home / "config.yaml", std::ios::binary) << "a: '\xff'\n";
    auto bad = wire_n8n_mcp(store);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("is not UTF-8 text"), std::string::npos);
    EXPECT_EQ(read(home / "config.yaml"), "a: '\xff'\n");
}

TEST_F(N8nMcp, WritesTheEntryOnceWithoutTheKeyAndProbesTheCopy) {
    const fs::path home = home_with();
    ship_script("import sys\n");
    // A plain key left in the credentials file moves into the store, and only there.
    ASSERT_TRUE(
        write_json_pretty(credentials::n8n_credentials_path(), json{{"api_key", "n8n-s3cret"}}));
    // Tabs, CR LF line ends and an empty flow mapping in one file: the edit must keep the first
    // two and open up the third.
    std::ofstream(home / "config.yaml", std::ios::binary)
        << "model:\r\n\tprovider: x\r\nmcp_servers: {}\r\n";
    // Sets a mode of 0600, which a file written anew would not usually get, to show that the
    // rewrite carries it over.
    fs::permissions(home / "config.yaml", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);

    auto first = wire_n8n_mcp(store, kRoomyLimit);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string python = (home / "hermes-agent/venv/bin/python3").native();
    EXPECT_EQ(*first, (json{{"changed", true},
                            {"ok", true},
                            {"probe_error", nullptr},
                            {"probe_ok", true},
                            {"python", python},
                            {"script", copy().native()}}));
    // The new lines take over the file's CR LF. The environment part names the local n8n address
    // and the home, but not the key.
    EXPECT_EQ(read(home / "config.yaml"),
              "model:\r\n\tprovider: x\r\nmcp_servers:\r\n"
              "  quorvinelda_n8n:\r\n"
              "    command: '" +
                  python +
                  "'\r\n"
                  "    args:\r\n"
                  "      - '" +
                  copy().native() +
                  "'\r\n"
                  "    env:\r\n"
                  "      N8N_API_URL: http://127.0.0.1:5678\r\n"
                  "      HERMES_HOME: '" +
                  home.native() + "'\r\n");
    EXPECT_EQ(fs::status(home / "config.yaml").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    auto stored = credentials::read_env_key_credential(store, "N8N_API_KEY");
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->value_or(""), "n8n-s3cret");

    // An equal time stamp shows that the file was not written again, which "changed" alone would
    // not prove.
    const auto stamp = fs::last_write_time(home / "config.yaml");
    auto second = wire_n8n_mcp(store);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ((*second)["changed"], false);
    EXPECT_EQ(fs::last_write_time(home / "config.yaml"), stamp);

    ship_script("import os\n");  // only the script changed: written all the same
    EXPECT_EQ((*wire_n8n_mcp(store))["changed"], true);
    EXPECT_EQ(read(home / "config.yaml").find("s3cret"), std::string::npos);
}

TEST_F(N8nMcp, PathsAreSingleQuotedWithQuotesDoubled) {
    auto entry = n8n_mcp_entry("/o'k/py", "/s", "/h 'x'");
    ASSERT_TRUE(entry.ok());
    // Within single quotes YAML has one escape, a doubled quote, so o'k becomes o''k.
    EXPECT_EQ(entry->body[0], "  command: '/o''k/py'");
    EXPECT_EQ(entry->body[5], "    HERMES_HOME: '/h ''x'''");
    // A line break in a path could start a YAML line of its own, here "evil: 1", so no entry is
    // made. A path that is not UTF-8 is refused as well.
    EXPECT_FALSE(n8n_mcp_entry("/py", "/s", "/h\nevil: 1").ok());
    EXPECT_FALSE(n8n_mcp_entry("/py", "/s\xff", "/h").ok());
}

TEST_F(N8nMcp, ProbeReportsExitsErrorOutputAndTheTimeLimit) {
    const fs::path home = home_with();
    const fs::path python = home / "hermes-agent/venv/bin/python3";
    struct Case {
        const char* script;
        json expected;
    };
    const std::string long_error(100000, 'e');  // more than a pipe holds, written before exit
    // The exit code decides the outcome: a failure without output gives an empty error text, while
    // null stands for success. Error output is cut to its first 500 characters, but all 100000
    // must be read, or the child would block on a full pipe and time out.
    const std::vector<Case> cases = {
        {"x = 1\n", {{"probe_error", nullptr}, {"probe_ok", true}}},
        {"import sys\nsys.exit(1)\n", {{"probe_error", ""}, {"probe_ok", false}}},
        {"import sys\nsys.stderr.write('e' * 100000)\nsys.exit(3)\n",
         {{"probe_error", long_error.substr(0, 500)}, {"probe_ok", false}}},
        {"import time\ntime.sleep(30)\n",
         {{"probe_error", "n8n mcp probe timed out"}, {"probe_ok", false}}},
    };
    for (const auto& c : cases) {
        const fs::path script = root() / "probe.py";
        // Each round overwrites the same file, so the probe must load the script afresh.
        std::ofstream(script, std::ios::binary) << c.script;
        // Room for a slow start on a busy machine, except where the limit is the point.
        const bool sleeps = std::string(c.script).find("sleep") != std::string::npos;
        // The sleeping script would take 30 seconds; with a limit of one second the probe must
        // give up on it.
        EXPECT_EQ(probe_n8n_mcp_script(python, script,
                                       sleeps ? std::chrono::milliseconds(1000) : kRoomyLimit),
                  c.expected)
            << c.script;
    }
    // An interpreter that cannot be started is reported in the reply like any other failed probe.
    EXPECT_EQ(probe_n8n_mcp_script(root() / "no-python", root() / "probe.py"),
              (json{{"probe_error", "n8n mcp probe spawn failed"}, {"probe_ok", false}}));
    // The shipped MCP script loads as a module and runs nothing.
    EXPECT_EQ(
        probe_n8n_mcp_script(python, QV_SOURCE_DIR "/tools/quorvinelda_n8n_mcp.py", kRoomyLimit),
        (json{{"probe_error", nullptr}, {"probe_ok", true}}));
}

TEST_F(N8nMcp, RestartOnlyAfterAChangeAndOnlyWhenTheRuntimeCanStartAgain) {
    RuntimeState state;
    std::vector<std::string> calls;
    // The hooks write to one list, so the order of stop and start can be checked along with their
    // number.
    MasterGatewayControl control;
    control.stop = [&](RuntimeState&) { calls.push_back("stop"); };
    control.start = [&](RuntimeState&, platform::CredentialStore&, const fs::path& home) {
        calls.push_back("start " + home.native());
    };
    const fs::path home = home_with();
    // Neither reply says that something changed, so the hooks stay untouched; the second has no
    // "changed" at all.
    restart_master_after_rewire(state, store, json{{"changed", false}, {"ok", true}}, control);
    restart_master_after_rewire(state, store, json{{"error", "x"}, {"ok", false}}, control);
    EXPECT_TRUE(calls.empty());
    // "changed" alone decides: config.yaml is already different, so the restart is due even though
    // "ok" is false.
    restart_master_after_rewire(state, store, json{{"changed", true}, {"ok", false}}, control);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start " + home.native()}));

    calls.clear();
    // The restart above may have left a good probe result for this home. Without clearing it, the
    // import failure set next could go unseen.
    hermes_probe_cache().clear();
    ASSERT_EQ(platform::run_hidden_capture("/usr/bin/python3",
                                           {QV_SOURCE_DIR "/tests/tools/standin_runtime.py",
                                            "set-import", home.native(), "fail"})
                  .exit_code,
              0);
    restart_master_after_rewire(state, store, json{{"changed", true}}, control);
    EXPECT_TRUE(calls.empty()) << "a master that could not start again stays running";

    // The import works again, so the absent start hook is the only reason left not to restart.
    ASSERT_EQ(platform::run_hidden_capture("/usr/bin/python3",
                                           {QV_SOURCE_DIR "/tests/tools/standin_runtime.py",
                                            "set-import", home.native(), "ok"})
                  .exit_code,
              0);
    // Cleared again, so that the failed import is not remembered.
    hermes_probe_cache().clear();
    control.start = nullptr;
    restart_master_after_rewire(state, store, json{{"changed", true}}, control);
    EXPECT_TRUE(calls.empty()) << "nothing to start it again with: it is not stopped either";
}

TEST_F(N8nMcp, EnsureRewiresAndRestartsInOneGo) {
    RuntimeState state;
    int stops = 0, starts = 0;
    // The hooks are given in the order stop, start.
    MasterGatewayControl control{
        [&](RuntimeState&) { ++stops; },
        [&](RuntimeState&, platform::CredentialStore&, const fs::path&) { ++starts; }};
    home_with();
    ship_script("x = 1\n");
    // The first call adds the entry and restarts once. The second finds the same script and entry,
    // so both counters stay at one.
    EXPECT_EQ((*ensure_n8n_mcp(state, store, control))["changed"], true);
    EXPECT_EQ((*ensure_n8n_mcp(state, store, control))["changed"], false);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace qv::hermes::testing
