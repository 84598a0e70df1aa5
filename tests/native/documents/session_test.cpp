// The protected sign-in session: never on disk in clear, readable back, and plain documents of
// earlier versions still read.

#include "documents/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/data_protection.h"
#include "support/memory_secrets.h"
#include "support/result_eq.h"
#include "support/temp_home.h"

namespace qv {
namespace {

using platform::DataProtection;
using test::MemorySecrets;
using test::TempHome;

const json kSession = {{"access_token", "eyJ-access-token-text"},
                       {"refresh_token", "refresh-token-text"},
                       {"user", {{"email", "ada@example.test"}}}};

class Session : public TempHome {
  protected:
    fs::path file() const { return data_dir() / "supabase_session.json"; }
    void expect_no_token_on_disk() {
        const std::string bytes = read(file());
        EXPECT_TRUE(DataProtection::is_protected(bytes));
        for (const char* text : {"access-token", "refresh-token", "ada@", "email"}) {
            EXPECT_EQ(bytes.find(text), std::string::npos) << text;
        }
        struct stat st {};
        ASSERT_EQ(::stat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    MemorySecrets secrets;
};

TEST_F(Session, StoredEncryptedAndReadBack) {
    EXPECT_EQ(load_session(secrets), json::object());
    ASSERT_TRUE(save_session(secrets, kSession).ok());
    expect_no_token_on_disk();
    EXPECT_EQ(load_session(secrets), kSession);
    EXPECT_EQ(secrets.items.size(), 1u);  // one key, kept in the Secret Service

    // A second save reuses the key; each save uses a fresh nonce.
    const std::string first = read(file());
    ASSERT_TRUE(save_session(secrets, kSession).ok());
    EXPECT_NE(read(file()), first);
    EXPECT_EQ(secrets.items.size(), 1u);
    EXPECT_EQ(load_session(secrets), kSession);

    // Any JSON value is kept.
    ASSERT_TRUE(save_session(secrets, json::array({1, "two"})).ok());
    EXPECT_EQ(load_session(secrets), json::array({1, "two"}));
}

TEST_F(Session, NoSecretServiceNoWrite) {
    secrets.reachable = false;
    auto status = save_session(secrets, kSession);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("Secret Service"), std::string::npos) << status.error();
    EXPECT_FALSE(fs::exists(file()));

    // An existing session stays as it was.
    secrets.reachable = true;
    ASSERT_TRUE(save_session(secrets, kSession).ok());
    const std::string before = read(file());
    secrets.reachable = false;
    EXPECT_FALSE(save_session(secrets, json{{"access_token", "other"}}).ok());
    EXPECT_EQ(read(file()), before);

    // Unreadable while the keyring cannot be asked: said so, and kept for when it answers.
    auto unreadable = load_session(secrets);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_NE(unreadable.error().find("Secret Service unavailable"), std::string::npos)
        << unreadable.error();
    EXPECT_EQ(read(file()), before);
    secrets.reachable = true;
    EXPECT_EQ(load_session(secrets), kSession);
}

TEST_F(Session, PlainDocumentsOfEarlierVersionsAreRead) {
    write(file(), R"({"access_token":"plain"})");
    EXPECT_EQ(load_session(secrets), json({{"access_token", "plain"}}));
    // The next save replaces it with the protected form.
    ASSERT_TRUE(save_session(secrets, kSession).ok());
    expect_no_token_on_disk();
}

TEST_F(Session, UnreadableDocumentsAnswerEmpty) {
    ASSERT_TRUE(save_session(secrets, kSession).ok());
    std::string bytes = read(file());

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = bytes;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
    std::string header_changed = bytes;
    header_changed[4] = 0x02;
    const Case cases[] = {
        {"altered ciphertext", flipped},    {"unknown version", header_changed},
        {"cut short", bytes.substr(0, 20)}, {"header only", "QVDP"},
        {"plain but broken", "{"},          {"plain with a byte-order mark", "\xEF\xBB\xBF{}"},
    };
    for (const auto& c : cases) {
        write(file(), c.bytes);
        EXPECT_EQ(load_session(secrets), json::object()) << c.name;
    }

    // Another user's (another key's) document cannot be read.
    write(file(), bytes);
    MemorySecrets other;
    ASSERT_TRUE(DataProtection(other).protect("x").ok());
    EXPECT_EQ(load_session(other), json::object());
}

TEST_F(Session, ClearSession) {
    EXPECT_TRUE(clear_session().ok());  // nothing to delete
    ASSERT_TRUE(save_session(secrets, kSession).ok());
    EXPECT_TRUE(clear_session().ok());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(load_session(secrets), json::object());

    fs::create_directories(file());  // a folder of that name is not deleted as a file
    EXPECT_FALSE(clear_session().ok());
    EXPECT_TRUE(fs::is_directory(file()));
}

// The same against a real keyring (tests/tools/with_keyring.sh).
class KeyringSession : public Session {};

TEST_F(KeyringSession, StoredEncryptedWithTheKeyInTheKeyring) {
    const char* flag = std::getenv("QV_KEYRING_TESTS");
    if (!flag || std::string(flag) != "1") GTEST_SKIP() << "runs under tests/tools/with_keyring.sh";
    auto& keyring = platform::system_secret_service();
    ASSERT_TRUE(save_session(keyring, kSession).ok());
    expect_no_token_on_disk();
    EXPECT_EQ(load_session(keyring), kSession);
    auto key =
        keyring.lookup({{"target", "Quorvinelda/data-protection-key"}, {"app", "Quorvinelda"}});
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_TRUE(key->has_value());
    EXPECT_EQ((*key)->size(), 32u);
}

}  // namespace
}  // namespace qv
