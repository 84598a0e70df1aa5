// Display names from the registry, the roster and its four editing commands.

#include "runtime/profiles/roster.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json_io.h"
#include "native/profiles/profile_home.h"
#include "runtime/profiles/registry.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace qv;
using namespace qv::profiles;

namespace {

// Gives the tests the two documents that the roster commands share: the registry with its agents
// and the settings with the current agent. The helpers go to the files on each call and keep no
// copy, so a check sees what a command really wrote. registry_doc() and settings_doc() throw on
// broken JSON, which is why the tests for broken documents compare the raw text from read()
// instead.
class Roster : public qv::test::ProfileHome {
  protected:
    fs::path registry() const { return data_dir() / "agents_registry.json"; }
    fs::path settings() const { return data_dir() / "settings.json"; }
    // Replaces the whole registry, so entries from earlier steps of a test are gone.
    void registry_of(const json& agents) { write(registry(), json{{"agents", agents}}.dump()); }
    json registry_doc() const { return json::parse(read(registry())); }
    json settings_doc() const { return json::parse(read(settings())); }
};

}  // namespace

// The candidate is trimmed first. One that equals the fallback apart from ASCII case yields the
// fallback's own spelling. Otherwise blank texts, texts with # or a backslash, those naming
// SOUL.md, and the words soul and master in any case are refused.
TEST(DisplayNames, AcceptOrRefuseACandidate) {
    struct Case {
        const char* candidate;
        const char* fallback;
        std::optional<std::string> expected;
    } cases[] = {
        {"  Ada  ", "x", "Ada"},
        {"   ", "x", std::nullopt},
        {"a#b", "x", std::nullopt},
        {"\\x", "x", std::nullopt},
        {"my SOUL.MD", "x", std::nullopt},
        {"Soul", "x", std::nullopt},
        {"MASTER", "x", std::nullopt},
        {"ALICE", "alice", "alice"},  // the fallback's letter case wins
        {"Hermes", "Hermes", "Hermes"},
        {"ÉLAN", "élan", "ÉLAN"},  // only ASCII letters compare without case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accept_display_name(c.candidate, c.fallback), c.expected) << c.candidate;
    }
}

TEST_F(Roster, DisplayNamesFromRegistryThenSettings) {
    // No registry: the master under the settings name or "Master", a profile under its id.
    EXPECT_EQ(registry_display_name("Hermes"), "Master");
    // This settings document names no folder, so its name counts as the master's.
    write(settings(), json{{"agent", {{"name", "Boss from settings"}}}}.dump());
    EXPECT_EQ(registry_display_name("master"), "Boss from settings");
    EXPECT_EQ(registry_display_name(" writer "), "writer");

    // An entry's profile is tried before its name, and the id is the last resort. alice shows her
    // profile "alice" although her name is "Alice Chen". bob's profile SOUL.md is refused, so
    // Bobby is shown. carol has both refused and falls back to her id. DAN matches the id without
    // case and takes its spelling.
    registry_of(json::array({
        {{"id", "hermes"}, {"name", "Hermes"}},  // a default name: the settings name wins
        {{"id", "alice"}, {"name", "Alice Chen"}, {"profile", "alice"}},
        {{"id", "bob"}, {"name", "Bobby"}, {"profile", "SOUL.md"}},
        {{"id", "carol"}, {"name", "#x"}, {"profile", "master"}},
        {{"id", "dan"}, {"profile", "DAN"}},
    }));
    EXPECT_EQ(registry_display_name("Hermes"), "Boss from settings");
    EXPECT_EQ(registry_display_name("alice"), "alice");
    EXPECT_EQ(registry_display_name("bob"), "Bobby");
    EXPECT_EQ(registry_display_name("carol"), "carol");
    EXPECT_EQ(registry_display_name("dan"), "dan");

    // Naming an agent writes the profile field as well as the name. That is why the new name shows
    // here, where the old profile "alice" hid it before.
    ASSERT_TRUE(set_registry_agent_name("alice", "Alice Chen", false));
    EXPECT_EQ(registry_display_name("alice"), "Alice Chen");
    // A name of the master's own in the registry goes before the settings name, unlike the default
    // "Hermes" above.
    ASSERT_TRUE(set_registry_agent_name("Hermes", "Boss", true));
    EXPECT_EQ(registry_display_name("Hermes"), "Boss");
}

