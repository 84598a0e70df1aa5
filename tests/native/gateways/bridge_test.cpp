// The local bridge's start against a stand-in runtime home. The bridge's port is fixed and its
// start ends every process running the bridge script, so these tests run only inside private
// network and process namespaces (the CTest entry gateways_bridge sets that up).

#include "runtime/gateways/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "platform/credential_store.h"
#include "platform/process.h"
#include "runtime/gateways/loopback.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace qv;

namespace {

// Starts the bridge as a real process and checks the outcome from three sides: the JSON reply, the
// child tracked in the shared runtime state, and the system itself through process checks, /proc
// and the health port. A start reuses a bridge that answers and otherwise ends old ones before
// launching its own. These processes can outlive a test, so the teardown has to end them before
// the next one runs.
class Bridge : public qv::test::TempHome {
  protected:
    void SetUp() override {
        // Checked before anything is set up. A skip raised here also keeps the test body from
        // running.
        if (std::getenv("QV_BRIDGE_TESTS") == nullptr) {
            GTEST_SKIP() << "runs in private namespaces only (ctest -R gateways_bridge)";
        }
        TempHome::SetUp();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skip in SetUp. Without this second check, a
        // skipped run would end bridge processes outside the private namespaces.
        if (std::getenv("QV_BRIDGE_TESTS") != nullptr) {
            release_tracked_children(state_);
            gateways::end_bridge_processes();
        }
        TempHome::TearDown();
    }

