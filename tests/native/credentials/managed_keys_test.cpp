// The API-keys page: the listing and the four key commands, with a scripted confirmation.

#include "runtime/credentials/managed_keys.h"

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "runtime/credentials/key_credentials.h"
#include "runtime/credentials/managed_fields.h"
#include "support/answering_confirmer.h"
#include "support/result_eq.h"
#include "temp_home.h"

namespace {

using namespace qv::credentials;
using qv::testing::read_text;
using qv::testing::write_text;

using Answering = qv::test::AnsweringConfirmer;

// The number of bullets is fixed, so a hint does not give away how long the value is.
const std::string kBullets = "\u2022\u2022\u2022\u2022";

// The commands run against the in-memory store and the files of a temporary home. The confirmer
// gives the scripted answer and records the kind of each question, so a test can also check that
// no question was put.
class ManagedKeys : public qv::testing::TempHome {
  protected:
    // Not a plain read: the listing moves plain secrets into the store and prunes records, so
    // calling it may change the files under the home. Tests that expect it to fail call
    // list_managed_api_keys() directly.
    json list() {
        auto reply = list_managed_api_keys(store_, home());
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.value_or(json());
    }
    // Gives a JSON null for a key that is not listed, which the tests of absent keys rely on.
    json item(const json& reply, const std::string& key) {
        for (const auto& i : reply["items"]) {
            if (i["env_key"] == key) return i;
        }
        return nullptr;
    }
    // Writes past the page's commands, with no question and no rule on the kind of key, so even a
    // key they refuse, such as OPENAI_API_KEY, can be put in place.
    void store(const char* key, const char* value) {
        ASSERT_TRUE(write_env_key_credential(store_, key, value).ok());
    }
    // A failed read and a missing key both come back as nullopt, but the failure is also flagged
    // as a test failure, so the two cannot be mixed up.
    std::optional<std::string> stored(const char* key) {
        auto value = read_env_key_credential(store_, key);
        EXPECT_TRUE(value.ok()) << value.error();
        return value.value_or(std::nullopt);
    }
    json fields() { return qv::read_json_value(fields_file()); }

    // Answers Yes until a test says otherwise; the upsert tests depend on that.
    Answering confirm_;
};

TEST_F(ManagedKeys, EmptyListingIsTheCatalogueInPageOrder) {
    auto reply = list();
    EXPECT_EQ(reply["ok"], true);
    // Nothing is stored, so these are the catalogue's own entries: ten channel keys at 0 to 9,
    // then ten tool keys.
    ASSERT_EQ(reply["items"].size(), 20u);
    std::vector<std::string> order;
    for (const auto& i : reply["items"]) {
        EXPECT_EQ(i["configured"], false);
        EXPECT_EQ(i["hint"], "");
        EXPECT_EQ(i["catalog"], true);
        EXPECT_EQ(i["source"], "catalog");
        order.push_back(i["env_key"]);
    }
    EXPECT_EQ(order.front(), "DISCORD_BOT_TOKEN");
    EXPECT_EQ(order[9], "WEIXIN_TOKEN");  // channel keys in byte order
    EXPECT_EQ(order[10], "BRAVE_SEARCH_API_KEY");
    EXPECT_EQ(order.back(), "TAVILY_API_KEY");
    // Each half is sorted by itself. The list as a whole is not, since WEIXIN_TOKEN at 9 comes
    // before BRAVE_SEARCH_API_KEY at 10.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.begin() + 10));
    EXPECT_TRUE(std::is_sorted(order.begin() + 10, order.end()));
    EXPECT_EQ(item(reply, "FEISHU_APP_ID"), (json{{"catalog", true},
                                                  {"category", "channel"},
                                                  {"configured", false},
                                                  {"env_key", "FEISHU_APP_ID"},
                                                  {"hint", ""},
                                                  {"label", "Feishu / Lark app id"},
                                                  {"source", "catalog"}}));
}

// Blanks are trimmed before counting. Up to eight characters show bullets alone, because four
// visible ones would give away half or more of the value; from nine on the last four appear. A
// reference is no secret, and its tail would be mistaken for one, so it gets bullets alone as
// well.
TEST_F(ManagedKeys, HintsMaskAllButTheLastFourCharacters) {
    const std::pair<const char*, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"12345678", kBullets},
        {"123456789", kBullets + "6789"},
        {"  abcdefghijkl  ", kBullets + "ijkl"},
        {"金鑰金鑰金鑰金鑰金鑰", kBullets + "金鑰金鑰"},  // counted and cut in characters
        {"wincred:SOMETHING", kBullets},
    };
    for (const auto& [value, hint] : cases) EXPECT_EQ(masked_hint(value), hint) << value;
}