TEST_F(Roster, NamingChangesOnlyTheFirstEntryAndKeepsABrokenRegistry) {
    // Two ids that differ in letter case alone and an element that is no object. The first match
    // is changed and the rest must come back as they were.
    registry_of(json::array({{{"id", "alice"}, {"model", "m"}}, {{"id", "Alice"}}, 7}));
    ASSERT_TRUE(set_registry_agent_name("ALICE", "Al", false));
    const json agents = registry_doc()["agents"];
    ASSERT_EQ(agents.size(), 3u);
    // The id takes the caller's spelling, "ALICE" in place of "alice", and fields that naming does
    // not concern, such as model, are kept.
    EXPECT_EQ(agents[0], (json{{"id", "ALICE"},
                               {"model", "m"},
                               {"name", "Al"},
                               {"profile", "Al"},
                               {"is_master", false}}));
    EXPECT_EQ(agents[1], (json{{"id", "Alice"}}));
    EXPECT_EQ(agents[2], 7);

    write(registry(), "{broken");
    EXPECT_FALSE(set_registry_agent_name("alice", "A", false));
    EXPECT_EQ(read(registry()), "{broken");
}

TEST_F(Roster, ListsTheMasterFirstThenProfilesByUnicodeLowerCase) {
    // With no config and no profiles the master is still listed, with empty texts and the default
    // temperature 0.7.
    EXPECT_EQ(list_agents(), (json{{"active", "Hermes"},
                                   {"items", json::array({{{"extra", json::object()},
                                                           {"id", "Hermes"},
                                                           {"master", true},
                                                           {"model", ""},
                                                           {"name", "Master"},
                                                           {"provider", ""},
                                                           {"temperature", 0.7}}})},
                                   {"ok", true},
                                   {"orchestrator_profile", ""}}));

    write(home() / "config.yaml",
          "model:\n  default: big\n  provider: gemini\n  temperature: '0.3'\nkanban:\n"
          "  orchestrator_profile: 'writer'\n");
    // A SOUL.md, a config.yaml or a skills folder is each enough to list a profile. The folders
    // "empty", "HERMES" and ".backup" must be left out, so the five items are the master, p1, p2,
    // p3 and the folder named master.
    write(profile("p1") / "SOUL.md", "x");
    write(profile("p2") / "config.yaml", "model:\n  default: m2\n  temperature: warm\n");
    fs::create_directories(profile("p3") / "skills");
    fs::create_directories(profile("empty"));
    fs::create_directories(profile("HERMES") / "skills");
    fs::create_directories(profile(".backup") / "skills");
    write(profile("master") / "SOUL.md", "x");
    registry_of(json::array({{{"id", "p1"}, {"profile", "beta"}},
                             {{"id", "p2"}, {"profile", "Émile"}},
                             {{"id", "p3"}, {"profile", "émile b"}}}));
    const json reply = list_agents();
    EXPECT_EQ(reply["orchestrator_profile"], "writer");
    const json& items = reply["items"];
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]["model"], "big");
    EXPECT_EQ(items[0]["provider"], "google");
    // The config holds '0.3' in quotes, and the reply must still give a number.
    EXPECT_EQ(items[0]["temperature"], 0.3);
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item["name"]);
    // É lower-cases to é, which sorts after every ASCII letter. A folder named master is shown
    // as the master is.
    EXPECT_EQ(names, (std::vector<std::string>{"Master", "beta", "Master", "Émile", "émile b"}));
    // The folder named master shares the master's display name, but the flag tells the two apart.
    EXPECT_EQ(items[2]["master"], false);
    EXPECT_EQ(items[3]["model"], "m2");
    // "warm" is not a number, so the default applies rather than an error.
    EXPECT_EQ(items[3]["temperature"], 0.7);
    EXPECT_EQ(items[4]["model"], "");
}

