// Stopping the session's children, the recorded gateway pids of a folder, and the probe path
// check. The session stop ends processes by command line, so it runs only inside private
// namespaces (the CTest entry gateways_session_stop sets that up).

#include "runtime/gateways/session_stop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/process.h"
#include "runtime/gateways/health.h"
#include "runtime/gateways/ports.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace qv;
using namespace qv::gateways;

namespace {

// Replaces the whole file and writes the bytes as given. The folder must already exist, because a
// stream that fails to open reports nothing here.
void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// The result joins the pids of both files in ascending order without duplicates: 432 in both gives
// one entry, 77 and 5 give {5, 77}. In the lock file only a positive whole number under "pid"
// counts, not a string or a fraction. 4294967296 is one more than 32 bits can hold and is dropped.
// A broken lock file does not spoil a good pid file.
TEST(GatewayPids, FromPidAndLockFiles) {
    qv::test::TempDir dir;
    const fs::path d = dir.path;
    EXPECT_TRUE(gateway_pids_of_dir(d).empty());
    struct Case {
        const char* pid;
        const char* lock;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {" 432\n", R"({"pid": 432})", {432}},
        {"+77", R"({"pid": 5})", {5, 77}},
        {"abc", R"({"pid": "432"})", {}},
        {"-1", R"({"pid": -1})", {}},
        {"12x", R"({"pid": 1.5})", {}},
        {"4294967296", R"([1])", {}},
        {"9", "{broken", {9}},
    };
    // The folder is reused, so each case overwrites both files to leave nothing from the case
    // before.
    for (const auto& c : cases) {
        write(d / "gateway.pid", c.pid);
        write(d / "gateway.lock", c.lock);
        EXPECT_EQ(gateway_pids_of_dir(d), c.expected) << c.pid << " " << c.lock;
    }
}

TEST(GatewayPids, MasterPortAndPortZeroAreLeftAlone) {
    EXPECT_TRUE(kill_port_listeners(0, "/nowhere", {}).unmarked.empty());
    EXPECT_TRUE(kill_port_listeners(kMasterGatewayPort, "/nowhere", {}).unmarked.empty());
}

// A blank would split the request line, and a line end would let the path add header lines of its
// own. The exact error shows that the path is refused before any connection to port 1 is tried.
TEST(LocalHealthPath, BlanksAndControlCharactersSendNothing) {
    for (const char* path : {"/he alth", "/x\r\nHost: y", "/a\tb", "/\x7f"}) {
        EXPECT_EQ(probe_local_health(1, std::string(path)),
                  (json{{"error", "invalid path"}, {"ok", false}, {"status", 0}}))
            << path;
    }
}

TEST(SessionStop, EndsTrackedChildrenAndNamesThem) {
    if (std::getenv("QV_GATEWAY_TESTS") == nullptr) {
        GTEST_SKIP() << "runs in private namespaces only (ctest -R gateways_session_stop)";
    }
    // With nothing tracked the stop still succeeds and returns an empty list.
    EXPECT_EQ(stop_session_gateways(*std::make_unique<RuntimeState>()),
              (json{{"killed", json::array()}, {"ok", true}}));

    RuntimeState state;
    test::TempDir tools("qv-stop-");
    const fs::path script = tools.path / "quorvinelda_bridge_server.py";
    write(script, "import time\ntime.sleep(302)\n");
    auto master = platform::spawn_detached("sleep", {"300"});
    auto writer = platform::spawn_detached("sleep", {"301"});
    // A bridge this run never tracked goes too; a reader of the script and a process that only
    // names it stay, as does an unrelated process.
    auto bridge = platform::spawn_detached("python3", {script.string()});
    // Here the script is only a file that tail reads, so its path on the command line must not
    // count as a running bridge.
    auto reader = platform::spawn_detached("tail", {"-f", script.string()});
    // The word after the command text becomes $0, so the name is on the command line without being
    // run. The trailing exit 0 keeps the shell from replacing itself with sleep, which would drop
    // that name.
    auto naming =
        platform::spawn_detached("sh", {"-c", "sleep 302; exit 0", "quorvinelda_bridge_server.py"});
    auto other = platform::spawn_detached("sleep", {"303"});
    ASSERT_TRUE(master && writer && bridge && reader && naming && other);
    state.track_child("master", *master);
    state.track_child("writer", *writer);

    // Only tracked children are named in the reply; the untracked bridge is ended as well but not
    // listed. The list is sorted below because its order is not part of the check.
    const json reply = stop_session_gateways(state);
    std::vector<std::string> killed = reply["killed"];
    std::sort(killed.begin(), killed.end());
    EXPECT_EQ(killed, (std::vector<std::string>{"master:" + std::to_string(master->pid),
                                                "writer:" + std::to_string(writer->pid)}));
    // The map must be emptied too. If it cannot be read, value_or(false) makes the check fail
    // instead of pass.
    EXPECT_TRUE(state.children.with([](auto& m) { return m.empty(); }).value_or(false));
    EXPECT_FALSE(platform::is_process_alive(*master));
    EXPECT_FALSE(platform::is_process_alive(*writer));
    EXPECT_FALSE(platform::is_process_alive(*bridge));
    // The survivors are killed here, or their sleeps and the endless tail would outlast the test.
    for (const auto& stays : {*reader, *naming, *other}) {
        EXPECT_TRUE(platform::is_process_alive(stays));
        (void)platform::kill_process_tree(stays);
    }
}