TEST_F(ManagedKeys, StoredKeysAreListedWithTheirSource) {
    store("MY_SERVICE_TOKEN", "abcdefghijkl");
    store("GITHUB_TOKEN", "ghp_12345678");
    store("OPENAI_API_KEY", "sk-123456789");
    store("API_SERVER_KEY", "internal-123456");
    // Each line tests another rule: MY_SETTING does not look like a secret, FEISHU_APP_ID is in
    // the catalogue and counts as configured from this file alone, and HERMES_TOKEN is internal
    // although its name ends like a secret's.
    write_text(env_file(), "MY_SETTING=1\nFEISHU_APP_ID=cli_a\nHERMES_TOKEN=x\n");
    auto reply = list();
    EXPECT_EQ(item(reply, "MY_SERVICE_TOKEN"), (json{{"catalog", false},
                                                     {"category", "other"},
                                                     {"configured", true},
                                                     {"env_key", "MY_SERVICE_TOKEN"},
                                                     {"hint", kBullets + "ijkl"},
                                                     {"label", "MY_SERVICE_TOKEN"},
                                                     {"source", "env"}}));
    auto github = item(reply, "GITHUB_TOKEN");
    EXPECT_EQ(github["label"], "GitHub token");
    // A catalogue key keeps the source "catalog" even when it has a value; "env" is for keys known
    // by their value alone, without a record.
    EXPECT_EQ(github["source"], "catalog");
    EXPECT_EQ(github["configured"], true);
    EXPECT_EQ(github["hint"], kBullets + "5678");
    EXPECT_EQ(item(reply, "FEISHU_APP_ID")["configured"], true);
    // Having a value is not enough to be listed: LLM keys and internal keys stay out, as do names
    // that do not look like secrets.
    for (const char* absent : {"OPENAI_API_KEY", "API_SERVER_KEY", "MY_SETTING", "HERMES_TOKEN"}) {
        EXPECT_TRUE(item(reply, absent).is_null()) << absent;
    }
    // The 20 catalogue entries plus MY_SERVICE_TOKEN. GITHUB_TOKEN and FEISHU_APP_ID fill entries
    // that are there already.
    EXPECT_EQ(reply["items"].size(), 21u);
}

TEST_F(ManagedKeys, ListingMigratesPlainSecretsOfTheHome) {
    write_text(env_file(), "TAVILY_API_KEY=tv-abcdefghij\nCUSTOM_SECRET=s3cr3t-value\nA=1\n");
    auto reply = list();
    // The two secrets leave the file once they are in the store, and the plain setting stays. The
    // listing below already shows their hints, so the move does not cost the page a refresh.
    EXPECT_EQ(read_text(env_file()), "A=1\n");
    EXPECT_EQ(stored("TAVILY_API_KEY"), "tv-abcdefghij");
    EXPECT_EQ(stored("CUSTOM_SECRET"), "s3cr3t-value");
    EXPECT_EQ(item(reply, "TAVILY_API_KEY")["hint"], kBullets + "ghij");
    EXPECT_EQ(item(reply, "CUSTOM_SECRET")["source"], "env");
}

