/*
 * Checks how an agent id is recognised as the master, turned into a profile folder and kept as the
 * current agent in the settings document. The id rules are pure string functions, tested without a
 * fixture. The folder tests build a home on disk, because lookup ignores case and answers with the
 * name the folder really has. When no id is given, resolving falls back to the folder stored in
 * the settings, so the last test writes that document before it resolves.
 */
#include "runtime/profiles/agent_identity.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_io.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::profiles;

namespace {

// Profiles live under the local folder and the settings under the data folder, so a test can
// change one without touching the other.
class AgentFolders : public qv::test::TempHome {
  protected:
    void SetUp() override {
        qv::test::TempHome::SetUp();
        fs::create_directories(home() / "profiles");
    }
    fs::path home() const { return local_dir() / "hermes"; }
    fs::path settings() const { return data_dir() / "settings.json"; }
};

}  // namespace

TEST(AgentIds, MasterDefaultAndFolderRules) {
    for (const char* id : {"master", "MASTER", "Hermes", "hermes"})
        EXPECT_TRUE(is_master_agent_id(id)) << id;
    // The match ignores case but does not trim, so a caller with raw input has to normalise it
    // first.
    for (const char* id : {" master", "masters", "", "herme"})
        EXPECT_FALSE(is_master_agent_id(id)) << id;
    EXPECT_TRUE(is_default_agent_name("  "));
    EXPECT_TRUE(is_default_agent_name(" Master "));
    EXPECT_FALSE(is_default_agent_name("Ada"));
    // Normalising trims, maps the master's names and blank input to Hermes, and turns backslashes
    // into slashes. It neither changes the case of other ids nor rejects separators; the folder
    // name check does that.
    EXPECT_EQ(normalize_agent_id(" master "), "Hermes");
    EXPECT_EQ(normalize_agent_id(""), "Hermes");
    EXPECT_EQ(normalize_agent_id("team\\alice"), "team/alice");
    EXPECT_EQ(normalize_agent_id("Alice"), "Alice");
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x", "../x"})
        EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
    EXPECT_TRUE(is_plain_folder_name("alice"));
}

TEST_F(AgentFolders, ProfileDirsResolveCaseInsensitively) {
    fs::create_directories(home() / "profiles/Writer");
    fs::create_directories(home() / "profiles/alice");
    std::ofstream(home() / "profiles/file") << "x";

    // The master's folder is the home itself. Any other plain name maps below profiles whether or
    // not the folder exists, as ghost shows.
    EXPECT_EQ(agent_profile_dir("hermes"), home());
    EXPECT_FALSE(agent_profile_dir("../x"));
    EXPECT_FALSE(agent_profile_dir("a/b"));
    EXPECT_EQ(agent_profile_dir("ghost"), home() / "profiles/ghost");

    // Unlike the mapping above, this search finds only existing folders, so blank ids, the master
    // and a plain file give nothing.
    EXPECT_FALSE(find_profile_dir(home(), ""));
    EXPECT_FALSE(find_profile_dir(home(), "   "));
    EXPECT_FALSE(find_profile_dir(home(), "Master"));
    EXPECT_FALSE(find_profile_dir(home(), "file"));
    EXPECT_EQ(find_profile_dir(home(), " ALICE "), home() / "profiles/alice");

    // With no settings document the fallback is the master. An id without a folder comes back as
    // given.
    EXPECT_EQ(resolve_agent_slug(std::nullopt), "Hermes");
    EXPECT_EQ(resolve_agent_slug(std::string("writer")), "Writer");
    EXPECT_EQ(resolve_agent_slug(std::string("  MASTER ")), "Hermes");
    EXPECT_EQ(resolve_agent_slug(std::string("ghost")), "ghost");
}

TEST_F(AgentFolders, ReadsAndWritesTheCurrentAgent) {
    EXPECT_EQ(settings_agent_folder(), "Hermes");
    ASSERT_TRUE(write_json_pretty(
        settings(),
        nlohmann::json::parse(R"({"themeId":"night","agent":{"folder":" writer ","name":"W"}})")));
    EXPECT_EQ(settings_agent_folder(), " writer ");  // as stored
    fs::create_directories(home() / "profiles/Writer");
    // The stored value keeps its spaces and case; they are resolved only here, against the folder
    // on disk.
    EXPECT_EQ(resolve_agent_slug(std::nullopt), "Writer");

    ASSERT_TRUE(set_settings_agent("alice", std::nullopt));
    auto doc = read_json_value(settings());
    EXPECT_EQ(doc["themeId"], "night");
    EXPECT_EQ(doc["agent"]["folder"], "alice");
    EXPECT_EQ(doc["agent"]["name"], "W");  // untouched without a name

    // A valid document that is not an object has no keys to keep, so it is replaced by a new
    // object.
    ASSERT_TRUE(write_json_pretty(settings(), nlohmann::json::array()));
    ASSERT_TRUE(set_settings_agent("Hermes", std::string("Boss")));
    EXPECT_EQ(read_json_value(settings()),
              nlohmann::json::parse(R"({"agent":{"folder":"Hermes","name":"Boss"}})"));

    // A settings document that exists but is broken is not replaced.
    std::ofstream(settings()) << "{ broken";
    EXPECT_FALSE(set_settings_agent("x", std::nullopt));
    std::ifstream in(settings());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{ broken");
}
