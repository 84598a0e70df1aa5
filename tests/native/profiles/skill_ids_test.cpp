// Skill ids, the walk over skill folders, the bundled test and the front-matter reader.

#include "runtime/profiles/skill_ids.h"

#include <gtest/gtest.h>

#include "profile_home.h"
#include "runtime/profiles/skill_front_matter.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::profiles;

namespace {

// Reduces the walk to its ids, so that a whole folder tree can be compared with one list.
class SkillWalk : public qv::test::ProfileHome {
  protected:
    std::vector<std::string> ids(const fs::path& root) {
        std::vector<std::string> out;
        for (const auto& e : walk_skills(root)) out.push_back(e.id);
        // The file system promises no order for folder entries, so sorting keeps the comparison
        // stable.
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST(SkillIds, CheckAndNormalise) {
    // Two dots are refused even inside a name, as in "a..b", and so are a colon anywhere and a
    // leading slash of either kind.
    for (const char* bad : {"", "   ", "../x", "a..b", "/x", "\\x", "c:/x", "a:b", " \t\n"}) {
        EXPECT_FALSE(is_safe_skill_id(bad)) << bad;
    }
    // "." passes as safe although it names no skill; names_skill_folder_itself, tested below,
    // tells such ids apart.
    for (const char* good : {"a/b/", "./x", "creative/p5js", " creative\\p5js ", "."}) {
        EXPECT_TRUE(is_safe_skill_id(good)) << good;
    }
    // U+3000 is the ideographic space, so trimming covers more than ASCII blanks.
    EXPECT_EQ(normalize_skill_id("\u3000creative\\p5js "), "creative/p5js");
    EXPECT_EQ(first_skill_segment("mlops/evaluation/x"), "mlops");
    EXPECT_EQ(last_skill_segment("mlops/evaluation/x"), "x");
    EXPECT_EQ(last_skill_segment("browser-use"), "browser-use");
    for (const char* self : {".", "./.", "./", "././"})
        EXPECT_TRUE(names_skill_folder_itself(self));
    // One real name is enough, even with a "." segment beside it.
    for (const char* skill : {"./x", "a/.", "x"}) EXPECT_FALSE(names_skill_folder_itself(skill));
}

TEST_F(SkillWalk, FindsSkillsDepthFirstAndSkipsWhatItMustNot) {
    const fs::path root = master_skills();
    skill(root, "browser-use");
    skill(root, "mlops/evaluation/lm-evaluation-harness");
    skill(root, "outer");
    skill(root, "outer/inner");  // inside a skill: not a skill of its own
    // A leading dot hides a folder at the top level and further down alike.
    skill(root, ".hidden/x");
    skill(root, "cat/.dot");
    skill(root, "bad..name");
    skill(root, "colon:name");
    // A backslash is an ordinary character in a Linux file name but a separator in an id, so this
    // folder's id would point to "back/slash" instead.
    skill(root, "back\\slash");
    fs::create_directories(root / "empty/deeper");
    fs::create_directories(root / "folder-md/SKILL.md");  // a folder named SKILL.md
    // Found because a folder called SKILL.md does not make "folder-md" a skill, so the walk goes
    // on below it.
    skill(root, "folder-md/real");
    // Links are never entered, and a linked SKILL.md makes no skill.
    skill(outside(), "elsewhere");
    fs::create_symlink(outside(), root / "link-out");
    // Following this link would lead back to the root without end.
    fs::create_symlink(root, root / "loop");
    fs::create_directories(root / "linked-md");
    // The link's target is a skill's real SKILL.md, so only the check for links keeps "linked-md"
    // out.
    fs::create_symlink(outside() / "elsewhere/SKILL.md", root / "linked-md/SKILL.md");

    EXPECT_EQ(ids(root),
              (std::vector<std::string>{"browser-use", "folder-md/real",
                                        "mlops/evaluation/lm-evaluation-harness", "outer"}));
    // A root that does not exist gives an empty list, not an error.
    EXPECT_TRUE(walk_skills(root / "missing").empty());
    EXPECT_EQ(walk_skills(root).front().path.filename(), "SKILL.md");
}

TEST_F(SkillWalk, BundledByBuiltInSetRuntimeIdOrFolderName) {
    skill(runtime_skills(), "software-development/plan");
    skill(runtime_skills(), "custom/Own-Tool");
    const RuntimeSkillIndex index = scan_runtime_skill_ids(home());
    // The index maps a lower-cased folder name to the full ids that end in it: "custom/Own-Tool"
    // is filed under "own-tool".
    ASSERT_EQ(index.at("plan"), std::vector<std::string>{"software-development/plan"});
    ASSERT_EQ(index.count("own-tool"), 1u);

    // The last two rows must not match: "planner" merely begins like "plan", and "apple" is only
    // the first segment of a built-in id.
    struct Case {
        const char* id;
        bool bundled;
    } cases[] = {
        {"Apple/FindMy", true},  // the built-in set, ignoring case
        {"devops\\kanban-orchestrator", true},
        {"custom/Own-Tool", true},  // a runtime skill of that id
        {"my-tools/Plan", true},    // same folder name as a runtime skill
        {"x/OWN-TOOL", true},
        {"my-tools/planner", false},
        {"apple", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_bundled_skill(home(), c.id, index, bundled()), c.bundled) << c.id;
    }
    // Adding or removing a built-in id means changing this number too.
    EXPECT_EQ(bundled().ids().size(), 74u);
    // A document that does not load gives the empty set.
    const BundledSkillIds none([] { return std::optional<std::string>(); });
    const BundledSkillIds broken([] { return std::optional<std::string>("{\"skills\": ["); });
    EXPECT_FALSE(none.contains("browser-use"));
    EXPECT_FALSE(broken.contains("browser-use"));
}

TEST(FrontMatter, ReadsFlatKeysAsTheRuntimeWritesThem) {
    // The reader goes line by line and is no YAML parser. Quotes are removed only as a matching
    // pair, empty values are passed over for a later line, and the value starts after the first
    // colon, so "a: b: c" stays whole. Indentation is ignored, which lets a nested key match, and
    // a folded block yields just ">". Both "---" lines are required.
    struct Case {
        const char* text;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname: Bom\r\n---\r\n", "name", "Bom"},
        {"---\nname: 'Notes'\n---\n", "name", "Notes"},
        {"---\nname: \"Mixed'\n---\n", "name", "\"Mixed'"},
        {"---\nname:\nname: \"\"\nname: Later\n---\n", "name", "Later"},
        {"---\n# name: Comment\nname: Real\n---\n", "name", "Real"},
        {"---\nName: Upper\n---\n", "name", std::nullopt},
        {"---\ndescription: a: b: c\n---\n", "description", "a: b: c"},
        {"---\nmeta:\n  name: Nested\n---\n", "name", "Nested"},
        {"---\nname: >\n  folded\n---\n", "name", ">"},
        {"---\nname:\n  - list\n---\n", "name", std::nullopt},
        {"name: NoOpening\n---\n", "name", std::nullopt},
        {"---\nname: NoClosing\n", "name", std::nullopt},
        {"---\nname: \"\n---\n", "name", "\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_front_matter_field(c.text, c.key), c.value) << c.text;
    }
    EXPECT_EQ(skill_title("no front matter", "Creative/MyTool"), "MyTool");
    // The last segment of "a/" is empty, so the whole id serves as the title.
    EXPECT_EQ(skill_title("", "a/"), "a/");
    // Unlike the title, a missing description has no fallback.
    EXPECT_EQ(skill_description("---\nname: x\n---\n"), "");
}
