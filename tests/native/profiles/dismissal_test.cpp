// The dismissal preview and the dismissal on folders: the shapes, the refused ids, what is
// removed and what is left, and a folder that will not go. Stopping a live gateway is checked with
// the stand-in runtime in tests/checks/roster.sh.

#include "runtime/profiles/dismissal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/json_io.h"
#include "native/profiles/profile_home.h"
#include "runtime/profiles/registry.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace qv;
using namespace qv::profiles;

namespace {

// The dismissal settings are shared by the whole process, so they are saved before each test and
// put back after it. That also drops the remove_tree hooks, which capture locals of a finished
// test by reference. With both waits at zero, retries and the gateway wait cost no time.
class Dismissal : public qv::test::ProfileHome {
  protected:
    void SetUp() override {
        ProfileHome::SetUp();
        saved_ = dismissal_settings();
        dismissal_settings().removal_pause = 0ms;
        dismissal_settings().gateway_wait = 0ms;
    }
    void TearDown() override {
        dismissal_settings() = saved_;
        ProfileHome::TearDown();
    }
    fs::path agents() const { return data_dir() / "agents"; }
    fs::path registry() const { return data_dir() / "agents_registry.json"; }
    void registry_of(const json& list) { write(registry(), json{{"agents", list}}.dump()); }
    json settings_agent() const { return json::parse(read(data_dir() / "settings.json"))["agent"]; }

    RuntimeState state_;
    DismissalSettings saved_;
};

// The order matters, since the preview is compared as a whole array.
const json kWarnings =
    json::array({"irreversible", "current_only", "master_never_deleted", "hermes_profile",
                 "quorvinelda_data", "startup_vbs", "switch_to_master"});

}  // namespace

// Refusals come in two shapes. The master gets a full preview with can_dismiss false, wrapped in
// an error on dismissal, while an invalid id gets the same bare error from both calls.
TEST_F(Dismissal, MasterAndUnsafeIdsAreRefused) {
    write(data_dir() / "settings.json", json{{"agent", {{"folder", "Hermes"}}}}.dump());
    const json master = {{"can_dismiss", false},
                         {"error_key", "cannot_dismiss"},
                         {"id", "Hermes"},
                         {"name", "Master"},
                         {"ok", true},
                         {"targets", json::array()},
                         {"warning_keys", json::array({"master_protected"})}};
    // A missing or blank id ends at the master too, so leaving the id out cannot remove an agent
    // here.
    for (const auto& id :
         {std::optional<std::string>(), std::optional<std::string>("  "),
          std::optional<std::string>(" hermes "), std::optional<std::string>("MASTER")}) {
        EXPECT_EQ(preview_dismiss_agent(id), master);
        EXPECT_EQ(dismiss_agent(state_, id), (json{{"error", "master_protected"},
                                                   {"error_key", "cannot_dismiss"},
                                                   {"ok", false},
                                                   {"preview", master}}));
    }
    // Ids that are not plain names reach nothing, not even a folder outside that exists.
    write(home() / "keep.txt", "x");
    write(root() / "outside/agents/x/keep", "x");
    // Covers parent steps, both kinds of separator, an absolute path and a control character.
    for (const char* id : {"..", "../..", "a/b", "a\\..\\..", "/tmp", "a\x01b"}) {
        EXPECT_EQ(preview_dismiss_agent(std::string(id)),
                  (json{{"error", "invalid agent id"}, {"ok", false}}))
            << id;
        EXPECT_EQ(dismiss_agent(state_, std::string(id)),
                  (json{{"error", "invalid agent id"}, {"ok", false}}))
            << id;
    }
    EXPECT_TRUE(fs::exists(home() / "keep.txt"));
    EXPECT_TRUE(fs::exists(root() / "outside/agents/x/keep"));
    // A refused id must leave no dismissing mark, as that mark blocks gateway starts. A result
    // without a value fails the check as well.
    EXPECT_TRUE(state_.dismissing.with([](auto& s) { return s.empty(); }).value_or(false));
}

