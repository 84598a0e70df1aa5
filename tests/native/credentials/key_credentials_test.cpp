// Secret keys in the credential store: target names, the UTF-16LE blob both ways, listing, and
// the reference test. The in-memory store stands in for the system store, which the Keyring
// tests at the end exercise for real.

#include "runtime/credentials/key_credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/credential_store.h"
#include "platform/secret_service.h"
#include "support/result_eq.h"

namespace {

using namespace qv::credentials;
using qv::platform::MemoryCredentialStore;

TEST(CredentialTarget, TrimsAndUpperCasesAsciiOnly) {
    EXPECT_EQ(credential_target_name(" telegram_bot_token "), "Quorvinelda/env/TELEGRAM_BOT_TOKEN");
    EXPECT_EQ(credential_target_name("  Discord_Bot_Token "), "Quorvinelda/env/DISCORD_BOT_TOKEN");
    // The two bytes of é lie outside ASCII and stay as they are, while the letters around them are
    // raised: clé becomes CLé.
    EXPECT_EQ(credential_target_name("clé_token"), "Quorvinelda/env/CLé_TOKEN");
    // Trimming reaches further than upper-casing: C2 A0 is the no-break space and E3 80 80 the
    // ideographic space, and both are cut as blanks.
    EXPECT_EQ(credential_target_name("\xC2\xA0x_key\xE3\x80\x80"), "Quorvinelda/env/X_KEY");
}

// Write, read and delete each get a different spelling of the key; they meet in one entry because
// each call normalises the name itself.
TEST(CredentialStoreKeys, WriteReadDeleteUseTheCanonicalTarget) {
    MemoryCredentialStore store;
    ASSERT_TRUE(write_env_key_credential(store, "  Discord_Bot_Token ", "abc").ok());
    const std::string target = "Quorvinelda/env/DISCORD_BOT_TOKEN";
    // The length is passed because the blob holds NUL bytes: "abc" in UTF-16LE is 61 00 62 00 63
    // 00, six bytes, and a plain literal would stop after the first.
    EXPECT_EQ(store.read(target), std::string("a\0b\0c\0", 6));
    EXPECT_EQ(store.comment(target), "Quorvinelda API key");
    EXPECT_EQ(read_env_key_credential(store, "discord_bot_token"), "abc");
    EXPECT_TRUE(delete_env_key_credential(store, "DISCORD_BOT_TOKEN ").ok());
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(delete_env_key_credential(store, "DISCORD_BOT_TOKEN").ok());  // nothing stored
}

// A key of blanks trims to nothing, so its target would be the bare prefix without a name. The
// refusal comes before the store is written.
TEST(CredentialStoreKeys, BlankKeyIsRefusedWithoutTouchingTheStore) {
    MemoryCredentialStore store;
    auto written = write_env_key_credential(store, "   ", "abc");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "empty env key");
    EXPECT_EQ(store.size(), 0u);
}

TEST(CredentialStoreKeys, EmptyValueIsStoredButCountsAsAbsent) {
    MemoryCredentialStore store;
    ASSERT_TRUE(write_env_key_credential(store, "GITHUB_TOKEN", "").ok());
    // The store itself tells an empty blob from a missing entry; the key functions above it do
    // not, and give nullopt and no listing entry for both.
    EXPECT_EQ(store.read("Quorvinelda/env/GITHUB_TOKEN"), "");
    EXPECT_EQ(read_env_key_credential(store, "GITHUB_TOKEN"), std::nullopt);
    EXPECT_EQ(list_env_key_credentials(store)->size(), 0u);
}

TEST(CredentialStoreKeys, ValuesAreKeptUntrimmedAndBeyondTheBasicPlane) {
    MemoryCredentialStore store;
    const std::string value = " 秘密 \xF0\x9F\x94\x91 ";  // CJK and U+1F511 (a surrogate pair)
    ASSERT_TRUE(write_env_key_credential(store, "X_TOKEN", value).ok());
    // The value has seven UTF-16 units: three blanks, two CJK characters of one unit each, and a
    // surrogate pair of two. At two bytes a unit that makes 14.
    EXPECT_EQ(store.read("Quorvinelda/env/X_TOKEN")->value_or("").size(), 2u * 7u);
    EXPECT_EQ(read_env_key_credential(store, "X_TOKEN"), value);
}