TEST_F(ManagedKeys, RecordsShapeTheirItemsAndArePruned) {
    store("MY_TOKEN", "value-12345");
    store("TOOLISH_TOKEN", "value-67890");
    store("DUP_TOKEN", "dup-value");
    // Nine records: one with a padded lower-case key, three for the same key, one for a catalogue
    // key, and three that the listing has reason to drop.
    write_text(fields_file(), R"({"extra": true, "fields": [
        {"env_key": " my_token ", "label": "Mine", "note": "kept"},
        {"env_key": "TOOLISH_TOKEN", "category": "tool", "source": "hand"},
        {"env_key": "DUP_TOKEN", "label": "First"},
        {"env_key": "DUP_TOKEN", "label": "Second"},
        {"env_key": "DUP_TOKEN", "label": "  "},
        {"env_key": "GITHUB_TOKEN", "label": "Not used", "category": "other"},
        {"env_key": "GONE_TOKEN", "label": "No value"},
        {"env_key": "MY_SETTING"},
        {"env_key": "OPENAI_API_KEY"}]})");
    auto reply = list();
    // The listing matches a record's key after trimming and upper-casing it, so " my_token " finds
    // MY_TOKEN. Adding a record is stricter and does not ignore the blanks.
    auto mine = item(reply, "MY_TOKEN");
    EXPECT_EQ(mine["label"], "Mine");
    EXPECT_EQ(mine["note"], "kept");
    // The default for a record that names no source; TOOLISH_TOKEN below keeps the "hand" it was
    // given.
    EXPECT_EQ(mine["source"], "discovered");
    EXPECT_EQ(mine["category"], "other");
    EXPECT_EQ(mine["catalog"], false);
    EXPECT_EQ(item(reply, "TOOLISH_TOKEN")["source"], "hand");
    // Of several records for one key the last usable label wins: "Second" replaces "First", and
    // the blank third label changes nothing.
    EXPECT_EQ(item(reply, "DUP_TOKEN")["label"], "Second");
    // For a catalogue key the catalogue's label and category win over those of the record.
    EXPECT_EQ(item(reply, "GITHUB_TOKEN")["label"], "GitHub token");
    EXPECT_EQ(item(reply, "GITHUB_TOKEN")["category"], "tool");

    // Order: channel, tool (the catalogue's and the record's "tool"), then the rest.
    std::vector<std::string> order;
    for (const auto& i : reply["items"]) order.push_back(i["env_key"]);
    auto at = [&](const char* k) {
        return std::find(order.begin(), order.end(), k) - order.begin();
    };
    // TAVILY_API_KEY is the last tool key of the catalogue, and TOOLISH_TOKEN sorts after it
    // within the same category. DUP_TOKEN follows both despite its earlier letter, because its
    // category is "other".
    EXPECT_LT(at("TAVILY_API_KEY"), at("TOOLISH_TOKEN"));
    EXPECT_LT(at("TOOLISH_TOKEN"), at("DUP_TOKEN"));

    std::vector<std::string> kept;
    // Held in a variable because the loop would otherwise walk through a reference into a
    // temporary that is already gone.
    const json doc = fields();
    for (const auto& r : doc["fields"]) kept.push_back(r["env_key"]);
    // Six of nine remain. GONE_TOKEN has no value, MY_SETTING does not look like a secret and
    // OPENAI_API_KEY belongs to the LLM settings. The kept records are not tidied: spelling,
    // blanks and duplicates stay as written.
    EXPECT_EQ(kept, (std::vector<std::string>{" my_token ", "TOOLISH_TOKEN", "DUP_TOKEN",
                                              "DUP_TOKEN", "DUP_TOKEN", "GITHUB_TOKEN"}));
    EXPECT_EQ(fields()["extra"], true);
}

TEST_F(ManagedKeys, ADocumentThatLosesNothingOrDoesNotParseIsNotRewritten) {
    // The text is compact, while a saved document is indented, so equal bytes prove that nothing
    // was written. GITHUB_TOKEN has no value here, yet its record stays because the key is in the
    // catalogue.
    const std::string kept = R"({"fields": [{"env_key": "GITHUB_TOKEN"}]})";
    write_text(fields_file(), kept);
    (void)list();
    EXPECT_EQ(read_text(fields_file()), kept);
    // The closing brackets are missing. GONE_TOKEN would be pruned from a readable document, but
    // this one has to stay as it is.
    const std::string broken = R"({"fields": [{"env_key": "GONE_TOKEN"})";
    write_text(fields_file(), broken);
    (void)list();
    EXPECT_EQ(read_text(fields_file()), broken);
}

TEST_F(ManagedKeys, UpsertStoresAfterConfirmation) {
    // The key is upper-cased and the value trimmed before storing, as the reply and the stored
    // "ghp_x" show.
    auto reply = upsert_managed_api_key(store_, &confirm_, home(), "github_token", "  ghp_x  ");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (json{{"env_key", "GITHUB_TOKEN"}, {"ok", true}}));
    EXPECT_EQ(confirm_.asked, std::vector<std::string>{"write"});
    EXPECT_EQ(stored("GITHUB_TOKEN"), "ghp_x");
    EXPECT_FALSE(fs::exists(fields_file()));  // catalogue keys get no record

    // An account id is no secret, so its value goes to the env file in plain text and not to the
    // store.
    ASSERT_TRUE(upsert_managed_api_key(store_, &confirm_, home(), "WEIXIN_ACCOUNT_ID", "wx1").ok());
    EXPECT_EQ(read_text(env_file()), "WEIXIN_ACCOUNT_ID=wx1\n");

    ASSERT_TRUE(
        upsert_managed_api_key(store_, &confirm_, home(), "MY_SERVICE_URL", "https://x").ok());
    EXPECT_EQ(read_text(env_file()), "WEIXIN_ACCOUNT_ID=wx1\nMY_SERVICE_URL=https://x\n");
    // A key outside the catalogue gets a record, with the key itself as the label.
    EXPECT_EQ(fields()["fields"][0]["label"], "MY_SERVICE_URL");
    (void)list();  // not a secret key: the listing drops its record again
    EXPECT_TRUE(fields()["fields"].empty());
}

