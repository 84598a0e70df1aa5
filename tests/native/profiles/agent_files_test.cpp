// Persona, memory and the profile metrics.

#include "runtime/profiles/agent_files.h"

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "platform/confirm.h"
#include "profile_home.h"
#include "support/answering_confirmer.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::profiles;

namespace {

using Answering = qv::test::AnsweringConfirmer;

// Adds an existing home folder to the base fixture. The tests need it from the start, because a
// persona write into a missing home fails instead of creating the folder.
class AgentFiles : public qv::test::ProfileHome {
  protected:
    void SetUp() override {
        ProfileHome::SetUp();
        fs::create_directories(home());
    }
};

// The UTF-8 byte order mark. Which results keep it differs: the stored persona and config_yaml do,
// while the metrics' soul, the memory text and the skill texts come back without it.
const std::string kBom = "\xEF\xBB\xBF";

}  // namespace

TEST_F(AgentFiles, SoulIsReadAsStoredAndReplacedOnlyAfterYes) {
    EXPECT_EQ(read_soul_file(), "");
    write(home() / "SOUL.md", kBom + "persona");
    EXPECT_EQ(read_soul_file(), kBom + "persona");
    EXPECT_EQ(profile_metrics()["soul"], "persona");

    // Each confirmer gives one fixed answer and records what it was asked, so a test can check
    // both the outcome and the question.
    Answering no(false), yes(true);
    EXPECT_EQ(*write_soul_file(&no, "changed"),
              json::parse(R"({"ok": false, "error": "cancelled"})"));
    EXPECT_EQ(*write_soul_file(nullptr, "changed"), cancelled_result());  // no one to ask: No
    // One entry only: the refused write asked once, and the call with no confirmer was turned down
    // without reaching this one.
    EXPECT_EQ(no.asked, std::vector<std::string>{"soul"});
    EXPECT_EQ(read(home() / "SOUL.md"), kBom + "persona");

    // Empty text is valid content. It leaves an empty file in place and does not count as a
    // removal or a cancelled write.
    auto written = write_soul_file(&yes, "");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, json({{"ok", true}, {"path", (home() / "SOUL.md").string()}}));
    EXPECT_TRUE(fs::exists(home() / "SOUL.md"));
    EXPECT_EQ(read(home() / "SOUL.md"), "");
    EXPECT_TRUE(write_soul_file(&yes, "bytes \xF0\x9F\x98\x80 as given").ok());
    EXPECT_EQ(read(home() / "SOUL.md"), "bytes \xF0\x9F\x98\x80 as given");

    // No folder is made for it, and nothing larger than the reader takes is written.
    EXPECT_FALSE(write_soul_file(&yes, std::string((4 << 20) + 1, 'a')).ok());
    fs::remove_all(home());
    EXPECT_FALSE(write_soul_file(&yes, "x").ok());
    EXPECT_FALSE(fs::exists(home()));
}

// The lookup goes in two steps, first memories/MEMORY.md and then the flat MEMORY.md, and in each
// step the profile's file comes before the home's. A blank result moves on to the next step, so a
// home memories/ file with text beats the profile's flat file.
TEST_F(AgentFiles, MemoryFallsBackFromProfileToHomeAndToMemoryMd) {
    fs::create_directories(profile("alice"));
    set_current_agent("alice");
    EXPECT_EQ(read_memory_file(), "");
    write(home() / "MEMORY.md", "home flat");
    EXPECT_EQ(read_memory_file(), "home flat");
    write(profile("alice") / "MEMORY.md", "profile flat");
    EXPECT_EQ(read_memory_file(), "profile flat");
    // The ideographic space U+3000 counts as white space here, so this file is blank and the flat
    // files are still used.
    write(home() / "memories/MEMORY.md", " \n\u3000\n");  // blank
    EXPECT_EQ(read_memory_file(), "profile flat");
    // Only the blank check ignores white space: the mark is dropped, but the spaces and the
    // newline around the text are returned.
    write(home() / "memories/MEMORY.md", kBom + "  home memory \n");
    EXPECT_EQ(read_memory_file(), "  home memory \n");
    write(profile("alice") / "memories/MEMORY.md", "profile memory");
    EXPECT_EQ(read_memory_file(), "profile memory");
    // A file of the agent that cannot be read does not fall back to the home's.
    write(profile("alice") / "SOUL.md", "caf\xE9");
    write(home() / "SOUL.md", "home soul");
    EXPECT_EQ(profile_metrics()["soul"], "");
    fs::create_directories(profile("alice") / "memories/USER.md");  // a folder: not a file
    write(home() / "memories/USER.md", "home notes");
    EXPECT_EQ(profile_metrics()["user_md"], "home notes");
    // Larger than 4 MiB: unreadable.
    write(profile("alice") / "memories/MEMORY.md", std::string((4 << 20) + 1, 'm'));
    // The home's memories/MEMORY.md still has text, yet it is passed over: the profile's oversized
    // file settles that step as empty, and the search goes on to the flat files.
    EXPECT_EQ(read_memory_file(), "profile flat");
    // An agent that names no folder reads the home's files.
    set_current_agent("../x");
    EXPECT_EQ(read_memory_file(), "  home memory \n");
}

