// The skill commands of one agent: the library listing, reading a skill, deleting one.

#include "runtime/profiles/skill_commands.h"

#include <gtest/gtest.h>

#include "profile_home.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::profiles;

namespace {

// Wraps the listing, reading and deleting commands for short checks. An agent left out means the
// current agent of the settings, which is Hermes when none are stored. The tests place skills in
// the agent's own folder and in the runtime's, then compare which copy each command shows, reads
// or removes.
class SkillCommands : public qv::test::ProfileHome {
  protected:
    // "id section title" of each listed item, in reply order.
    std::vector<std::string> listing(std::optional<std::string> agent = std::nullopt) {
        std::vector<std::string> out;
        const json reply = list_all_skills(agent, bundled());
        for (const auto& i : reply["items"]) {
            out.push_back(i["id"].get<std::string>() + " " + i["section"].get<std::string>() + " " +
                          i["title"].get<std::string>());
        }
        return out;
    }
    // A refusal such as "not found" is a successful Result with an error field, and the tests read
    // that field. A failed Result is recorded as a test failure here and gives a null value, so
    // the caller's comparison fails without touching an absent reply.
    json read_skill(const std::string& id, std::optional<std::string> agent = std::nullopt) {
        auto reply = read_skill_markdown(id, agent);
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.ok() ? *reply : json();
    }
    // Same split as in read_skill(): refusals are returned, failures are recorded.
    json remove(const std::string& id, std::optional<std::string> agent = std::nullopt) {
        auto reply = delete_user_skill(id, agent, bundled());
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.ok() ? *reply : json();
    }
};

}  // namespace

TEST_F(SkillCommands, ListingSectionsOrderAndHiddenCopies) {
    EXPECT_EQ(list_all_skills(std::nullopt, bundled()),
              json::parse(R"({"ok": true, "folder": "Hermes", "items": []})"));

    skill(master_skills(), "creative/zz", named("Alpha", "first"));
    skill(master_skills(), "Creative/aa", named("beta"));
    // Matched by the last part of the id without case: Plan equals the runtime's
    // software-development/plan although the category differs.
    skill(master_skills(), "my-tools/Plan");  // a copy of a runtime skill: hidden
    skill(master_skills(), "Apple/FindMy");   // a copy of a bundled skill: hidden
    skill(master_skills(), "creative/user-same", named("Same"));
    skill(runtime_skills(), "software-development/plan", named("plan"));
    skill(runtime_skills(), "autonomous-ai-agents/codex", named("Codex"));
    skill(runtime_skills(), "browser-use");
    skill(runtime_skills(), "creative2/same", named("Same"));
    skill(runtime_skills(), "Creative/runtime-same", named("same"));

    // Sorted by the first part of the id, then by title, both without case. So creative/zz (Alpha)
    // stands before Creative/aa (beta), and creative2 comes after both spellings of creative. A
    // skill without a name in its text, like browser-use, is listed under its folder name.
    EXPECT_EQ(listing(), (std::vector<std::string>{
                             "autonomous-ai-agents/codex hermes Codex",
                             "browser-use hermes browser-use",
                             "creative/zz user Alpha",
                             "Creative/aa user beta",
                             "creative/user-same user Same",  // equal to the next: user first
                             "Creative/runtime-same hermes same",
                             "creative2/same hermes Same",
                             "software-development/plan hermes plan",
                         }));
    const json item = list_all_skills(std::nullopt, bundled())["items"][2];
    EXPECT_EQ(item, json({{"id", "creative/zz"},
                          {"card_id", "creative/zz"},
                          {"title", "Alpha"},
                          {"description", "first"},
                          {"section", "user"},
                          {"path", (master_skills() / "creative/zz/SKILL.md").string()}}));
    // zz, aa and user-same. The two hidden copies are left out of this listing as well.
    EXPECT_EQ(list_user_skills(std::nullopt, bundled())["items"].size(), 3u);
}

TEST_F(SkillCommands, AgentsWithoutAFolderHaveNoSkills) {
    // The master has a skill of his own, so an agent name that wrongly led to his folder would
    // give a result instead of an empty list.
    skill(master_skills(), "mine", named("Mine"));
    skill(home() / "profiles/skills", "escaped");  // what "../x"-like ids must never reach
    fs::create_directories(profile("alice"));
    skill(profile("alice") / "skills", "hers");
    EXPECT_EQ(listing("alice"), std::vector<std::string>{"hers user hers"});
    // The agent is found without regard to case, and the reply gives the folder's real spelling.
    EXPECT_EQ(list_all_skills("ALICE", bundled())["folder"], "alice");
    // Joined to the profiles folder unchecked, ".." would lead to home()/skills, the master's own
    // skills, and "mine" would be found.
    for (const char* agent : {"../x", "a/b", ".."}) {
        EXPECT_TRUE(list_all_skills(agent, bundled())["items"].empty()) << agent;
        EXPECT_TRUE(list_user_skills(agent, bundled())["items"].empty()) << agent;
        EXPECT_EQ(read_skill("mine", agent)["error"], "not found") << agent;
        EXPECT_EQ(remove("mine", agent)["error"], "not found") << agent;
    }
    // The stored current agent is checked the same way.
    set_current_agent("../profiles");
    // "../profiles" would lead back to the profiles folder, whose skills folder holds "escaped".
    // An empty list shows that it was not followed.
    EXPECT_TRUE(list_all_skills(std::nullopt, bundled())["items"].empty());
}

