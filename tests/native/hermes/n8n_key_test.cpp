/*
 * Tests saving and clearing the n8n API key from end to end. A save asks for consent, puts the key
 * in the credential store, removes plain copies, rewires the runtime's config.yaml and restarts
 * the master gateway if that file changed. The fixture uses a store in memory, a confirmer with a
 * fixed answer and a start hook that only counts. Refusals must leave no trace of the key.
 */
#include "runtime/hermes/n8n_key.h"

#include <fstream>

#include "core/json_io.h"
#include "hermes_test_env.h"
#include "runtime/credentials/credentials.h"
#include "support/answering_confirmer.h"

namespace qv::hermes::testing {
namespace {

class N8nKey : public HermesEnv {
  protected:
    void SetUp() override {
        HermesEnv::SetUp();
        fs::create_directories(root() / "source/tools");
        std::ofstream(root() / "source/tools/quorvinelda_n8n_mcp.py") << "x = 1\n";
        ::setenv("QUORVINELDA_SOURCE_DIR", (root() / "source").c_str(), 1);
        // The save is given no home, so it has to be found through LOCALAPPDATA, which the base
        // class points at "local".
        home_ = build_home("local/hermes");
        // Only the start hook is set; the stop hook stays empty and the restart must still go
        // through.
        control_.start = [this](RuntimeState&, platform::CredentialStore&, const fs::path&) {
            ++restarts_;
        };
    }
    void TearDown() override {
        ::unsetenv("QUORVINELDA_SOURCE_DIR");
        HermesEnv::TearDown();
    }
    std::string stored_key() {
        auto v = credentials::read_env_key_credential(store_, "N8N_API_KEY");
        // A failed read gives a text of its own, so it cannot pass for a cleared key, which reads
        // as empty.
        return v.ok() ? v->value_or("") : "<error>";
    }

    fs::path home_;
    RuntimeState state_;
    platform::MemoryCredentialStore store_;
    test::AnsweringConfirmer yes_{true};
    MasterGatewayControl control_;
    int restarts_ = 0;
};

TEST_F(N8nKey, StoreRewireAndClear) {
    // A plain key from earlier use has to leave .env, while the line beside it stays.
    std::ofstream(home_ / ".env") << "A=1\nN8N_API_KEY=old-plain\n";
    auto saved = save_n8n_api_key(state_, store_, &yes_, control_, "  k-123  ");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ((*saved)["ok"], true);
    EXPECT_EQ((*saved)["mcp"]["changed"], true);
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(yes_.asked, std::vector<std::string>{"write"});
    EXPECT_EQ(stored_key(), "k-123");
    EXPECT_EQ(read(home_ / ".env"), "A=1\n");
    EXPECT_EQ(read(home_ / "config.yaml").find("k-123"), std::string::npos);
    // The file and the loader both give a marker in place of the key, which is in the store alone.
    EXPECT_EQ(read_json_value(credentials::n8n_credentials_path()),
              (json{{"api_key", "wincred:"}}));
    auto fields = read_json_value(credentials::managed_fields_path());
    EXPECT_NE(fields.dump().find("\"label\":\"n8n API key\""), std::string::npos) << fields;
    EXPECT_EQ(load_n8n_api_key(store_), json("wincred:"));

    // Clearing asks nothing; the entry is already current, so the master is left alone.
    auto cleared = save_n8n_api_key(state_, store_, &yes_, control_, "   ");
    ASSERT_TRUE(cleared.ok());
    EXPECT_EQ((*cleared)["mcp"]["changed"], false);
    EXPECT_EQ(yes_.asked.size(), 1u);
    EXPECT_EQ(stored_key(), "");
    EXPECT_EQ(load_n8n_api_key(store_), json(""));
    EXPECT_EQ(restarts_, 1);
}

TEST_F(N8nKey, RefusalsChangeNothing) {
    test::AnsweringConfirmer no{false};
    EXPECT_EQ(*save_n8n_api_key(state_, store_, &no, control_, "k"),
              (json{{"error", "cancelled"}, {"ok", false}}));
    // The key holds an escape character. It is refused by an error, whereas a "no" from the user
    // is a reply with "ok" false.
    auto control_char = save_n8n_api_key(state_, store_, &yes_, control_, "k\x1b[2J");
    ASSERT_FALSE(control_char.ok());
    EXPECT_EQ(control_char.error(), "env value contains a control character");
    EXPECT_TRUE(yes_.asked.empty()) << "refused before the question";
    EXPECT_EQ(store_.size(), 0u);
    EXPECT_FALSE(fs::exists(credentials::n8n_credentials_path()));

    store_.fail_writes("keyring locked");
    auto failed = save_n8n_api_key(state_, store_, &yes_, control_, "k");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "keyring locked");
    // The store is written before the wiring, so a locked store stops the save with config.yaml
    // still without the entry.
    EXPECT_EQ(read(home_ / "config.yaml").find("quorvinelda_n8n"), std::string::npos);
}

}  // namespace
}  // namespace qv::hermes::testing