TEST_F(ManagedKeys, UpsertOfTheN8nKeyKeepsItsFileInStep) {
    // The old category "tool" is there to be corrected: the upsert sets the derived "other" but
    // keeps the label the record already had.
    write_text(fields_file(), R"({"fields": [{"category": "tool", "env_key": "N8N_API_KEY",
        "label": "n8n API key", "source": "discovered"}]})");
    ASSERT_TRUE(
        upsert_managed_api_key(store_, &confirm_, home(), "n8n_api_key", "n8n-secret").ok());
    EXPECT_EQ(stored("N8N_API_KEY"), "n8n-secret");
    EXPECT_EQ(fields()["fields"][0]["category"], "other");
    EXPECT_EQ(fields()["fields"][0]["label"], "n8n API key");
    // The file gets the reference text and not the secret, whose value is in the store alone.
    EXPECT_EQ(read_text(n8n_file()), "{\n  \"api_key\": \"wincred:\"\n}");
}

TEST_F(ManagedKeys, UpsertRefusalsComeBeforeTheQuestion) {
    const std::pair<const char*, const char*> refused[] = {
        {"openai_api_key", "llm keys stay in team LLM settings"},
        {"HERMES_HOME", "internal env key"},
        {"bad key", "invalid env key"},
    };
    // The same rules and texts as for adding a record, applied before the user is asked or
    // anything is written.
    for (const auto& [key, text] : refused) {
        auto r = upsert_managed_api_key(store_, &confirm_, home(), key, "v");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), text);
    }
    auto empty = upsert_managed_api_key(store_, &confirm_, home(), "GITHUB_TOKEN", "   ");
    // A blank value is an ordinary reply with "ok" false, whereas a key that may not be used is an
    // error result. Callers have to check both.
    EXPECT_EQ(*empty, (json{{"error", "empty value"}, {"ok", false}}));
    EXPECT_TRUE(confirm_.asked.empty());
    EXPECT_EQ(store_.size(), 0u);
    EXPECT_FALSE(fs::exists(env_file()));
}

TEST_F(ManagedKeys, DeclinedOrFailedUpsertChangesNothing) {
    confirm_.answer = false;
    auto declined = upsert_managed_api_key(store_, &confirm_, home(), "MY_TOKEN", "v");
    EXPECT_EQ(*declined, (json{{"error", "cancelled"}, {"ok", false}}));
    // A missing confirmer counts as a No and gives the same reply as a declined question.
    auto no_dialog = upsert_managed_api_key(store_, nullptr, home(), "MY_TOKEN", "v");
    EXPECT_EQ(*no_dialog, (json{{"error", "cancelled"}, {"ok", false}}));

    confirm_.answer = true;
    store_.fail_writes("Secret Service store failed: locked");
    // The store is written before the record and the file of this key. When it fails, neither may
    // appear, or they would point to a value that does not exist.
    auto failed = upsert_managed_api_key(store_, &confirm_, home(), "N8N_API_KEY", "v");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Secret Service store failed: locked");
    // MY_URL would go to the env file, where the line break would turn the rest of the value into
    // a second assignment, B_TOKEN=x. The call fails and the file is not created.
    auto line = upsert_managed_api_key(store_, &confirm_, home(), "MY_URL", "a\nB_TOKEN=x");
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(store_.size(), 0u);
    EXPECT_FALSE(fs::exists(fields_file()));
    EXPECT_FALSE(fs::exists(n8n_file()));
    EXPECT_FALSE(fs::exists(env_file()));
}