// A store that refuses or cannot be asked is never taken for one that holds nothing.
TEST(CredentialStoreKeys, StoreFailuresPassTheirText) {
    MemoryCredentialStore store;
    ASSERT_TRUE(write_env_key_credential(store, "A_TOKEN", "old").ok());
    // The write switch governs deletion too, as the second refusal below shows, and both pass on
    // the store's own text.
    store.fail_writes("store refused the write");
    auto written = write_env_key_credential(store, "A_TOKEN", "new");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "store refused the write");
    auto deleted = delete_env_key_credential(store, "A_TOKEN");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), "store refused the write");
    store.fail_writes(std::nullopt);
    // The earlier value has to survive the refused overwrite and the refused deletion.
    EXPECT_EQ(read_env_key_credential(store, "A_TOKEN"), "old");

    // A failed read is an error result, distinct from a successful read that yields nullopt; a
    // caller may take just the latter to mean that no key is stored.
    store.fail_reads("the system keyring did not answer");
    auto read = read_env_key_credential(store, "A_TOKEN");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "the system keyring did not answer");
    auto listed = list_env_key_credentials(store);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "the system keyring did not answer");
}

// The UTF-16LE reading is tried first and kept if it is valid. An odd size, an unpaired surrogate
// or a U+FFFD in the result makes the decoder read the same bytes as UTF-8 instead. Trailing NULs
// go in both readings.
TEST(CredentialBlob, DecodesUtf16FirstThenUtf8) {
    struct Case {
        std::string blob;
        std::string text;
        const char* why;
    };
    // For the surrogate case, 00 D8 41 00 gives the units D800 and 0041. D800 has no partner, so
    // the bytes are read as UTF-8: 00 stays, D8 becomes EF BF BD, 41 is "A" and the last 00 is
    // dropped, five bytes in all. "abcd" shows the price of trying UTF-16 first: its four bytes
    // make two valid units, so it reads as two CJK characters.
    const Case cases[] = {
        {std::string("a\0b\0c\0", 6), "abc", "plain UTF-16LE"},
        {std::string("a\0b\0\0\0", 6), "ab", "a terminating NUL unit is dropped"},
        {std::string("ab\0\0\0", 5), "ab", "odd size: UTF-8, trailing NULs dropped"},
        {"abcd", "\xE6\x89\xA1\xE6\x91\xA3", "even-size UTF-8 text reads as U+6261 U+6463"},
        {std::string("\x00\xD8\x41\x00", 4),
         std::string("\0\xEF\xBF\xBD"
                     "A",
                     5),
         "unpaired surrogate: read as UTF-8, invalid byte replaced"},
        {std::string("\0\0", 2), "", "only NUL units"},
        {"", "", "empty"},
        {"x", "x", "a single byte"},
        {"\xFD\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD", "UTF-16 U+FFFD falls back to UTF-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_credential_blob(c.blob), c.text) << c.why;
}

// Entries are written straight to the store, since write_env_key_credential() would normalise the
// names under test. Two of the six are listed. The others drop out for an empty name, an empty
// value, a prefix in the wrong case and a target outside the env/ group.
TEST(CredentialListing, KeepsOnlyTheProgramsNonEmptyKeys) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.write("Quorvinelda/env/slack_bot_token", std::string("s\0", 2), "").ok());
    ASSERT_TRUE(store.write("Quorvinelda/env/GITHUB_TOKEN", std::string("g\0h\0", 4), "").ok());
    ASSERT_TRUE(store.write("Quorvinelda/env/", std::string("v\0", 2), "").ok());
    ASSERT_TRUE(store.write("Quorvinelda/env/EMPTY_TOKEN", "", "").ok());
    ASSERT_TRUE(store.write("quorvinelda/env/CASE_TOKEN", std::string("c\0", 2), "").ok());
    ASSERT_TRUE(store.write("Quorvinelda/session", std::string("k\0", 2), "").ok());
    auto listed = list_env_key_credentials(store);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->size(), 2u);
    // Stored under a lower-case name but listed in upper case, the form in which the rest of the
    // code looks keys up.
    EXPECT_EQ((*listed)["SLACK_BOT_TOKEN"], "s");
    EXPECT_EQ((*listed)["GITHUB_TOKEN"], "gh");
    MemoryCredentialStore empty;
    EXPECT_EQ(list_env_key_credentials(empty)->size(), 0u);
}