TEST_F(SkillCommands, ReadPrefersTheAgentsCopyAndStaysInItsFolder) {
    skill(master_skills(), "Creative/MyTool", "agent copy");
    skill(runtime_skills(), "Creative/MyTool", "runtime copy");
    skill(runtime_skills(), "only/runtime", named("Runtime Name"));
    // The id is trimmed and its backslash turned into a slash. The text has no name field, so the
    // name is the last part of the id in lower case.
    EXPECT_EQ(read_skill(" Creative\\MyTool "),
              json::parse(R"({"ok": true, "id": "Creative/MyTool", "name": "mytool",
                              "body": "agent copy"})"));
    // Not in the agent's folder, so the runtime's copy is read. A name given in the text keeps its
    // letter case.
    EXPECT_EQ(read_skill("only/runtime")["name"], "Runtime Name");
    // Refused by form alone, before any folder is looked at. Two dots are refused even inside a
    // word, as in "a..b", and so is any colon.
    for (const char* bad : {"", "../x", "a..b", "/etc", "\\x", "c:/x", "a:b"}) {
        EXPECT_EQ(read_skill(bad)["error"], "invalid skill id") << bad;
    }
    EXPECT_EQ(read_skill("missing")["error"], "not found");

    // Links below the skill folder lead nowhere, even to a real skill.
    skill(outside(), "s", "outside");
    fs::create_symlink(outside(), master_skills() / "out");
    fs::create_directories(master_skills() / "md-link");
    // Here the folder is real and the SKILL.md inside it is the link. The case above has the link
    // one level higher, so both places are covered.
    fs::create_symlink(outside() / "s/SKILL.md", master_skills() / "md-link/SKILL.md");
    EXPECT_EQ(read_skill("out/s")["error"], "not found");
    EXPECT_EQ(read_skill("md-link")["error"], "not found");

    // Larger than 4 MiB, or not UTF-8: the command fails with the reason.
    skill(master_skills(), "huge", std::string((4 << 20) + 1, 'a'));
    // The file has 4194305 bytes, one over the limit. Unlike a missing skill this is a failed
    // Result, so the test calls the command directly and not through read_skill().
    auto huge = read_skill_markdown("huge", std::nullopt);
    ASSERT_FALSE(huge.ok());
    EXPECT_NE(huge.error().find("too large"), std::string::npos) << huge.error();
    // The byte E9 opens a three-byte sequence in UTF-8, but the text ends there, so it cannot be
    // decoded.
    skill(master_skills(), "latin1", "caf\xE9");
    EXPECT_FALSE(read_skill_markdown("latin1", std::nullopt).ok());
}

TEST_F(SkillCommands, DeleteRemovesTheFolderAndItsCardOnly) {
    skill(master_skills(), "mine/tool");
    skill(master_skills(), "mine/other");
    write(display_file(), R"({"version": 1, "skills": {"mine/tool": {"shortcut": "/t"},
                                                     "mine/other": {"shortcut": "/o"}}})");
    // The backslash form must find both the folder and the card stored under "mine/tool".
    EXPECT_EQ(remove("mine\\tool"), json({{"ok", true}}));
    EXPECT_FALSE(fs::exists(master_skills() / "mine/tool"));
    EXPECT_TRUE(fs::exists(master_skills() / "mine/other"));
    // Compares the exact text, so the formatting counts too. The other skill's card and the
    // version must survive.
    EXPECT_EQ(read(display_file()), pretty_json(json::parse(
                                        R"({"version": 1, "skills": {"mine/other":
                                            {"shortcut": "/o"}}})")));

    // The document is written even without an entry, and created when missing.
    fs::remove(display_file());
    skill(master_skills(), "fresh");
    EXPECT_EQ(remove("fresh")["ok"], true);
    EXPECT_EQ(read(display_file()), pretty_json(json::parse(R"({"skills": {}, "version": 1})")));

    struct Case {
        const char* id;
        const char* error;
    } refused[] = {
        {".", "invalid skill id"},
        {"./.", "invalid skill id"},
        {"../x", "invalid skill id"},
        {"Apple/FindMy", "bundled skills cannot be deleted"},  // even with no such folder
        {"missing", "not found"},
        {"a-file", "not found"},
        {"out", "not found"},
        {"out/s", "not found"},
    };
    write(master_skills() / "a-file", "not a folder");
    skill(outside(), "s");
    fs::create_symlink(outside(), master_skills() / "out");
    const std::string before = read(display_file());
    for (const auto& c : refused) EXPECT_EQ(remove(c.id)["error"], c.error) << c.id;
    // Neither "out" nor "out/s" may delete through the link. The target outside keeps its skill.
    EXPECT_TRUE(fs::exists(outside() / "s/SKILL.md"));
    EXPECT_TRUE(fs::exists(master_skills()));
    // A refused deletion must not rewrite the card document either.
    EXPECT_EQ(read(display_file()), before);

    // A runtime skill of the same folder name makes an agent's copy bundled.
    skill(runtime_skills(), "software-development/plan");
    skill(master_skills(), "my-tools/Plan");
    // Plan and plan match without case and across categories, the same rule that hides such a copy
    // in the listing.
    EXPECT_EQ(remove("my-tools/Plan")["error"], "bundled skills cannot be deleted");

    // A broken document: the skill still goes, the document stays as it was.
    skill(master_skills(), "last");
    write(display_file(), "{broken");
    // The deletion still counts as done when the card cannot be removed, and the unreadable
    // document is not replaced by a new one.
    EXPECT_EQ(remove("last")["ok"], true);
    EXPECT_FALSE(fs::exists(master_skills() / "last"));
    EXPECT_EQ(read(display_file()), "{broken");
}
