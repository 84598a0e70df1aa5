// The n8n installer and start against the stand-in npm and n8n (tests/tools/standin_n8n.py).
// Starting n8n binds its fixed port, so those tests run only in a private network namespace
// (the CTest entry hermes_private_net).

#include "runtime/hermes/n8n_server.h"

#include <fstream>
#include <thread>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "hermes_test_env.h"
#include "runtime/hermes/background_tasks.h"
#include "runtime/hermes/n8n_launcher.h"

namespace qv::hermes::testing {
namespace {

using namespace std::chrono_literals;

const std::string kStandinN8n = QV_SOURCE_DIR "/tests/tools/standin_n8n.py";

// Polls up to 30 s; no test depends on how fast its peer is.
template <class F>
bool eventually(F f) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, since the condition may have come true during the final
    // sleep.
    return f();
}

using N8nInstaller = HermesEnv;

TEST_F(N8nInstaller, RunsHiddenAndReportsThroughItsStatusFile) {
    // The tools folder exists but has no install_n8n.sh, so the launch must fail by naming the
    // script, and the status stays an empty object rather than a half-begun phase.
    fs::create_directories(root() / "source/tools");
    ::setenv("QUORVINELDA_SOURCE_DIR", (root() / "source").c_str(), 1);
    auto missing = launch_n8n_installer();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "missing install_n8n.sh");
    EXPECT_EQ(n8n_install_status(), json::object());

    ::setenv("QUORVINELDA_SOURCE_DIR", QV_SOURCE_DIR, 1);
    write_script(root() / "bin/npm", "exec /usr/bin/python3 '" + kStandinN8n + "' npm \"$@\"");
    auto started = launch_n8n_installer();
    ::unsetenv("QUORVINELDA_SOURCE_DIR");
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ((*started)["ok"], true);
    // A launch that succeeds says only that the installer was started. How it ended is learned
    // from the status, so the test polls until the phase is done.
    EXPECT_TRUE(eventually([] { return n8n_install_status().value("phase", "") == "done"; }))
        << n8n_install_status();
    EXPECT_EQ(n8n_install_status(), (json{{"message", "n8n is installed"}, {"phase", "done"}}));
    EXPECT_EQ(find_n8n_cmd(), root() / "local/npm/bin/n8n");
}

class PrivateNetN8n : public HermesEnv {
  protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp and skips the test body, but GoogleTest still calls TearDown.
        // That is why TearDown tests the same variable before it undoes anything.
        if (std::getenv("QV_HERMES_PRIVATE_NET") == nullptr) {
            GTEST_SKIP()
                << "runs in a private network namespace only (ctest -R hermes_private_net)";
        }
        HermesEnv::SetUp();
        fs::create_directories(root() / "source/tools");
        std::ofstream(root() / "source/tools/quorvinelda_n8n_mcp.py") << "x = 1\n";
        ::setenv("QUORVINELDA_SOURCE_DIR", (root() / "source").c_str(), 1);
        // Counts the calls instead of starting a master gateway, so a test can tell whether the
        // wiring asked for a restart.
        control_.start = [this](RuntimeState&, platform::CredentialStore&, const fs::path&) {
            ++restarts_;
        };
    }
    void TearDown() override {
        if (std::getenv("QV_HERMES_PRIVATE_NET") == nullptr) return;
        release_tracked_children(state_);
        ::unsetenv("QUORVINELDA_SOURCE_DIR");
        HermesEnv::TearDown();
    }
    // Fills the npm prefix directly, without the installer, so that the start tests do not depend
    // on the installation test.
    void install_standin() {
        auto run = platform::run_hidden_capture(
            "/usr/bin/python3", {kStandinN8n, "install", (root() / "local/npm").native()});
        ASSERT_EQ(run.exit_code, 0);
    }
    // A log that does not exist yet gives an empty list, so callers can poll this before the
    // started process has written its first line.
    std::vector<json> standin_log() {
        std::vector<json> out;
        std::ifstream in(root() / "local/npm/standin-n8n.log");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }

    RuntimeState state_;
    platform::MemoryCredentialStore store_;
    MasterGatewayControl control_;
    int restarts_ = 0;
};

TEST_F(PrivateNetN8n, NotInstalledTouchesNothing) {
    const fs::path home = build_home("local/hermes");
    // Wiring would edit config.yaml, so an unchanged file shows that the check for an installed
    // n8n comes before it.
    const std::string before = read(home / "config.yaml");
    EXPECT_EQ(*start_n8n_gateway(state_, store_, control_),
              (json{{"error", "not_installed"}, {"ok", false}}));
    EXPECT_EQ(read(home / "config.yaml"), before);
}

TEST_F(PrivateNetN8n, WiresStartsOnceAndTracks) {
    const fs::path home = build_home("local/hermes");
    install_standin();
    auto first = start_n8n_gateway(state_, store_, control_);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ((*first)["ok"], true);
    // The first start writes the wiring into the home, and that change is what calls for the
    // single gateway restart counted below.
    EXPECT_EQ((*first)["mcp"]["changed"], true);
    EXPECT_EQ(restarts_, 1);
    const auto pid = (*first)["pid"].get<std::uint32_t>();
    EXPECT_EQ(state_.tracked_child("n8n")->pid, pid);
    // The start can answer before the new process has logged its arguments and environment, hence
    // the wait.
    ASSERT_TRUE(eventually([&] { return !standin_log().empty(); }));
    const json start = standin_log().front();
    // The braces build a JSON array of one string, so the process must have been given exactly one
    // argument.
    EXPECT_EQ(start["argv"], json{"start"});
    EXPECT_EQ(start["env"], json(n8n_environment()));

    // While it runs, another start answers the same process and starts nothing.
    auto second = start_n8n_gateway(state_, store_, control_);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ((*second)["pid"], pid);
    // The wiring is already in place, so it reports no change; the log still has just the line of
    // the first start.
    EXPECT_EQ((*second)["mcp"]["changed"], false);
    EXPECT_EQ(standin_log().size(), 1u);
}

TEST_F(PrivateNetN8n, StartsEvenWhenTheWiringCannotBeDone) {
    // No home is built here, so there is no Hermes interpreter to wire. The failure is reported
    // inside the mcp member while the outer reply stays ok, and with nothing changed no restart is
    // asked for.
    install_standin();
    auto reply = start_n8n_gateway(state_, store_, control_);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ((*reply)["ok"], true);
    EXPECT_EQ((*reply)["mcp"], (json{{"error", "hermes python missing"}, {"ok", false}}));
    EXPECT_EQ(restarts_, 0);
    EXPECT_TRUE(platform::is_process_alive((*reply)["pid"].get<std::uint32_t>()));
}

}  // namespace
}  // namespace qv::hermes::testing
