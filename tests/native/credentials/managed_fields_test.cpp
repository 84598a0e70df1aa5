// The user's own key records: adding, updating, repairing and the list command.

#include "runtime/credentials/managed_fields.h"

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "temp_home.h"

namespace {

using namespace qv::credentials;
using qv::testing::read_text;
using qv::testing::write_text;

class ManagedFields : public qv::testing::TempHome {
  protected:
    // Reads the file back from disk, so the tests check what was saved and not just what the call
    // returned.
    json doc() const { return qv::read_json_value(fields_file()); }
};

TEST_F(ManagedFields, AddsThenUpdatesOneRecord) {
    // With neither label nor category given, the label falls back to the key and the category is
    // derived from its name.
    auto first = remember_managed_field("my_service_token", std::nullopt, std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, (json{{"category", "other"}, {"env_key", "MY_SERVICE_TOKEN"}, {"ok", true}}));
    // The exact text is pinned: members in alphabetical order, two blanks of indent and no newline
    // at the end.
    EXPECT_EQ(read_text(fields_file()),
              "{\n  \"fields\": [\n    {\n      \"category\": \"other\",\n"
              "      \"env_key\": \"MY_SERVICE_TOKEN\",\n      \"label\": \"MY_SERVICE_TOKEN\",\n"
              "      \"source\": \"discovered\"\n    }\n  ]\n}");

    // The key matches the first record in any case, so no second one appears. The label is stored
    // trimmed.
    ASSERT_TRUE(remember_managed_field("My_Service_Token", " Service token ", " TOOL ").ok());
    // An absent label leaves the earlier one alone, while a given category replaces the old one
    // and is stored in lower case.
    ASSERT_TRUE(remember_managed_field("MY_SERVICE_TOKEN", std::nullopt, "Channel").ok());
    EXPECT_EQ(doc()["fields"],
              json::parse(R"([{"category": "channel", "env_key": "MY_SERVICE_TOKEN",
        "label": "Service token", "source": "discovered"}])"));
}

TEST_F(ManagedFields, UnknownCategoriesFallBackToTheDerivedOne) {
    // "tools" is not the known name "tool", so it is ignored and the category comes from the key:
    // SLACK makes it a channel. The empty category below is treated alike.
    EXPECT_EQ((*remember_managed_field("SLACK_WEBHOOK_TOKEN", std::nullopt, "tools"))["category"],
              "channel");
    EXPECT_EQ((*remember_managed_field("COMPOSIO_USER_ID", std::nullopt, ""))["category"],
              "composio");
}

TEST_F(ManagedFields, ParsedDocumentsOfTheWrongShapeAreRepaired) {
    const json record = json{{"category", "other"},
                             {"env_key", "A_TOKEN"},
                             {"label", "A_TOKEN"},
                             {"source", "discovered"}};
    // Valid JSON, but no object at the top level, so there is nothing to keep and a new document
    // takes its place.
    for (const char* before : {"[1, 2]", "null", "\"text\""}) {
        write_text(fields_file(), before);
        ASSERT_TRUE(remember_managed_field("a_token", std::nullopt, std::nullopt).ok()) << before;
        EXPECT_EQ(doc(), (json{{"fields", json::array({record})}})) << before;
    }
    // Here just the "fields" member has the wrong shape. It alone is replaced, and "version"
    // survives.
    write_text(fields_file(), R"({"fields": {"x": 1}, "version": 2})");
    ASSERT_TRUE(remember_managed_field("a_token", std::nullopt, std::nullopt).ok());
    EXPECT_EQ(doc(), (json{{"fields", json::array({record})}, {"version", 2}}));
}

// Text that does not parse may be a cut-off file still holding the user's records, so unlike a
// wrong shape it is left byte for byte and the call fails.
TEST_F(ManagedFields, ADocumentThatDoesNotParseIsNeverReplaced) {
    const std::string broken = "{\"fields\": [ {\"env_key\": \"KEEP_TOKEN\"";
    write_text(fields_file(), broken);
    EXPECT_FALSE(remember_managed_field("a_token", std::nullopt, std::nullopt).ok());
    // The list command does not fail as a whole; the refused element is simply missing from the
    // count.
    auto listed = remember_managed_fields(json::array({{{"envKey", "a_token"}}}));
    EXPECT_EQ(listed["count"], 0);
    EXPECT_EQ(read_text(fields_file()), broken);
}

