// Master and profile gateway starts against the stand-in runtime. The ports are fixed and the
// clean-ups end processes by their marks, so these tests run only inside private network and
// process namespaces (the CTest entry gateways_start sets that up).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/command_bindings.h"
#include "commands/dispatcher.h"
#include "core/json_io.h"
#include "platform/credential_store.h"
#include "platform/listeners.h"
#include "platform/proc_table.h"
#include "platform/process.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/gateways.h"
#include "runtime/hermes/hermes.h"
#include "runtime/profiles/profiles.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace qv;
using namespace qv::gateways;

namespace {

// Stored by SetUp as OPENAI_API_KEY. The text is distinctive, so file_holds can search the whole
// temp tree for it and any hit means that a start wrote the key to disk.
constexpr const char* kSecret = "sk-stored-secret-0123456789";

class GatewayStart : public qv::test::TempHome {
  protected:
    void SetUp() override {
        // The check comes before TempHome::SetUp, so a skipped test creates nothing. GoogleTest
        // still calls TearDown after a skip, which is why TearDown asks the same question before
        // it ends processes or restores timings.
        if (std::getenv("QV_GATEWAY_TESTS") == nullptr) {
            GTEST_SKIP() << "runs in private namespaces only (ctest -R gateways_start)";
        }
        TempHome::SetUp();
        // A copy, taken before the waits below are changed through the reference that
        // gateway_timings() returns.
        saved_timings_ = gateway_timings();
        home_ = local_dir() / "hermes";
        // Time enough for the stand-in's interpreter to come up on a busy machine.
        gateway_timings().master_wait = 30s;
        gateway_timings().profile_wait = 30s;
        // Needs home_ set. A fatal failure inside the helper returns from the helper alone, so
        // SetUp goes on, but GoogleTest then leaves out the test body.
        build_runtime();
        ASSERT_TRUE(credentials::write_env_key_credential(store_, "OPENAI_API_KEY", kSecret).ok());
    }
    void TearDown() override {
        if (std::getenv("QV_GATEWAY_TESTS") != nullptr) {
            // Order matters: tracked children go first, then whatever still carries a mark, then
            // background tasks get up to 30 s to finish. Only after that are the timings restored
            // and the base class torn down, so that neither changes under work still going on.
            release_tracked_children(state_);
            // Inside the test's own process namespace: whatever holds these words is the test's.
            platform::end_processes([](const std::vector<std::string>& argv) {
                // Joins the arguments with blanks so that a mark is found in whichever argument
                // holds it: a gateway shows "-m hermes_cli.main gateway run", the foreign listener
                // its extra last argument.
                std::string line;
                for (const auto& a : argv) line += a + " ";
                return line.find("hermes_cli.main") != std::string::npos ||
                       line.find("qv-foreign-listener") != std::string::npos;
            });
            hermes::wait_for_background_tasks(30s);
            gateway_timings() = saved_timings_;
        }
        TempHome::TearDown();
    }