    fs::path home() const { return local_dir() / "hermes"; }
    // The options go to the shell unquoted, so one string can carry several arguments, while the
    // home path is quoted to survive spaces.
    void build_runtime(const std::string& options = "") {
        const std::string cmd = "python3 " QV_SOURCE_DIR "/tests/tools/standin_runtime.py build '" +
                                home().string() + "' " + options + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    json start() {
        // A refusal such as a missing script is still a successful result holding "ok": false.
        // Only an error result fails here, so the test that expects one calls the function
        // directly.
        auto reply = gateways::start_quorvinelda_bridge(state_, store_);
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.ok() ? *reply : json();
    }
    // A start can return before the bridge listens, so this asks every 50 ms until the limit. The
    // steady clock keeps the wait correct if the system time changes.
    static bool answers_within(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (gateways::loopback_health_ok(8742)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    static std::map<std::string, std::string> environment_of(std::uint32_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        std::map<std::string, std::string> env;
        // Entries in this file end with a NUL byte, not a line feed. Each is split at its first
        // "=", so "A=b=c" gives A the value "b=c".
        for (std::string entry; std::getline(in, entry, '\0');) {
            auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        return env;
    }
    // A bridge of an earlier run that serves nothing: an interpreter running a script of the
    // bridge's name.
    platform::ProcessHandle silent_bridge() {
        // Bridges are recognised by the script's name, so this copy counts as one although it lies
        // outside the runtime.
        const fs::path script = root() / "stale" / gateways::kBridgeScript;
        fs::create_directories(script.parent_path());
        // Opens no port, so the health check fails and the process cannot be reused. The long
        // sleep ensures that it ends only when something ends it.
        write(script, "import time\ntime.sleep(600)\n");
        auto h = platform::spawn_detached("python3", {script.string()});
        EXPECT_TRUE(h.ok()) << h.error();
        return h.ok() ? *h : platform::ProcessHandle{};
    }
    std::string env_file_key() {
        std::ifstream in(home() / ".env");
        for (std::string line; std::getline(in, line);) {
            // A match at position 0 means the line starts with the name; "API_SERVER_KEY=" is 15
            // characters long, so the value begins at index 15.
            if (line.rfind("API_SERVER_KEY=", 0) == 0) return line.substr(15);
        }
        return "";
    }

    RuntimeState state_;
    platform::MemoryCredentialStore store_;
};

}  // namespace

TEST_F(Bridge, StartsWithTheRuntimesPythonAndKeyThenIsReused) {
    build_runtime();
    write(home() / ".env", "API_SERVER_KEY=" + std::string(31, 'k') + "\n");
    const json reply = start();
    ASSERT_EQ(reply["ok"], true) << reply;
    const auto pid = reply["pid"].get<std::uint32_t>();
    // Without a tracked child the default handle is compared instead, so the check fails cleanly
    // rather than reading an empty optional.
    ASSERT_EQ(state_.tracked_child("bridge").value_or(platform::ProcessHandle{}).pid, pid);
    // Needed before the second start, because only a bridge that answers is reused.
    ASSERT_TRUE(answers_within(20s));

    const std::string key = env_file_key();
    EXPECT_EQ(key.size(), 32u);  // a 31-character key is replaced
    // The new key must not be the old one padded to 32 characters.
    EXPECT_NE(key, std::string(31, 'k') + "0");
    const auto env = environment_of(pid);
    EXPECT_EQ(env.at("API_SERVER_KEY"), key);
    // Both variables must match the key in the .env, or a client that reads the file would present
    // a key the bridge does not know.
    EXPECT_EQ(env.at("QUORVINELDA_BRIDGE_KEY"), key);
    EXPECT_EQ(env.at("HERMES_HOME"), home().string());
    EXPECT_EQ(env.at("QUORVINELDA_DATA_DIR"), data_dir().string());

    // The reply for a reused bridge carries no pid, so the next line checks that the first process
    // is still running.
    EXPECT_EQ(start(), json::parse(R"({"ok": true, "reused": true})"));
    EXPECT_TRUE(platform::is_process_alive(pid));
}

TEST_F(Bridge, StaleBridgesAreEndedAndReplaced) {
    build_runtime("--python-name python");  // only bin/python: still found
    write(home() / ".env", "API_SERVER_KEY=" + std::string(40, 'k') + "\n");
    const platform::ProcessHandle tracked = silent_bridge();
    // This one is never recorded in the state, so it can only be found by looking through the
    // running processes.
    const platform::ProcessHandle untracked = silent_bridge();
    state_.track_child("bridge", tracked);

    const json reply = start();
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_FALSE(platform::is_process_alive(tracked));
    EXPECT_FALSE(platform::is_process_alive(untracked));
    EXPECT_NE(reply["pid"], tracked.pid);
    EXPECT_EQ(state_.tracked_child("bridge")->pid, reply["pid"].get<std::uint32_t>());
    ASSERT_TRUE(answers_within(20s));
    // A 40-character key is long enough to keep, so it reaches the new process unchanged.
    EXPECT_EQ(environment_of(reply["pid"]).at("QUORVINELDA_BRIDGE_KEY"), std::string(40, 'k'));
}

TEST_F(Bridge, MissingScriptOrPythonIsAnsweredAfterTheOldBridgesGo) {
    build_runtime("--no-venv");
    const platform::ProcessHandle stale = silent_bridge();
    state_.track_child("bridge", stale);
    EXPECT_EQ(start(), json::parse(R"({"ok": false, "error": "hermes python missing"})"));
    // The old bridge is ended before the missing interpreter is reported, so a failed start leaves
    // neither a process nor a tracked child.
    EXPECT_FALSE(platform::is_process_alive(stale));
    EXPECT_FALSE(state_.tracked_child("bridge"));

    fs::create_directories(root() / "source/tools");
    set("QUORVINELDA_SOURCE_DIR", root() / "source");
    // The interpreter is still missing, yet the script is named: the script is looked for first,
    // here in a source folder whose tools folder is empty.
    EXPECT_EQ(start(), json::parse(R"({"ok": false, "error": "bridge script missing"})"));
    // Nothing is written for a start that cannot happen.
    EXPECT_FALSE(fs::exists(home() / ".env"));
}

TEST_F(Bridge, AKeyThatCannotBeStoredRejectsTheStart) {
    build_runtime();
    // A folder cannot be read or replaced as a file, so there is no place to keep the key.
    fs::create_directories(home() / ".env");  // a folder where the .env belongs
    auto reply = gateways::start_quorvinelda_bridge(state_, store_);
    EXPECT_FALSE(reply.ok());
    // The failure comes before a child is recorded, so a later start finds no leftover entry.
    EXPECT_FALSE(state_.tracked_child("bridge"));
}