TEST_F(Dismissal, PreviewFindsFoldersIgnoringCaseAndTheRegistryLauncher) {
    write(profile("Alice") / "SOUL.md", "x");
    write(agents() / "ALICE" / "AGENT.md", "x");
    write(root() / "elsewhere/launch.sh", "x");
    // All three entries match the id when case is ignored. The first launcher does not exist and
    // the last is empty, so the second is the one reported.
    registry_of(
        json::array({{{"id", "alice"}, {"gateway_cmd", "/nowhere.sh"}},
                     {{"id", "ALICE"}, {"gateway_cmd", (root() / "elsewhere/launch.sh").string()}},
                     {{"id", "alice"}, {"gateway_cmd", ""}}}));
    // The id and name take the spelling of the profile folder, Alice, while the data path keeps
    // its own, ALICE.
    const json p = preview_dismiss_agent(std::string("alice"));
    EXPECT_EQ(
        p,
        (json{{"agent_data", (agents() / "ALICE").string()},
              {"can_dismiss", true},
              {"gateway_cmd", (root() / "elsewhere/launch.sh").string()},
              {"hermes_path", profile("Alice").string()},
              {"id", "Alice"},
              {"name", "Alice"},
              {"ok", true},
              {"targets",
               json::array({
                   {{"kind", "hermes_profile"}, {"path", profile("Alice").string()}},
                   {{"kind", "quorvinelda_data"}, {"path", (agents() / "ALICE").string()}},
                   {{"kind", "gateway_cmd"}, {"path", (root() / "elsewhere/launch.sh").string()}},
                   {{"kind", "registry"}, {"path", "agents_registry.json · Alice"}},
                   {{"kind", "startup_vbs"}, {"path", "start_all_hidden.sh · 移除 Alice gateway"}},
               })},
              {"warning_keys", kWarnings}}));

    // Nothing on disk: the two fixed targets; the profile's own launcher when it exists.
    const json ghost = preview_dismiss_agent(std::string("ghost"));
    EXPECT_EQ(ghost["hermes_path"], profile("ghost").string());
    // The registry and start-up targets are listed even when there is no folder or launcher to
    // remove.
    EXPECT_EQ(ghost["targets"].size(), 2u);
    write(profile("Bob") / "gateway-service/Hermes_Gateway_Bob.sh", "x");
    // Targets keep a fixed order and absent ones are left out. Bob has no data folder, so the
    // launcher moves up to index 1, right after the profile.
    EXPECT_EQ(
        preview_dismiss_agent(std::string("bob"))["targets"][1],
        (json{{"kind", "gateway_cmd"},
              {"path", (profile("Bob") / "gateway-service/Hermes_Gateway_Bob.sh").string()}}));
}