// Outer blanks go first, then quotes, which need not balance. A blank inside the quotes therefore
// still stands before the word and spoils the match. Two spellings pass, "wincred:" and
// "WinCred:"; it is not a case-blind comparison, as "WINCRED:abc" shows, and the colon is
// required.
TEST(WincredReference, RecognisesTheReferenceText) {
    const std::pair<const char*, bool> cases[] = {
        {"wincred:", true},          {"WinCred:", true},
        {"  \"wincred:\"  ", true},  {"wincred:N8N_API_KEY", true},
        {"\"\"wincred:abc\"", true}, {"WINCRED:abc", false},
        {"wincred", false},          {"", false},
        {"\" wincred:\"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_wincred_reference(text), expected) << text;
}

// Against the real Secret Service: only inside tests/tools/with_keyring.sh.
bool keyring_available() {
    const char* flag = std::getenv("QV_KEYRING_TESTS");
    return flag && std::string(flag) == "1";
}

TEST(KeyringCredentialStore, KeepsTargetsCommentAndUtf16Blob) {
    if (!keyring_available()) GTEST_SKIP() << "runs under tests/tools/with_keyring.sh";
    auto& service = qv::platform::system_secret_service();
    // The store works on the same service object that is queried directly below, so the raw items
    // show exactly what the store wrote.
    auto store = qv::platform::make_secret_service_credential_store(service);

    ASSERT_TRUE(write_env_key_credential(*store, " github_token ", "abc").ok());
    const qv::platform::SecretAttributes item{{"app", "Quorvinelda"},
                                              {"target", "Quorvinelda/env/GITHUB_TOKEN"}};
    auto raw = service.lookup(item);
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(raw->value_or(""), std::string("a\0b\0c\0", 6));
    // Searching gives the item with its label, which the lookup above does not; the count of one
    // shows that a single item carries these attributes.
    auto found = service.search(item);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().label, "Quorvinelda API key");
    EXPECT_EQ(read_env_key_credential(*store, "GITHUB_TOKEN"), "abc");

    // Replacing keeps one item; another tool's lower-case target and NUL-terminated blob list too.
    ASSERT_TRUE(write_env_key_credential(*store, "GITHUB_TOKEN", "\xE5\xAF\x86").ok());
    ASSERT_TRUE(service
                    .store({{"app", "Quorvinelda"}, {"target", "Quorvinelda/env/slack_bot_token"}},
                           "other tool", std::string("x\0y\0\0\0", 6))
                    .ok());
    auto listed = list_env_key_credentials(*store);
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)["GITHUB_TOKEN"], "\xE5\xAF\x86");
    EXPECT_EQ((*listed)["SLACK_BOT_TOKEN"], "xy");

    EXPECT_TRUE(delete_env_key_credential(*store, "GITHUB_TOKEN").ok());
    // Removed by its exact target: delete_env_key_credential() would upper-case the name and miss
    // this lower-case item, which would then show in the final count.
    EXPECT_TRUE(store->remove("Quorvinelda/env/slack_bot_token").ok());
    EXPECT_EQ(read_env_key_credential(*store, "GITHUB_TOKEN"), std::nullopt);
    EXPECT_EQ(list_env_key_credentials(*store)->size(), 0u);
}

}  // namespace