TEST_F(ManagedKeys, RevealAsksOnlyWhenThereIsAValue) {
    // With no value there is nothing to show, so the user is not bothered with a question.
    auto none = reveal_managed_api_key(store_, &confirm_, home(), "github_token");
    EXPECT_EQ(*none,
              (json{{"env_key", "GITHUB_TOKEN"}, {"error", "not configured"}, {"ok", false}}));
    EXPECT_TRUE(confirm_.asked.empty());

    // Reading moves the plain value into the store even when the user then declines.
    write_text(env_file(), "GITHUB_TOKEN=ghp_plain\n");
    confirm_.answer = false;
    auto declined = reveal_managed_api_key(store_, &confirm_, home(), "GITHUB_TOKEN");
    EXPECT_EQ(*declined, (json{{"error", "cancelled"}, {"ok", false}}));
    EXPECT_EQ(stored("GITHUB_TOKEN"), "ghp_plain");
    // The moved line was the only one; the file stays behind, empty.
    EXPECT_EQ(read_text(env_file()), "");

    confirm_.answer = true;
    auto shown = reveal_managed_api_key(store_, &confirm_, home(), "GITHUB_TOKEN");
    EXPECT_EQ(*shown, (json{{"env_key", "GITHUB_TOKEN"}, {"ok", true}, {"value", "ghp_plain"}}));
    // Two questions for three calls on this key: the declined one and the accepted one. The first
    // call found no value and did not ask.
    EXPECT_EQ(confirm_.asked, (std::vector<std::string>{"reveal", "reveal"}));
    EXPECT_EQ(reveal_managed_api_key(store_, &confirm_, home(), "openai_api_key").error(),
              "llm keys stay in team LLM settings");
}

// The counterpart of the command above: it takes LLM keys alone and refuses the rest. The form of
// the name is checked first, so "1x" is called invalid rather than not an LLM key.
TEST_F(ManagedKeys, RevealOfLlmKeys) {
    EXPECT_EQ(reveal_llm_env_key(store_, &confirm_, home(), "slack_bot_token").error(),
              "not an llm env key");
    EXPECT_EQ(reveal_llm_env_key(store_, &confirm_, home(), "1x").error(), "invalid env key");
    store("OPENAI_API_KEY", "sk-live");
    auto shown = reveal_llm_env_key(store_, &confirm_, home(), "openai_api_key");
    EXPECT_EQ(*shown, (json{{"env_key", "OPENAI_API_KEY"}, {"ok", true}, {"value", "sk-live"}}));
}

TEST_F(ManagedKeys, DeleteRemovesEverywhereAfterConfirmation) {
    store("TAVILY_API_KEY", "tv");
    // The second key lives in the env file and in two records with different spellings, so one
    // deletion has to clear three places.
    write_text(env_file(), "MY_SERVICE_URL=u\nA=1\n");
    write_text(fields_file(), R"({"fields": [{"env_key": "my_service_url"},
        {"env_key": "OTHER_TOKEN"}, {"env_key": "MY_SERVICE_URL"}]})");

    confirm_.answer = false;
    EXPECT_EQ(*delete_managed_api_key(store_, &confirm_, home(), "TAVILY_API_KEY"),
              (json{{"error", "cancelled"}, {"ok", false}}));
    // A declined deletion leaves the value readable.
    EXPECT_EQ(stored("TAVILY_API_KEY"), "tv");

    confirm_.answer = true;
    EXPECT_EQ(*delete_managed_api_key(store_, &confirm_, home(), "TAVILY_API_KEY"),
              (json{{"catalog", true}, {"env_key", "TAVILY_API_KEY"}, {"ok", true}}));
    EXPECT_EQ(stored("TAVILY_API_KEY"), std::nullopt);
    EXPECT_EQ(*delete_managed_api_key(store_, &confirm_, home(), "MY_SERVICE_URL"),
              (json{{"catalog", false}, {"env_key", "MY_SERVICE_URL"}, {"ok", true}}));
    // Just the line of the deleted key goes; the other settings in the file are kept.
    EXPECT_EQ(read_text(env_file()), "A=1\n");
    EXPECT_EQ(fields()["fields"], json::parse(R"([{"env_key": "OTHER_TOKEN"}])"));
    // The declined attempt counts as well: one No and two Yes make three questions.
    EXPECT_EQ(confirm_.asked, (std::vector<std::string>{"delete", "delete", "delete"}));
}

TEST_F(ManagedKeys, DeleteCreatesNoDocumentAndRepairsNone) {
    // Deleting a key that is stored nowhere succeeds, so repeating a deletion does no harm.
    EXPECT_TRUE(delete_managed_api_key(store_, &confirm_, home(), "NOWHERE_TOKEN").ok());
    EXPECT_FALSE(fs::exists(fields_file()));
    // "fields" is an object here, not an array. Adding a record would repair that, but a deletion
    // has nothing to save and leaves the file byte for byte, even though the key's name occurs in
    // it.
    const std::string odd = R"({"fields": {"env_key": "NOWHERE_TOKEN"}})";
    write_text(fields_file(), odd);
    EXPECT_TRUE(delete_managed_api_key(store_, &confirm_, home(), "NOWHERE_TOKEN").ok());
    EXPECT_EQ(read_text(fields_file()), odd);
}

