// The chat's reasoning switch in the master's config.yaml: what is read, and the exact text
// written back.

#include "runtime/llm/chat_reasoning.h"

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "support/temp_dir.h"

using json = nlohmann::json;
using namespace qv;
using namespace qv::llm;

namespace {

// Reads and sets the chat's reasoning switch in a real config.yaml under a temporary directory,
// comparing replies and file bytes exactly. Tests write a whole file through the fixture, call the
// getter or setter with home(), and read the result back. The word stored in the file and the
// level in the reply can differ, so the setter's test checks both.
class ChatReasoning : public ::testing::Test {
  protected:
    std::filesystem::path home() const { return dir_.path; }
    std::filesystem::path config() const { return home() / "config.yaml"; }
    void write(const std::string& text) { ASSERT_TRUE(write_file_atomic(config(), text)); }
    std::string read() const { return read_file_bytes(config()).value(); }
    test::TempDir dir_;
};

// Holds ok as true, so comparing with it also demands success. JSON equality covers the whole
// object: an extra or missing member fails the test.
json reply(bool thinking, const char* effort) {
    return {{"effort", effort}, {"ok", true}, {"thinking", thinking}};
}

}  // namespace

TEST(ChatReasoningLevels, FoldOntoTheFourLevels) {
    // Matching here is exact: "HIGH" and " high" fall to medium like unknown words. Lower-casing
    // is left to the caller, as the setter shows by turning "LOW" into low.
    const std::pair<const char*, const char*> cases[] = {
        {"high", "high"},   {"low", "low"},      {"max", "xhigh"},      {"xhigh", "xhigh"},
        {"ultra", "xhigh"}, {"none", "medium"},  {"minimal", "medium"}, {"", "medium"},
        {"HIGH", "medium"}, {" high", "medium"},
    };
    for (const auto& [word, level] : cases)
        EXPECT_EQ(normalize_reasoning_effort(word), level) << word;
}

TEST_F(ChatReasoning, ReadsTheStoredSwitch) {
    EXPECT_EQ(get_chat_reasoning(home()), reply(true, "medium"));  // no file
    // Three spellings switch thinking off: a bare false, and the quoted words Disabled and 0. The
    // level then reads medium. The word minimal does not switch it off; it folds to medium with
    // thinking still on.
    const std::pair<const char*, json> cases[] = {
        {"agent:\n  max_turns: 3\n", reply(true, "medium")},
        {"agent:\n  reasoning_effort: false\n", reply(false, "medium")},
        {"agent:\n  reasoning_effort: 'Disabled'\n", reply(false, "medium")},
        {"agent:\n  reasoning_effort: \"0\"\n", reply(false, "medium")},
        {"agent:\n  reasoning_effort: max\n", reply(true, "xhigh")},
        {"agent:\n  reasoning_effort: minimal\n", reply(true, "medium")},
        {"agent:\n  reasoning_effort: 'low'\n", reply(true, "low")},
        // Only a header at the start of a line opens the section.
        {"x:\n  agent:\n    reasoning_effort: low\n", reply(true, "medium")},
        {"agent:\n  reasoning_effort: low\n\xff", reply(true, "medium")},  // not UTF-8
    };
    for (const auto& [text, expected] : cases) {
        write(text);
        EXPECT_EQ(get_chat_reasoning(home()), expected) << text;
    }
}

TEST_F(ChatReasoning, WritesTheExactLine) {
    // A missing config.yaml gives a normal result whose JSON says ok is false, not a failed
    // result, and the setter must not create the file.
    auto missing = set_chat_reasoning(home(), true, "high");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, json::parse(R"({"ok": false, "error": "Hermes 尚未安裝"})"));
    EXPECT_FALSE(std::filesystem::exists(config()));

    struct Case {
        bool thinking;
        const char* effort;
        const char* stored;
        const char* level;
    };
    // The file keeps max as it was asked for while the reply folds it to xhigh. With thinking off,
    // a bare false is stored and the requested high is lost, so the reply says medium.
    const Case cases[] = {
        {true, "none", "'medium'", "medium"},   {true, "Extra-High", "'xhigh'", "xhigh"},
        {true, "max", "'max'", "xhigh"},        {true, "LOW", "'low'", "low"},
        {true, "banana", "'medium'", "medium"}, {false, "high", "false", "medium"},
    };
    for (const auto& c : cases) {
        // The old line sits between other settings, so the exact comparison also proves that its
        // neighbours and their order survive.
        write("model:\n  default: x\nagent:\n  reasoning_effort: old\n  max_turns: 5\n");
        auto out = set_chat_reasoning(home(), c.thinking, c.effort);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, reply(c.thinking, c.level)) << c.effort;
        EXPECT_EQ(read(), std::string("model:\n  default: x\nagent:\n  reasoning_effort: ") +
                              c.stored + "\n  max_turns: 5\n")
            << c.effort;
    }

    // No agent section: appended after an empty line; tabs and CRLF are normalised.
    write("model:\r\n\tdefault: x");
    ASSERT_TRUE(set_chat_reasoning(home(), true, "high"));
    EXPECT_EQ(read(), "model:\n  default: x\n\nagent:\n  reasoning_effort: 'high'");
    EXPECT_EQ(get_chat_reasoning(home()), reply(true, "high"));
}

TEST_F(ChatReasoning, NeverRewritesAFileItCannotRead) {
    const std::string bytes = "agent:\n  reasoning_effort: low\n\xff\xfe";
    write(bytes);
    // Unlike the missing file, undecodable bytes give a failed result. Writing back decoded text
    // could replace them for good.
    EXPECT_FALSE(set_chat_reasoning(home(), false, "low"));
    EXPECT_EQ(read(), bytes);
}