TEST_F(Dismissal, RemovesBothFoldersTheEntryAndTheCurrentMark) {
    write(profile("writer") / "SOUL.md", "x");
    write(agents() / "writer" / "AGENT.md", "x");
    write(agents() / "other" / "AGENT.md", "x");
    // A link inside the agent's folder is removed as a link; what it points to stays.
    write(root() / "outside/precious", "x");
    fs::create_directory_symlink(root() / "outside", profile("writer") / "link");
    // Both spellings of the agent leave the registry, though the result reports a single
    // registry:writer. The entry for other must survive.
    registry_of(json::array({{{"id", "Writer"}}, {{"id", "other"}}, {{"id", "writer"}}}));
    write(data_dir() / "settings.json",
          json{{"agent", {{"folder", "writer"}, {"name", "W"}}}}.dump());
    // The profile leaves the roster's folder in one step before anything of it is deleted.
    std::vector<std::string> listed_while_deleting;
    // Looks at the disk and the roster at the moment of deletion, then deletes for real, since a
    // hook that leaves the folder makes the dismissal fail.
    dismissal_settings().remove_tree = [&](const fs::path& folder) {
        if (!fs::exists(profile("writer"))) listed_while_deleting.push_back("gone");
        const json roster = list_agents();
        for (const auto& item : roster["items"]) {
            listed_while_deleting.push_back(item["id"]);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    };

    const json r = dismiss_agent(state_, std::string("writer"));
    // The first entry shows that the profile's own path was already empty when the first deletion
    // began. The count of zero shows that the roster did not list the agent during any deletion.
    EXPECT_EQ(listed_while_deleting.front(), "gone");
    EXPECT_EQ(std::count(listed_while_deleting.begin(), listed_while_deleting.end(), "writer"), 0);
    // The staging folder itself may remain, but nothing of the agent is left in it.
    EXPECT_TRUE(fs::is_empty(profile_staging_dir(home())));
    // The deleted list names the folders where the agent had them, not the staging place the
    // profile was moved to.
    EXPECT_EQ(r,
              (json{{"deleted", json::array({profile("writer").string(),
                                             (agents() / "writer").string(), "registry:writer"})},
                    {"errors", json::array()},
                    {"folder_gone", true},
                    {"id", "writer"},
                    {"message", "已解僱：writer · 已切回 master"},
                    {"name", "writer"},
                    {"ok", true}}));
    EXPECT_FALSE(fs::exists(profile("writer")));
    EXPECT_FALSE(fs::exists(agents() / "writer"));
    EXPECT_TRUE(fs::exists(agents() / "other" / "AGENT.md"));
    EXPECT_TRUE(fs::exists(root() / "outside/precious"));
    EXPECT_EQ(read_registry_agents(), (std::vector<json>{{{"id", "other"}}}));
    // Only the folder is switched back to the master; the stored display name stays.
    EXPECT_EQ(settings_agent(), (json{{"folder", "Hermes"}, {"name", "W"}}));
    EXPECT_TRUE(state_.dismissing.with([](auto& s) { return s.empty(); }).value_or(false));

    // An agent that names nothing at all is dismissed as well.
    EXPECT_EQ(dismiss_agent(state_, std::string("nobody"))["deleted"],
              json::array({"registry:nobody"}));
}

TEST_F(Dismissal, HoldsTheStartOfTheAgentsGatewayUntilItIsDone) {
    // The revival of the profiles runs beside a dismissal: a start of the agent's gateway under
    // way ends before anything is stopped or removed, and none begins while the folder goes.
    write(profile("writer") / "SOUL.md", "x");
    // Opens a start before the dismissal begins, so that the dismissal has something to wait for.
    ASSERT_TRUE(state_.begin_gateway_start("writer"));
    std::atomic<bool> start_ended{false};
    std::thread start([&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The dismissing mark has to appear while the start is still open: it is what tells this
        // thread to end it. The deadline lets the test fail instead of hanging if the mark never
        // comes.
        while (!state_.is_dismissing("writer") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        // Set before the start is ended, because the dismissal may go on as soon as it has ended
        // and the hook then reads this flag.
        start_ended = true;
        state_.end_gateway_start("writer", json{{"ok", true}});
    });
    std::vector<bool> while_removing;  // the start had ended; a new one could begin
    dismissal_settings().remove_tree = [&](const fs::path& folder) {
        // Expected to be true and then false: the earlier start is over, and a new one is refused
        // while the folder is being removed.
        while_removing = {start_ended.load(), state_.begin_gateway_start("writer")};
        std::error_code ec;
        fs::remove_all(folder, ec);
    };
    const json r = dismiss_agent(state_, std::string("writer"));
    // The thread uses locals of this test, and destroying a std::thread that has not been joined
    // ends the program.
    start.join();
    EXPECT_EQ(r.value("ok", false), true) << r.dump();
    EXPECT_EQ(while_removing, (std::vector<bool>{true, false}));
    EXPECT_TRUE(state_.begin_gateway_start("writer"));  // free again once the dismissal is done
}

// Unless the profile folder goes, the later steps are not taken: the registry entry and the
// current agent stay as they were.
TEST_F(Dismissal, AFolderThatStaysLeavesTheAgentHalfDismissed) {
    write(profile("stuck") / "SOUL.md", "x");
    registry_of(json::array({{{"id", "stuck"}}}));
    write(data_dir() / "settings.json", json{{"agent", {{"folder", "stuck"}}}}.dump());
    int attempts = 0;
    // Deletes nothing, so every attempt finds the folder still there and the count shows how many
    // tries are made before giving up.
    dismissal_settings().remove_tree = [&](const fs::path&) { ++attempts; };

    const json r = dismiss_agent(state_, std::string("stuck"));
    EXPECT_EQ(attempts, 10);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["folder_gone"], false);
    EXPECT_EQ(r["errors"], json::array({"無法刪除 profile：" + profile("stuck").string()}));
    EXPECT_EQ(r["message"], "解僱未完成：stuck 的資料夾仍在");
    EXPECT_EQ(read_registry_agents().size(), 1u);
    EXPECT_EQ(settings_agent()["folder"], "stuck");
    // The mark outlives a failed dismissal, which keeps the agent's gateway from being started on
    // a half-removed folder. The lookup ignores case.
    EXPECT_TRUE(state_.is_dismissing("STUCK"));
}

// A registry that cannot be parsed is not rewritten, since that would lose its other entries. The
// folder is still removed, so folder_gone is true while ok is false, and the deleted list has no
// registry line.
TEST_F(Dismissal, ABrokenRegistryIsKeptAndReported) {
    write(profile("gone") / "SOUL.md", "x");
    write(registry(), "{broken");
    const json r = dismiss_agent(state_, std::string("gone"));
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["folder_gone"], true);
    EXPECT_EQ(r["deleted"], json::array({profile("gone").string()}));
    ASSERT_EQ(r["errors"].size(), 1u);
    EXPECT_EQ(read(registry()), "{broken");
}