TEST_F(ManagedKeys, DeleteOfTheN8nKeyEmptiesItsFile) {
    ASSERT_TRUE(upsert_managed_api_key(store_, &confirm_, home(), "N8N_API_KEY", "k").ok());
    auto reply = delete_managed_api_key(store_, &confirm_, home(), "N8N_API_KEY");
    EXPECT_EQ((*reply)["catalog"], false);
    EXPECT_EQ(stored("N8N_API_KEY"), std::nullopt);
    // The file is kept with an empty api_key, so no reference to the deleted entry remains in it.
    EXPECT_EQ(read_text(n8n_file()), "{\n  \"api_key\": \"\"\n}");
    // The record made by the upsert goes too; the document itself stays, with an empty list.
    EXPECT_TRUE(fields()["fields"].empty());
}

// A keyring that is locked or missing is said so everywhere, never taken for "nothing stored".
TEST_F(ManagedKeys, AStoreThatCannotBeAskedIsReportedNotTakenForEmpty) {
    const std::string silent = "the system keyring did not answer";
    store("GITHUB_TOKEN", "ghp_stored_value");
    store("DEEPSEEK_API_KEY", "sk-stored");
    // The line holds a reference, so the value has to come from the store. Revealing this key must
    // therefore report the store's failure and not "not configured".
    write_text(env_file(), "TAVILY_API_KEY=wincred:\n");
    // MY_TOKEN has no value, so a listing that took the silent store for an empty one would prune
    // this record.
    write_text(fields_file(), R"({"fields": [{"env_key": "MY_TOKEN"}]})");
    const std::string fields_before = read_text(fields_file());

    store_.fail_reads(silent);
    auto listed = list_managed_api_keys(store_, home());
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), silent);
    EXPECT_EQ(read_text(fields_file()), fields_before);  // nothing pruned on what was not read
    // The reveal commands put the store's text into an ordinary reply with "ok" false, unlike the
    // listing above, which returns an error result.
    EXPECT_EQ(*reveal_managed_api_key(store_, &confirm_, home(), "GITHUB_TOKEN"),
              (json{{"env_key", "GITHUB_TOKEN"}, {"error", silent}, {"ok", false}}));
    EXPECT_EQ(*reveal_managed_api_key(store_, &confirm_, home(), "TAVILY_API_KEY"),
              (json{{"env_key", "TAVILY_API_KEY"}, {"error", silent}, {"ok", false}}));
    EXPECT_EQ(*reveal_llm_env_key(store_, &confirm_, home(), "DEEPSEEK_API_KEY"),
              (json{{"env_key", "DEEPSEEK_API_KEY"}, {"error", silent}, {"ok", false}}));
    // The failure shows before the question, so the user is not asked to approve something that
    // cannot be shown.
    EXPECT_TRUE(confirm_.asked.empty());

    // A deletion the store cannot carry out is not reported as done, and nothing else goes.
    store_.fail_reads(std::nullopt);
    store_.fail_writes(silent);
    // The store comes first in a deletion. Since it refuses, the env line has to stay, even though
    // that line could have been removed.
    auto deleted = delete_managed_api_key(store_, &confirm_, home(), "TAVILY_API_KEY");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), silent);
    EXPECT_EQ(read_text(env_file()), "TAVILY_API_KEY=wincred:\n");
    deleted = delete_managed_api_key(store_, &confirm_, home(), "GITHUB_TOKEN");
    ASSERT_FALSE(deleted.ok());
    // Reads work again at this point, so this shows that the value itself survived the refused
    // deletion.
    EXPECT_EQ(stored("GITHUB_TOKEN"), "ghp_stored_value");
}

TEST_F(ManagedKeys, DeleteReportsAnEnvFileItCannotRewrite) {
    // FF cannot occur in UTF-8, so the file is not valid text and cannot be rewritten. The
    // deletion reports an error and leaves the bytes alone, so the user is not told that a key is
    // gone while its line remains.
    write_text(env_file(), "MY_SERVICE_URL=\xFF\n");
    auto r = delete_managed_api_key(store_, &confirm_, home(), "MY_SERVICE_URL");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(read_text(env_file()), "MY_SERVICE_URL=\xFF\n");
}

}  // namespace