    // Reads home_ at each call, so every helper built on it follows a later use_local_dir.
    const fs::path& home() const { return home_; }
    fs::path profile(const std::string& slug) const { return home() / "profiles" / slug; }
    // The runtime home of the program's own rule, under a local data folder of the given name.
    void use_local_dir(const fs::path& local) {
        set("LOCALAPPDATA", local);
        // Must stay in step with LOCALAPPDATA: the program derives the path from the variable, the
        // helpers from home_. The new home has no runtime yet, so build_runtime has to be called
        // again afterwards.
        home_ = local / "hermes";
    }
    // The text in single quotes for /bin/sh, so that any folder name reaches the tool whole.
    static std::string quoted(const std::string& text) {
        // Inside single quotes the shell treats every character literally except the single quote.
        // That one closes the text, adds an escaped quote and opens it again: it's becomes
        // 'it'\''s'.
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    // The home is quoted, but options goes in as it is, so it may hold several words or none.
    // ASSERT_EQ leaves only this helper; a test that calls it carries on with the failure
    // recorded.
    void build_runtime(const std::string& options = "") {
        const std::string cmd = "python3 " QV_SOURCE_DIR "/tests/tools/standin_runtime.py build " +
                                quoted(home().string()) + " " + options + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Sets how gateways of the current home behave, master and profiles alike, so call it before
    // the start under test. With "sleep" a gateway runs but does not answer within the wait; with
    // "late:2" it begins to listen only after a delay.
    void gateway_mode(const std::string& mode) {
        const std::string cmd = "python3 " QV_SOURCE_DIR
                                "/tests/tools/standin_runtime.py gateway-mode " +
                                quoted(home().string()) + " " + mode;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The file decides what kind of profile it is: config.yaml gets a small model block, while
    // another name, such as SOUL.md, gives a profile without a configuration.
    void make_profile(const std::string& slug, const std::string& file = "config.yaml") {
        write(profile(slug) / file,
              file == "config.yaml" ? "model:\n  provider: standin\n" : "x\n");
    }
    // The stand-in's record of every gateway it ran, one object per start.
    std::vector<json> gateway_runs() const {
        std::vector<json> runs;
        // Before the first start there is no log: the stream fails to open, getline ends the loop
        // at once and the result is empty. Tests use that to show that nothing was launched.
        std::ifstream in(home() / "standin-gateways.log");
        for (std::string line; std::getline(in, line);) runs.push_back(json::parse(line));
        return runs;
    }
    // Runs the whole master sequence: config, API key, then the start that is given the key.
    // Result::ok() only says that a reply came back; a held, busy or timed-out start passes here
    // with "ok": false inside the reply. Tests that expect an error Result call the functions
    // directly, since this helper would record it as a failure.
    json master() {
        (void)ensure_config_api_server(home(), kMasterGatewayPort);
        auto key = ensure_api_server_env(store_, home());
        EXPECT_TRUE(key.ok());
        auto reply = ensure_master_gateway(state_, store_, home(), key.value_or(""));
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.ok() ? *reply : json();
    }
    // As with master(), a timeout is a reply and not an error. With wait false the reply comes
    // without a health probe, so gateway_online is false even if the gateway comes up later.
    json start_profile(const std::string& slug, bool wait = true) {
        auto reply = start_profile_gateway(state_, store_, home(), profile(slug), slug, wait);
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.ok() ? *reply : json();
    }
    // Checks every 50 ms against the steady clock, which changes to the system time do not move.
    // The last call after the deadline catches a condition that became true during the final
    // sleep. The condition runs many times, so one that collects data must clear it first.
    static bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (cond()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return cond();
    }
    // Runs the stand-in gateway by hand, outside the program, with the given working folder and
    // HERMES_HOME: a gateway of that folder that the program did not start.
    platform::ProcessHandle run_gateway_by_hand(const fs::path& folder) {
        platform::SpawnOptions options;
        // Working folder and HERMES_HOME both name the folder, while the interpreter comes from
        // the current home's venv. RuntimeState is not told, so the process is not a tracked
        // child.
        options.cwd = folder;
        options.env = {{"HERMES_HOME", folder.string()}};
        auto started =
            platform::spawn_detached((home() / "hermes-agent/venv/bin/python3").string(),
                                     {"-m", "hermes_cli.main", "gateway", "run"}, options);
        EXPECT_TRUE(started.ok());
        return started.value_or(platform::ProcessHandle{});
    }
    // A small server answering /health with 200 that carries no gateway marks.
    platform::ProcessHandle run_foreign_listener(std::uint16_t port) {
        // The server reads only its first argument, the port. The word after it,
        // qv-foreign-listener, is unused by the code and is there for TearDown to find the process
        // by.
        const std::string code =
            "import http.server,sys\n"
            "class H(http.server.BaseHTTPRequestHandler):\n"
            "  def do_GET(self):\n"
            "    self.send_response(200); self.end_headers(); self.wfile.write(b'{}')\n"
            "  def log_message(self,*a): pass\n"
            "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n";
        platform::SpawnOptions options;
        // Started from the root folder, so that its working folder does not tie it to the runtime
        // home.
        options.cwd = "/";
        auto started = platform::spawn_detached(
            "python3", {"-c", code, std::to_string(port), "qv-foreign-listener"}, options);
        EXPECT_TRUE(started.ok());
        // Waits until the port answers, so the start under test meets a port that is already taken
        // and not one about to be.
        EXPECT_TRUE(eventually([&] { return loopback_health_ok(port); }));
        return started.value_or(platform::ProcessHandle{});
    }

    // GoogleTest builds a new fixture object for each test, so tracked children, start guards, the
    // update hold and the dismissing set do not carry over.
    RuntimeState state_;
    platform::MemoryCredentialStore store_;
    GatewayTimings saved_timings_;
    // Always LOCALAPPDATA plus "hermes"; change it only through use_local_dir.
    fs::path home_;
};

// Every name of a file or folder under root, at any depth.
std::set<std::string> names_under(const fs::path& root) {
    // Keeps the last path component only, so equal names in different folders count once. Errors
    // go to ec instead of being thrown, and a root that cannot be opened gives an empty set.
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.insert(it->path().filename().string());
    }
    return names;
}

// Direct children only. Taking this set before and after a start and subtracting shows what the
// start created at that level.
std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Reads each regular file whole and as bytes, so the text is also found in binary files, and stops
// at the first hit.
bool file_holds(const fs::path& root, const std::string& needle) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST_F(GatewayStart, MasterLaunchesWithTheKeysThenIsAlreadyRunning) {
    const json reply = master();
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(reply.value("gateway_online", false), true);
    EXPECT_EQ(reply["error"], nullptr);
    // The reply tells the length of the API key and not the key itself; the gateway's own record
    // must later show the same 32.
    EXPECT_EQ(reply.value("api_key_len", 0), 32);
    const fs::path launcher = home() / "gateway-service" / "Hermes_Gateway_master.sh";
    EXPECT_EQ(reply.value("cmd", ""), launcher.string());
    EXPECT_TRUE(fs::exists(home() / "gateway-service" / "Hermes_Gateway.sh"));
    EXPECT_TRUE(fs::exists(home() / "gateway-service" / "hydrate_wincred_env.py"));

    // The tracked process is the launcher; the gateway is the start script's process, which the
    // marker names and which listens on 8642.
    auto tracked = state_.tracked_child("master");
    // ASSERT, not EXPECT, because the value is dereferenced right below.
    ASSERT_TRUE(tracked.has_value());
    EXPECT_EQ(reply.value("pid", 0u), tracked->pid);
    EXPECT_EQ(platform::read_argv(static_cast<pid_t>(tracked->pid)),
              (std::vector<std::string>{"/bin/sh", launcher.string()}));
    const auto listener = master_port_listener_pid();
    ASSERT_TRUE(listener.has_value());
    EXPECT_EQ(read(home() / "gateway.hydrated.pid"), std::to_string(*listener));
    EXPECT_EQ(platform::read_proc_info(static_cast<pid_t>(*listener))->ppid,
              static_cast<pid_t>(tracked->pid));

    const auto runs = gateway_runs();
    ASSERT_EQ(runs.size(), 1u);
    const json& run = runs.front();
    EXPECT_EQ(run["argv"], json::array({"gateway", "run", "--accept-hooks"}));
    EXPECT_EQ(run["pid"], *listener);
    // The working folder is compared with the canonical path because a process sees its folder
    // with links resolved. HERMES_HOME is compared as plain text, since it is handed over as a
    // string.
    EXPECT_EQ(fs::path(run.value("cwd", "")), fs::canonical(home()));
    EXPECT_EQ(run["env"]["HERMES_HOME"], home().string());
    EXPECT_EQ(run["env"]["VIRTUAL_ENV"], (home() / "hermes-agent" / "venv").string());
    // rfind with position 0 matches only at the start, so this asks whether PATH begins with the
    // runtime's bin folder. The colon rules out a longer name such as bin2.
    EXPECT_EQ(run["env"]["PATH"].get<std::string>().rfind((home() / "bin").string() + ":", 0), 0u);
    EXPECT_EQ(run["env"]["PYTHONIOENCODING"], "utf-8");
    EXPECT_EQ(run["env"]["HERMES_GATEWAY_DETACHED"], "1");
    EXPECT_EQ(run["env"]["HERMES_ACCEPT_HOOKS"], "1");
    EXPECT_EQ(run["env"]["API_SERVER_ENABLED"], "true");
    EXPECT_EQ(run["port"], 8642);
    EXPECT_EQ(run["api_key_len"], 32);
    // The stored key reaches the gateway through its environment only.
    EXPECT_EQ(platform::read_environ_value(static_cast<pid_t>(*listener), "OPENAI_API_KEY"),
              std::string(kSecret));
    // Covers the launchers, the config and whatever else the start wrote under the temp root.
    EXPECT_FALSE(file_holds(root(), kSecret));

    const json again = master();
    EXPECT_EQ(
        again,
        (json{{"ok", true}, {"already", true}, {"gateway_online", true}, {"api_key_len", 32}}));
    EXPECT_EQ(gateway_runs().size(), 1u);
}

TEST_F(GatewayStart, AGatewayNotShownToBeOursIsSweptAndReplaced) {
    // Three ways in which the marker fails to vouch for the running gateway: no file at all (the
    // empty text), text that is not a number, and a number that is not the gateway's pid. Each
    // must lead to a new launch, although the old gateway answers /health.
    for (const char* marker : {"", "junk", "0"}) {
        SCOPED_TRACE(marker);
        const auto stale = run_gateway_by_hand(home());
        ASSERT_TRUE(eventually([] { return loopback_health_ok(kMasterGatewayPort); }));
        std::error_code ec;
        // The error code overload, because in the first round there may be no file to remove.
        fs::remove(home() / "gateway.hydrated.pid", ec);
        if (*marker != '\0') write(home() / "gateway.hydrated.pid", marker);
        const json reply = master();
        EXPECT_EQ(reply.value("gateway_online", false), true);
        // A pid appears only in the reply to a launch; a gateway taken over as already running
        // would give none.
        EXPECT_TRUE(reply.contains("pid"));
        EXPECT_FALSE(platform::is_process_alive(stale));
        EXPECT_NE(master_port_listener_pid(), stale.pid);
        // The port is fixed, so the round must free it and see it silent before the next round's
        // stale gateway can bind it.
        release_tracked_children(state_);
        ASSERT_TRUE(eventually([] { return !loopback_health_ok(kMasterGatewayPort); }));
    }
}

TEST_F(GatewayStart, AnotherProgramOnTheMasterPortIsLeftAlone) {
    // It answers /health with 200 just as a gateway would, so a health probe alone cannot tell the
    // two apart. The start has to end in an error that names the port, with the other program
    // still alive.
    const auto foreign = run_foreign_listener(kMasterGatewayPort);
    (void)ensure_config_api_server(home(), kMasterGatewayPort);
    auto key = ensure_api_server_env(store_, home());
    ASSERT_TRUE(key.ok());
    auto reply = ensure_master_gateway(state_, store_, home(), *key);
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("port 8642"), std::string::npos) << reply.error();
    EXPECT_TRUE(platform::is_process_alive(foreign));
    EXPECT_FALSE(state_.tracked_child("master").has_value());
    EXPECT_TRUE(gateway_runs().empty());
    EXPECT_TRUE(state_.begin_gateway_start("master"));  // the guard was given back
}

TEST_F(GatewayStart, HeldBusyAndNoInterpreter) {
    make_profile("alpha");
    // While an update holds the runtime, both kinds of start answer at once with held and the
    // reason. The profile reply carries started and slug as well.
    state_.update_hold = true;
    EXPECT_EQ(
        master(),
        (json{
            {"ok", false}, {"held", true}, {"gateway_online", false}, {"error", "hermes_update"}}));
    EXPECT_EQ(start_profile("alpha"), (json{{"ok", false},
                                            {"started", false},
                                            {"held", true},
                                            {"error", "hermes_update"},
                                            {"slug", "alpha"}}));
    state_.update_hold = false;
    EXPECT_TRUE(gateway_runs().empty());  // a held start revives nobody

    // Another start of the master is under way: this one waits for its gateway.
    gateway_timings().master_wait = 1s;
    // The test takes the guard itself to play the other start. No gateway ever comes up, so the
    // one-second wait runs out and the reply is busy. The guard must be handed back before the
    // next start, or that one would be busy too.
    ASSERT_TRUE(state_.begin_gateway_start("master"));
    EXPECT_EQ(master(), (json{{"ok", false}, {"busy", true}, {"gateway_online", false}}));
    state_.end_gateway_start("master");

    // No interpreter: an error, the guard given back, the profiles revived all the same.
    fs::remove_all(home() / "hermes-agent" / "venv");
    (void)ensure_config_api_server(home(), kMasterGatewayPort);
    auto key = ensure_api_server_env(store_, home());
    auto reply = ensure_master_gateway(state_, store_, home(), key.value_or(""));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "找不到 hermes-agent venv python");
    EXPECT_TRUE(state_.begin_gateway_start("master"));
}

// Of the seven folders and the master, three gateways may run: the master, alpha and soulful. Left
// out are the reserved name in capitals, the hidden folder, the profile being dismissed and the
// folder with neither config.yaml nor SOUL.md.
TEST_F(GatewayStart, RevivalStartsConfiguredProfilesOnly) {
    make_profile("alpha");               // config.yaml only
    make_profile("soulful", "SOUL.md");  // SOUL.md only
    make_profile("MASTER");
    make_profile(".hidden");
    make_profile("leaving");
    fs::create_directories(profile("skills-only") / "skills");
    state_.dismissing.with([](auto& set) { set.insert("leaving"); });
    master();
    std::set<std::string> started;
    // The revival may still be going on when master() returns, hence the polling. Each try clears
    // the set and reads the log again. Waiting for three or more and then comparing exactly lets
    // an unwanted fourth gateway fail the test.
    ASSERT_TRUE(eventually([&] {
        started.clear();
        for (const auto& run : gateway_runs()) {
            started.insert(fs::path(run.value("cwd", "")).filename().string());
        }
        return started.size() >= 3;
    }));
    EXPECT_EQ(started, (std::set<std::string>{"hermes", "alpha", "soulful"}));
    EXPECT_TRUE(state_.tracked_child("alpha").has_value());
    // No .env means that the revival passed over this folder without preparing it for a start.
    EXPECT_FALSE(fs::exists(profile("skills-only") / ".env"));
    EXPECT_TRUE(eventually([&] { return loopback_health_ok(profile_gateway_port("alpha")); }));

    // The next master start finds alpha answering (and soulful launched moments ago): nobody is
    // started again.
    const auto runs_before = gateway_runs().size();
    master();
    EXPECT_EQ(gateway_runs().size(), runs_before);
}

TEST_F(GatewayStart, TwoProfilesOfOneRulePortGetTwoPorts) {
    make_profile("beta");
    make_profile("delta");
    // The test stands on this collision: both names map to 8922. If the port rule changes, another
    // colliding pair has to be chosen. The profile started first keeps 8922 and the second moves
    // on to 8923.
    ASSERT_EQ(profile_gateway_port("beta"), 8922);
    ASSERT_EQ(profile_gateway_port("delta"), 8922);
    const json beta = start_profile("beta");
    EXPECT_EQ(beta.value("gateway_online", false), true);
    EXPECT_EQ(beta["api_server_port"], 8922);
    const json delta = start_profile("delta");
    EXPECT_EQ(delta.value("gateway_online", false), true);
    EXPECT_EQ(delta["api_server_port"], 8923);
    EXPECT_EQ(delta["gateway_api_url"], "http://127.0.0.1:8923");
    EXPECT_EQ(delta.value("started", false), true);
    // The line breaks on both sides demand the whole line, so a commented-out setting or a port
    // such as 89230 would not pass. In the config below, the six leading blanks check the nesting
    // depth too.
    EXPECT_NE(read(profile("delta") / ".env").find("\nAPI_SERVER_PORT=8923\n"), std::string::npos);
    EXPECT_NE(read(profile("delta") / "config.yaml").find("      port: 8923\n"), std::string::npos);
    // Stays false when the registry has no entry for delta, so a missing entry fails like a wrong
    // address.
    bool recorded = false;
    for (const auto& entry : profiles::read_registry_agents()) {
        if (entry.value("id", "") == "delta") {
            recorded = entry.value("gateway_api_url", "") == "http://127.0.0.1:8923";
        }
    }
    EXPECT_TRUE(recorded);
    // Each start finds its own gateway on its own port.
    EXPECT_EQ(start_profile("delta").value("already", false), true);
    EXPECT_EQ(start_profile("beta")["api_server_port"], 8922);
    // The rule alone still gives 8922 for delta; the port in use differs, so callers that want to
    // reach the gateway need own_profile_port.
    EXPECT_EQ(own_profile_port("delta"), 8923);
}

TEST_F(GatewayStart, EnsureProfileGatewayRefusesAndRestartsUnderTheFoldersCase) {
    // Passes only the slug: ensure_profile_gateway has to find the folder itself. Refusals come
    // back as replies with "ok": false, so the Result is expected to be ok even for them.
    auto ensure = [&](const std::string& slug) {
        auto reply = ensure_profile_gateway(state_, store_, slug);
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.value_or(json());
    };
    EXPECT_EQ(ensure("Master"), (json{{"ok", false}, {"error", "invalid profile"}}));
    EXPECT_EQ(ensure("HERMES"), (json{{"ok", false}, {"error", "invalid profile"}}));
    EXPECT_EQ(ensure("   "), (json{{"ok", false}, {"error", "invalid profile"}}));
    EXPECT_EQ(ensure("nobody"), (json{{"ok", false}, {"error", "找不到 profiles/nobody"}}));
    state_.dismissing.with([](auto& set) { set.insert("writer"); });
    // Blanks are trimmed and case is ignored before the look-up, so " Writer " meets the entry
    // "writer". No such folder exists yet, which shows that dismissal is checked before the folder
    // is looked for.
    EXPECT_EQ(ensure(" Writer "), (json{{"ok", false}, {"error", "dismissing"}}));
    state_.dismissing.with([](auto& set) { set.clear(); });

    make_profile("Writer");
    // Its name begins with the other's, so ending processes by a name prefix would take this
    // gateway down as well.
    make_profile("writer2");
    const json other = start_profile("writer2");
    ASSERT_EQ(other.value("gateway_online", false), true);
    const auto other_pid = other.value("pid", 0u);

    const json reply = ensure(" writer ");
    EXPECT_EQ(reply.value("gateway_online", false), true);
    EXPECT_EQ(reply.value("cmd_path", ""),
              (profile("Writer") / "gateway-service" / "Hermes_Gateway_Writer.sh").string());
    // The key is the folder's own spelling, Writer, and not the text that was asked for.
    EXPECT_TRUE(state_.tracked_child("Writer").has_value());
    EXPECT_EQ(reply["startup_vbs"].value("skipped", false), true);
    const auto first_pid = reply.value("pid", 0u);

    // Again: the running gateway of Writer is ended and a new one started; writer2 stays.
    const json again = ensure("writer");
    EXPECT_EQ(again.value("gateway_online", false), true);
    // Here ensure_profile_gateway differs from start_profile_gateway, which answers already when
    // the gateway is up: a second call ends the running one and launches anew.
    EXPECT_NE(again.value("pid", 0u), first_pid);
    EXPECT_FALSE(platform::is_process_alive(first_pid));
    EXPECT_TRUE(platform::is_process_alive(other_pid));
}

TEST_F(GatewayStart, AWaitThatRunsOutLetsTheGatewayGoUntilTheProgramEnds) {
    make_profile("slow");
    gateway_mode("sleep");
    gateway_timings().profile_wait = 500ms;
    const json reply = start_profile("slow");
    EXPECT_EQ(reply.value("ok", true), false);
    EXPECT_EQ(reply.value("error", ""), "gateway_timeout");
    EXPECT_EQ(reply.value("started", false), true);
    // After a timeout the slug no longer has a tracked child, yet the process lives on and the
    // reply still names its pid.
    EXPECT_FALSE(state_.tracked_child("slow").has_value());
    const auto pid = reply.value("pid", 0u);
    EXPECT_TRUE(platform::is_process_alive(pid));

    // Not waited for: started, nothing probed.
    make_profile("quick");
    // The mode is still "sleep", so a start that waited would time out; this one reports success
    // because it does not wait.
    const json quick = start_profile("quick", false);
    EXPECT_EQ(quick.value("ok", false), true);
    EXPECT_EQ(quick["error"], nullptr);
    EXPECT_EQ(quick.value("gateway_online", true), false);

    // Ends both gateways, including the timed-out one that tracked_child no longer reports, so
    // nothing outlives the program.
    EXPECT_TRUE(release_tracked_children(state_).empty());
    EXPECT_FALSE(platform::is_process_alive(pid));
    EXPECT_FALSE(platform::is_process_alive(quick.value("pid", 0u)));
}

TEST_F(GatewayStart, TheMastersWaitIsTwentySeconds) {
    // Puts the default values back over the 30 s from SetUp. The start below then really waits
    // twenty seconds.
    gateway_timings() = GatewayTimings{};
    EXPECT_EQ(gateway_timings().master_wait, 20s);
    EXPECT_EQ(gateway_timings().profile_wait, 45s);
    gateway_mode("sleep");
    const json reply = master();
    EXPECT_EQ(reply.value("error", ""), "gateway_timeout");
    EXPECT_EQ(reply.value("ok", true), false);
    EXPECT_TRUE(state_.tracked_child("master").has_value());  // the master stays tracked
}

TEST_F(GatewayStart, ARuntimeHomeWithQuotesDollarsBlanksAndNonAsciiStartsWhole) {
    // Each folder name would run, expand or split if any launcher line left it unquoted; the
    // second one would leave "home-ran" next to the home folder if its command ran.
    struct Row {
        std::string folder, profile;
    };
    // Between them the rows hold single and double quotes, dollar signs, blanks, backticks, a
    // backslash, a command substitution, a semicolon, a star and UTF-8 bytes beyond ASCII.
    const Row rows[] = {
        {"it's $HOME `x` \xC3\xA9", "alpha"},
        {"say \"hi\" \\ $(touch $HOME-ran); * \xE5\x88\x86", "beta"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        // Taken before the switch, because SetUp has already built a runtime in the usual place
        // and only what this row adds should count.
        const auto before = entries_of(root());
        use_local_dir(root() / row.folder);
        build_runtime();
        make_profile(row.profile);

        const json reply = master();
        EXPECT_EQ(reply.value("ok", false), true);
        EXPECT_EQ(reply.value("gateway_online", false), true);
        EXPECT_EQ(reply.value("cmd", ""),
                  (home() / "gateway-service" / "Hermes_Gateway_master.sh").string());
        const auto listener = master_port_listener_pid();
        ASSERT_TRUE(listener.has_value());
        const auto pid = static_cast<pid_t>(*listener);
        EXPECT_EQ(read(home() / "gateway.hydrated.pid"), std::to_string(*listener));
        EXPECT_EQ(platform::read_environ_value(pid, "HERMES_HOME"), home().string());
        EXPECT_EQ(platform::read_cwd(pid), fs::canonical(home()));

        // The revival after the start launches the profile's gateway from the same home.
        const std::uint16_t port = own_profile_port(row.profile);
        ASSERT_TRUE(eventually([&] { return loopback_health_ok(port); }));
        // Keyed by working folder, so a later run of the same folder replaces the earlier one.
        // Size two therefore means the master and one profile, however often each ran.
        std::map<fs::path, json> env_by_folder;
        for (const auto& run : gateway_runs())
            env_by_folder[fs::path(run.value("cwd", ""))] = run["env"];
        EXPECT_EQ(env_by_folder.size(), 2u);
        const json master_env = env_by_folder[fs::canonical(home())];
        EXPECT_EQ(master_env["HERMES_HOME"], home().string());
        EXPECT_EQ(master_env["VIRTUAL_ENV"], (home() / "hermes-agent" / "venv").string());
        EXPECT_EQ(master_env["PATH"].get<std::string>().rfind((home() / "bin").string() + ":", 0),
                  0u);
        const json profile_env = env_by_folder[fs::canonical(profile(row.profile))];
        EXPECT_EQ(profile_env["HERMES_HOME"], profile(row.profile).string());
        EXPECT_EQ(profile_env["VIRTUAL_ENV"], (home() / "hermes-agent" / "venv").string());

        // Nothing was made at a path where the name was split or expanded.
        auto added = entries_of(root());
        for (const auto& name : before) added.erase(name);
        // The fixture's own folders may first appear during the run, so they are dropped whether
        // or not they were there before.
        for (const char* own : {"home", "roaming", "config", "local", "data"}) added.erase(own);
        // One new entry, spelled exactly as the row has it. Had the second row's command run,
        // home-ran would be here too.
        EXPECT_EQ(added, std::set<std::string>{row.folder});
        EXPECT_EQ(entries_of(root() / row.folder), std::set<std::string>{"hermes"});
        const auto names = names_under(root());
        // Splits the name at blanks as an unquoted shell word would be. The first row gives it's,
        // $HOME, `x` and the last letter; none of them may be the name of a file or folder at any
        // depth.
        std::istringstream words(row.folder);
        for (std::string word; words >> word;) EXPECT_EQ(names.count(word), 0u) << word;

        // Both rows need port 8642, so the next one may start only when this row's gateways have
        // stopped answering.
        release_tracked_children(state_);
        ASSERT_TRUE(eventually(
            [&] { return !loopback_health_ok(kMasterGatewayPort) && !loopback_health_ok(port); }));
    }
}

namespace {

// This user's live processes that carry the gateway marks of `folder`: its gateway, or one of
// its launchers.
std::size_t marked_processes(const fs::path& folder, const std::vector<fs::path>& launchers) {
    std::size_t count = 0;
    for (const auto& info : platform::list_processes()) {
        // A process that has ended can stay in the table until its parent collects it; it must not
        // count as a gateway left behind.
        if (info.ended()) continue;
        const auto pid = static_cast<std::uint32_t>(info.pid);
        // One test with "or", so a process that carries both marks counts once.
        if (runs_gateway_of(pid, folder) || runs_launcher(pid, launchers)) ++count;
    }
    return count;
}

}  // namespace

TEST_F(GatewayStart, FailedStartsInARowLeaveOneGatewayChildAtMostAndNoneAtTheEnd) {
    make_profile("alpha");
    gateway_mode("sleep");
    gateway_timings().master_wait = 300ms;
    gateway_timings().profile_wait = 300ms;
    // With no grace, a profile launched moments ago is not spared by the next revival, which puts
    // the most strain on the clean-up of earlier failed starts.
    gateway_timings().revival_grace = 0ms;
    const auto master_marks = master_launcher_paths(home());
    const std::vector<fs::path> alpha_marks{profile_launcher_path(profile("alpha"), "alpha")};
    // A round tries alpha up to three times: in the master's revival, directly, and in the
    // explicit revival. If a failed start left its processes behind, the count would pass two
    // within a few rounds.
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(master().value("error", ""), "gateway_timeout");  // revives alpha as well
        EXPECT_EQ(start_profile("alpha").value("error", ""), "gateway_timeout");
        revive_profile_gateways(state_, store_);
        // A launcher and the gateway it runs as, per agent, at the very most.
        EXPECT_LE(marked_processes(home(), master_marks), 2u) << "round " << round;
        EXPECT_LE(marked_processes(profile("alpha"), alpha_marks), 2u) << "round " << round;
    }
    EXPECT_TRUE(release_tracked_children(state_).empty());
    // Polled, because processes may take a moment to leave the table after they are told to end.
    EXPECT_TRUE(eventually([&] {
        return marked_processes(home(), master_marks) == 0 &&
               marked_processes(profile("alpha"), alpha_marks) == 0;
    }));
}

TEST_F(GatewayStart, ASecondStartOfTheMasterJoinsTheOneUnderWay) {
    // The delay keeps the first start waiting long enough for the other callers to arrive while it
    // is under way.
    gateway_mode("late:2");
    (void)ensure_config_api_server(home(), kMasterGatewayPort);
    // Config and key are prepared once before the threads begin, so the threads compete only in
    // ensure_master_gateway.
    auto key = ensure_api_server_env(store_, home());
    ASSERT_TRUE(key.ok());
    // Sized in advance with a filler error: each thread writes its own element, so no lock is
    // needed and the vector never moves while they run.
    std::vector<Result<json>> replies(3, Result<json>(make_error("not run")));
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        callers.emplace_back([&, i] {
            replies[i] = ensure_master_gateway(state_, store_, home(), *key);
        });
    }
    // Every thread must be joined before the replies are read and before an ASSERT can leave the
    // test.
    for (auto& t : callers) t.join();
    std::set<std::uint32_t> pids;
    for (const auto& reply : replies) {
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply->value("gateway_online", false), true) << reply->dump();
        // A caller that joined the running start may answer without a pid, so only the pids that
        // are present are compared.
        if (reply->contains("pid")) pids.insert(reply->value("pid", 0u));
    }
    EXPECT_EQ(pids.size(), 1u);  // one launch answered every caller
    std::size_t master_runs = 0;
    for (const auto& run : gateway_runs()) {
        if (fs::path(run.value("cwd", "")) == home()) ++master_runs;
    }
    EXPECT_EQ(master_runs, 1u);
}

