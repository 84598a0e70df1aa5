// The n8n key: its credentials file holds only the reference, the key lives in the store.

#include "runtime/credentials/n8n_credentials.h"

#include <gtest/gtest.h>

#include "runtime/credentials/env_file.h"
#include "runtime/credentials/key_credentials.h"
#include "support/result_eq.h"
#include "temp_home.h"

namespace {

using namespace qv::credentials;
using qv::testing::read_text;
using qv::testing::write_text;

using N8nCredentials = qv::testing::TempHome;

// Drives the n8n key through reading, saving, clearing and migrating, and checks the two places it
// touches: the credentials file and the in-memory store_. Reading answers from the store when the
// file holds the reference, and moves a plain key into the store when it finds one. Most tests
// therefore check the returned key and the exact file text together. With neither place filled, a
// read answers "" and leaves no trace.
TEST_F(N8nCredentials, NothingConfiguredCreatesNothing) {
    EXPECT_EQ(read_n8n_api_key(store_), "");
    EXPECT_FALSE(fs::exists(n8n_file()));
    EXPECT_EQ(store_.size(), 0u);
}

TEST_F(N8nCredentials, AReferenceReadsTheStoredKeyWithoutRewriting) {
    ASSERT_TRUE(write_env_key_credential(store_, "N8N_API_KEY", " n8n-key ").ok());
    // The reference is recognised in either case and inside stray spaces and quotes, while the
    // stored key comes back with its own spaces intact.
    for (const char* doc : {R"({"api_key": "wincred:"})", R"({"api_key": "WINCRED:"})",
                            R"({"api_key": "  \"\"wincred:\"  "})"}) {
        write_text(n8n_file(), doc);
        EXPECT_EQ(read_n8n_api_key(store_), " n8n-key ") << doc;
        EXPECT_EQ(read_text(n8n_file()), doc);
    }
    // A reference whose store entry is gone reads as "", not as the text "wincred:".
    ASSERT_TRUE(store_.remove(credential_target_name("N8N_API_KEY")).ok());
    EXPECT_EQ(read_n8n_api_key(store_), "");
}

TEST_F(N8nCredentials, APlainKeyMovesIntoTheStoreOnFirstRead) {
    write_text(n8n_file(), "{\"api_key\": \"  plain-key \", \"other\": 1}");
    EXPECT_EQ(read_n8n_api_key(store_), "plain-key");
    EXPECT_EQ(read_env_key_credential(store_, "N8N_API_KEY"), "plain-key");
    // The rewrite keeps only api_key, so "other" is dropped; the next read has to go through the
    // store.
    EXPECT_EQ(read_text(n8n_file()), "{\n  \"api_key\": \"wincred:\"\n}");
    EXPECT_EQ(read_n8n_api_key(store_), "plain-key");
}

TEST_F(N8nCredentials, AStoreThatRefusesLeavesThePlainKeyForNextTime) {
    const std::string doc = "{\"api_key\": \"plain-key\"}";
    write_text(n8n_file(), doc);
    // The key is still answered, and the unchanged file lets a later read try the move again.
    store_.fail_writes("refused");
    EXPECT_EQ(read_n8n_api_key(store_), "plain-key");
    EXPECT_EQ(read_text(n8n_file()), doc);
}

TEST_F(N8nCredentials, MalformedOrMistypedFilesReadAsEmpty) {
    ASSERT_TRUE(write_env_key_credential(store_, "N8N_API_KEY", "k").ok());
    // These files yield no key of their own, so the stored "k" answers and the file stays as it
    // was.
    for (const char* doc : {"{\"api_key\": 5}", "{not json", "[]"}) {
        write_text(n8n_file(), doc);
        EXPECT_EQ(read_n8n_api_key(store_), "k") << doc;
        EXPECT_EQ(read_text(n8n_file()), doc);
    }
}

TEST_F(N8nCredentials, SaveAndClear) {
    ASSERT_TRUE(save_n8n_credentials(store_, "  new-key ").ok());
    EXPECT_EQ(read_env_key_credential(store_, "N8N_API_KEY"), "new-key");
    EXPECT_EQ(read_text(n8n_file()), "{\n  \"api_key\": \"wincred:\"\n}");

    store_.fail_writes("refused");
    auto refused = save_n8n_credentials(store_, "other");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "refused");
    // Refusal lasts until it is reset, and the saves below need a working store.
    store_.fail_writes(std::nullopt);

    // A blank key trims to nothing, which removes the store entry and leaves an empty api_key
    // instead of a reference.
    ASSERT_TRUE(save_n8n_credentials(store_, "   ").ok());
    EXPECT_EQ(read_env_key_credential(store_, "N8N_API_KEY"), std::nullopt);
    EXPECT_EQ(read_text(n8n_file()), "{\n  \"api_key\": \"\"\n}");

    ASSERT_TRUE(save_n8n_credentials(store_, "again").ok());
    clear_n8n_credentials(store_);
    EXPECT_EQ(store_.size(), 0u);
    EXPECT_EQ(read_text(n8n_file()), "{\n  \"api_key\": \"\"\n}");
}

TEST_F(N8nCredentials, MigrationOfAFolderWithoutEnvStillMovesThePlainKey) {
    write_text(n8n_file(), "{\"api_key\": \"plain\"}");
    // home() has no .env here; the move must not depend on one, nor create it.
    migrate_env_secrets(store_, home());
    EXPECT_EQ(read_env_key_credential(store_, "N8N_API_KEY"), "plain");
    EXPECT_FALSE(fs::exists(env_file()));
}

}  // namespace