TEST_F(Roster, RenameSwitchAndFirstRun) {
    EXPECT_EQ(*rename_agent("writer", "   "), (json{{"error", "empty name"}, {"ok", false}}));
    // The blank name is refused before anything is written, so no settings file appears.
    EXPECT_FALSE(fs::exists(settings()));

    EXPECT_EQ(*rename_agent(" writer ", "  Ada "), (json{{"ok", true}}));
    // Renaming an agent also makes it the current one: the folder and the name are set together.
    EXPECT_EQ(settings_doc()["agent"], (json{{"folder", "writer"}, {"name", "Ada"}}));
    EXPECT_EQ(registry_display_name("writer"), "Ada");

    ASSERT_TRUE(rename_agent("MASTER", "Boss"));
    EXPECT_EQ(settings_doc()["agent"]["folder"], "Hermes");
    // The second entry, because renaming writer above had already added the first one.
    EXPECT_EQ(registry_doc()["agents"][1],
              (json{{"id", "Hermes"}, {"is_master", true}, {"name", "Boss"}, {"profile", "Boss"}}));

    EXPECT_EQ(*switch_agent("  "), (json{{"error", "missing agent"}, {"ok", false}}));
    EXPECT_EQ(*switch_agent(" writer "), (json{{"id", "writer"}, {"ok", true}}));
    // Switching replaces the folder and leaves the rest of the agent section, the name included,
    // as it was.
    EXPECT_EQ(settings_doc()["agent"], (json{{"folder", "writer"}, {"name", "Boss"}}));

    // The settings' name is the current agent's: once a teammate is renamed it names that
    // teammate, never the master as well.
    write(registry(),
          json{{"agents", json::array({json{{"id", "writer"}, {"name", "Writer"}}})}}.dump());
    write(settings(), json{{"agent", {{"folder", "Hermes"}, {"name", "Boss"}}}}.dump());
    EXPECT_EQ(registry_display_name("Hermes"), "Boss");
    // An empty folder stands for the master too, so the name is still the master's.
    write(settings(), json{{"agent", {{"folder", ""}, {"name", "Boss"}}}}.dump());
    EXPECT_EQ(registry_display_name("Hermes"), "Boss");
    ASSERT_TRUE(rename_agent("writer", "Tessa"));
    EXPECT_EQ(settings_doc()["agent"], (json{{"folder", "writer"}, {"name", "Tessa"}}));
    EXPECT_EQ(registry_display_name("writer"), "Tessa");
    // The registry has no entry for the master here and the settings name now belongs to writer,
    // so the built-in name remains.
    EXPECT_EQ(registry_display_name("Hermes"), "Master");

    write(settings(), json{{"agent", {{"provider", "openai"}}}, {"other", 1}}.dump());
    // The blank name is stored as an empty text and the model is trimmed to "m1". The stored
    // provider and the unrelated key "other" survive.
    EXPECT_EQ(*apply_first_run_profile("  ", "", " m1 "), (json{{"ok", true}}));
    EXPECT_EQ(settings_doc(),
              (json{{"agent",
                     {{"folder", "Hermes"}, {"model", "m1"}, {"name", ""}, {"provider", "openai"}}},
                    {"other", 1},
                    {"themeId", "default"}}));
    EXPECT_EQ(registry_display_name("Hermes"), "Master");

    // A settings document that cannot be read is neither replaced nor followed by a registry
    // change.
    write(settings(), "{nope");
    // Kept as text, so that any rewriting of the registry shows, even one with equal content.
    const std::string before = read(registry());
    EXPECT_FALSE(rename_agent("writer", "X"));
    EXPECT_FALSE(switch_agent("writer"));
    EXPECT_FALSE(apply_first_run_profile("X", "", ""));
    EXPECT_EQ(read(settings()), "{nope");
    EXPECT_EQ(read(registry()), before);
}

TEST_F(Roster, RenameReportsARegistryItCouldNotWrite) {
    write(registry(), "{broken");
    auto reply = rename_agent("writer", "Ada");
    // A failed Result and not a reply with ok false: the name was acceptable, but the registry
    // could not be updated.
    ASSERT_FALSE(reply);
    EXPECT_EQ(read(registry()), "{broken");
}

TEST_F(Roster, OrchestratorIsWrittenQuotedInTheKanbanSection) {
    // A missing config.yaml is reported as a refusal.
    EXPECT_EQ(*set_orchestrator_profile("writer"),
              (json{{"error", "config.yaml missing"}, {"ok", false}}));
    write(home() / "config.yaml", "model:\n  default: x\n");
    EXPECT_EQ(*set_orchestrator_profile(" o'neil "),
              (json{{"ok", true}, {"orchestrator_profile", "o'neil"}}));
    // The name is trimmed and its quote doubled, so o'neil is stored as 'o''neil'. The new section
    // goes after a blank line at the end and the model section is untouched.
    EXPECT_EQ(read(home() / "config.yaml"),
              "model:\n  default: x\n\nkanban:\n  orchestrator_profile: 'o''neil'\n");
    ASSERT_TRUE(set_orchestrator_profile(" writer "));
    EXPECT_EQ(list_agents()["orchestrator_profile"], "writer");
    // Any spelling of the master, or a blank name, is stored as an empty value. The line in the
    // section is replaced each time and no second kanban section is added.
    for (const char* master : {"Hermes", "MASTER", "  "}) {
        EXPECT_EQ((*set_orchestrator_profile(master))["orchestrator_profile"], "") << master;
    }
    EXPECT_EQ(read(home() / "config.yaml"),
              "model:\n  default: x\n\nkanban:\n  orchestrator_profile: ''\n");

    // An unchanged file is not rewritten (its time stays); a line break is refused.
    struct stat before {};
    ::stat((home() / "config.yaml").c_str(), &before);
    ASSERT_TRUE(set_orchestrator_profile(""));
    struct stat after {};
    ::stat((home() / "config.yaml").c_str(), &after);
    // A file written anew and renamed into place would have another inode number, so an equal
    // number shows that the old file is still there.
    EXPECT_EQ(before.st_ino, after.st_ino);
    // The text after the line break would otherwise stand in the config as a line of its own.
    EXPECT_FALSE(set_orchestrator_profile("a\nb: c"));
}