TEST_F(GatewayStart, CommandsOnOneGatewayKeepTheirOrderWhileOthersAnswerAtOnce) {
    // The real commands through the dispatcher, a profile gateway that listens only after a while.
    make_profile("slow");
    gateway_mode("late:3");
    OrderedExecutor ordered("test-ordered");
    ThreadExecutor pool(2, "test-pool");
    CommandContext ctx;
    ctx.runtime = &state_;
    ctx.credentials = &store_;
    CommandDispatcher dispatcher(ctx, all_command_bodies(), ordered, pool);
    std::mutex mu;
    std::vector<std::string> answered;
    std::vector<std::future<Result<json>>> pending;
    // Sends one command and files its future in sending order, while answered records the order of
    // the replies. The test compares the two.
    auto send = [&](const std::string& name, json payload) {
        // Shared, because the promise must live until the reply arrives, after send has returned,
        // and a promise cannot be copied into a callback that has to be copyable.
        auto done = std::make_shared<std::promise<Result<json>>>();
        pending.push_back(done->get_future());
        ASSERT_TRUE(dispatcher.dispatch(Call{name, Payload{std::move(payload)},
                                             [&, name, done](Result<json> r) {
                                                 {
                                                     // Replies may come on different threads. The name is
                                                     // recorded before the promise is set, so once all
                                                     // the futures are ready the list is complete.
                                                     std::lock_guard lock(mu);
                                                     answered.push_back(name);
                                                 }
                                                 done->set_value(std::move(r));
                                             }}));
    };
    // Start and dismissal concern the same agent and must keep this order; the two reads sent
    // after them must not wait for the slow gateway.
    send("ensure_profile_gateway", {{"slug", "slow"}});
    send("dismiss_agent", {{"agentId", "slow"}});
    send("load_settings", json::object());
    send("list_agents", json::object());
    for (auto& f : pending) ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    const json started = *pending[0].get();
    EXPECT_EQ(started.value("gateway_online", false), true) << started.dump();
    const auto dismissed = pending[1].get();
    ASSERT_TRUE(dismissed.ok()) << dismissed.error();
    EXPECT_EQ(dismissed->value("ok", false), true) << dismissed->dump();
    // The documents answered while the start waited; the dismissal came after the start.
    ASSERT_EQ(answered.size(), 4u);
    // Only the last two places are checked, since the two reads may finish in either order.
    EXPECT_EQ(answered[2], "ensure_profile_gateway");
    EXPECT_EQ(answered[3], "dismiss_agent");
    // The folder is gone, so the dismissal did its work after the start and was not undone by it.
    EXPECT_FALSE(fs::exists(profile("slow")));
}