TEST_F(ManagedFields, MatchesIgnoringCaseButNotBlanksAndKeepsOtherMembers) {
    // Four elements, two of them unusable as records: a number, and an object whose key is not a
    // string. Both must be stepped over without harm.
    write_text(fields_file(), R"({"fields": [
        {"env_key": "my_service_token", "note": "n", "label": "Old"},
        {"env_key": " OTHER_TOKEN"}, 7, {"env_key": 3}]})");
    ASSERT_TRUE(remember_managed_field("MY_SERVICE_TOKEN", "New", std::nullopt).ok());
    // The stored " OTHER_TOKEN" begins with a blank and so is not a match. A new record goes to
    // the end, making five elements with the new one at index 4.
    ASSERT_TRUE(remember_managed_field("OTHER_TOKEN", std::nullopt, std::nullopt).ok());
    auto fields = doc()["fields"];
    ASSERT_EQ(fields.size(), 5u);
    // The matched record keeps its own spelling of the key and its "note"; the missing category
    // and source are filled in.
    EXPECT_EQ(fields[0], json::parse(R"({"category": "other", "env_key": "my_service_token",
        "label": "New", "note": "n", "source": "discovered"})"));
    EXPECT_EQ(fields[1], json::parse(R"({"env_key": " OTHER_TOKEN"})"));
    EXPECT_EQ(fields[2], 7);
    EXPECT_EQ(fields[4]["env_key"], "OTHER_TOKEN");
}

// Each key fails a different rule: it belongs to the LLM settings, it is internal, or it starts
// with a digit. The check comes before any write, so not even an empty document is created.
TEST_F(ManagedFields, RefusedKeysTouchNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"openai_api_key", "llm keys stay in team LLM settings"},
        {"hermes_home", "internal env key"},
        {"9_LIVES_TOKEN", "invalid env key"},
    };
    for (const auto& [key, text] : cases) {
        auto r = remember_managed_field(key, std::nullopt, std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), text);
    }
    EXPECT_FALSE(fs::exists(fields_file()));
}

TEST_F(ManagedFields, ListCommandSkipsUnusableElements) {
    // Accepted are the first and the last element. The second is skipped although its "envKey" is
    // usable, because an "env_key" member that is present wins even when null.
    auto reply = remember_managed_fields(json::parse(R"([
        {"envKey": "a_token"},
        {"env_key": null, "envKey": "b_token"},
        {"env_key": ""},
        {"env_key": "OPENAI_API_KEY"},
        "a_token",
        {"env_key": "a_token", "label": "Token A", "source": "ignored"}])"));
    // The count is of accepted elements, not of records: both name A_TOKEN, so the file ends up
    // with one record, labelled by the later element. The "source" sent along is not taken over.
    EXPECT_EQ(reply["count"], 2);
    EXPECT_EQ(reply["ok"], true);
    ASSERT_EQ(reply["items"].size(), 2u);
    EXPECT_EQ(reply["items"][1]["env_key"], "A_TOKEN");
    EXPECT_EQ(doc()["fields"], json::parse(R"([{"category": "other", "env_key": "A_TOKEN",
        "label": "Token A", "source": "discovered"}])"));

    fs::remove(fields_file());
    // An empty list succeeds and writes nothing, so the removed file does not come back.
    EXPECT_EQ(remember_managed_fields(json::array()),
              (json{{"count", 0}, {"items", json::array()}, {"ok", true}}));
    EXPECT_FALSE(fs::exists(fields_file()));
}

TEST(RemoveFields, DropsEveryRecordOfTheKeyInAnyCase) {
    json fields = json::parse(R"([{"env_key": "my_service_url"}, {"env_key": "OTHER"}, 5,
        {"env_key": "MY_SERVICE_URL", "label": "x"}, {"label": "no key"}])");
    // Works on the array in place. Elements that are no object or have no key are kept, in their
    // old order.
    remove_fields_with_env_key(fields, "MY_SERVICE_URL");
    EXPECT_EQ(fields, json::parse(R"([{"env_key": "OTHER"}, 5, {"label": "no key"}])"));
}

}  // namespace