// Removal is accepted by the place of the folder and not by its name alone: a direct child of this
// home's profiles folder passes.
TEST_F(Dismissal, FolderGuard) {
    write(profile("a") / "x", "x");
    write(home() / "other/profiles/b/x", "x");
    // In turn: the home itself, the folder of all profiles, a profiles folder deeper in the home,
    // a path with a parent step that would end at a valid profile, and an agents folder elsewhere.
    const fs::path refused[] = {home(), home() / "profiles", home() / "other/profiles/b",
                                profile("a") / ".." / "a", fs::path("/tmp/agents/x")};
    for (const auto& folder : refused) {
        auto r = remove_agent_folder(home(), folder);
        ASSERT_FALSE(r) << folder;
        EXPECT_EQ(r.error(), "refused");
    }
    // Checked before the accepted call below, which removes this same profile.
    EXPECT_TRUE(fs::exists(profile("a") / "x"));
    EXPECT_TRUE(fs::exists(home() / "other/profiles/b/x"));
    EXPECT_TRUE(remove_agent_folder(home(), profile("a")));
    EXPECT_FALSE(fs::exists(profile("a")));
}

TEST(DismissalNames, PortFromTheProfileEnv) {
    // Quotes, outer spaces, a plus sign and a carriage return are accepted around the number. An
    // unusable value is skipped and the search goes on, so abc gives way to 8923. The key is
    // case-sensitive, which rules out the 1, and 70000 does not fit in 16 bits. Zero is returned
    // as a value, distinct from no port.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"API_SERVER_PORT=\"9001\"\n", 9001},
        {"API_SERVER_PORT=abc\n  API_SERVER_PORT=+8923 \r\n", 8923},
        {"api_server_port=1\nAPI_SERVER_PORT=70000\nAPI_SERVER_PORT=\n", std::nullopt},
        {"X=1\nAPI_SERVER_PORT= 0", 0},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(env_api_server_port(text), port) << text;
}

// The trimmed id comes first, followed by the folder's name only if the two differ by more than
// case. So Alice and alice give one variant, while al and Bob give two.
TEST(DismissalNames, Variants) {
    EXPECT_EQ(agent_name_variants("/h/profiles/Alice", " alice "),
              std::vector<std::string>{"alice"});
    EXPECT_EQ(agent_name_variants("/h/profiles/Bob", "al"),
              (std::vector<std::string>{"al", "Bob"}));
}