TEST_F(AgentFiles, MetricsGatherEverythingWithTheirCaps) {
    // An empty home still yields every key, with empty or zero values, so a caller need not test
    // for absent ones.
    json m = profile_metrics();
    EXPECT_EQ(m, json::parse(R"({"ok": true, "display_name": "Master", "soul": "", "memory": "",
                                 "user_md": "", "skills": [], "config_yaml": "",
                                 "plugin_dirs": 0, "ops_messages": 0, "ops_sessions": 0,
                                 "ops_tasks": 0, "formula_version": 5, "quality_pass": 75})"));

    write(home() / "config.yaml", kBom + "model: x\n");
    // One character over the cap of 12000, so the last one is cut off.
    skill(master_skills(), "long", std::string(12001, 'a'));
    // The mark is dropped before the cap is applied. Counted in, it would push out part of the
    // 12000 letters.
    skill(master_skills(), "exact", kBom + std::string(12000, 'b'));
    // The cap counts characters, not bytes: 10000 c, one three-byte character and 1999 d make
    // 12000 characters in 12002 bytes.
    skill(
        master_skills(), "wide",
        std::string(6000, 'c') + std::string(4000, 'c') + "\xE6\xBC\xA2" + std::string(3000, 'd'));
    // The same id under both roots gives one entry, marked as bundled, so four skills come out of
    // the five written.
    skill(master_skills(), "shared/tool");
    skill(runtime_skills(), "shared/tool");
    fs::create_directories(home() / "plugins/one");
    // Neither a dot folder nor a plain file counts as a plugin, which leaves one.
    fs::create_directories(home() / "plugins/.hidden");
    write(home() / "plugins/file", "x");
    json channels = json::array();
    // Three channels of 201 sessions make 603. Of these 600 hold two messages each, so 1200
    // messages. The session whose messages are not a list counts as a session but adds no
    // messages.
    for (int c = 0; c < 3; ++c) {
        json sessions = json::array();
        for (int s = 0; s < 200; ++s) sessions.push_back({{"messages", json::array({1, 2})}});
        sessions.push_back({{"messages", "not a list"}});
        channels.push_back({{"sessions", sessions}});
    }
    channels.push_back("not an object");
    write(data_dir() / "chat_history.json", json({{"channels", channels}}).dump());
    write(data_dir() / "settings.json", R"({"agent": {"name": "Ada"}})");

    m = profile_metrics();
    EXPECT_EQ(m["display_name"], "Ada");
    EXPECT_EQ(m["config_yaml"], kBom + "model: x\n");  // as stored
    EXPECT_EQ(m["plugin_dirs"], 1);
    EXPECT_EQ(m["ops_sessions"], 500);  // 603 counted
    // Messages are summed past the session cap: stopping after the first 500 sessions would give
    // 996.
    EXPECT_EQ(m["ops_messages"], 1200);
    std::map<std::string, json> skills;
    for (const auto& s : m["skills"]) skills[s["id"]] = s;
    ASSERT_EQ(skills.size(), 4u);
    EXPECT_EQ(skills["long"]["text"].get<std::string>().size(), 12000u);
    EXPECT_EQ(skills["exact"]["text"], std::string(12000, 'b'));
    EXPECT_EQ(skills["wide"]["text"].get<std::string>(),
              std::string(10000, 'c') + "\xE6\xBC\xA2" + std::string(1999, 'd'));
    EXPECT_EQ(skills["shared/tool"]["bundled"], true);
    EXPECT_EQ(skills["long"]["bundled"], false);

    // Channels must be a list. An object holding the same kind of data counts as nothing.
    write(data_dir() / "chat_history.json", R"({"channels": {"a": {"sessions": [{}]}}})");
    EXPECT_EQ(profile_metrics()["ops_sessions"], 0);
}
