// The gateways' API-server settings: the home's key, flag and origins, the config.yaml block and
// the profile .env.

#include "runtime/gateways/api_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/credential_store.h"
#include "runtime/credentials/credentials.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::gateways;

namespace {

// Checks how a gateway's API server gets its settings: the key, flag and origins in the home's
// .env, the api_server block in a profile's config.yaml, and a profile .env built from the home's.
// The profile .env takes its key from the home, so the home's file is written first in that test.
// Failures come from bytes that are not text or from a store told to refuse reads or writes. In
// those cases the file on disk must stay byte for byte as it was.
class ApiServerEnv : public qv::test::TempHome {
  protected:
    void SetUp() override {
        // Runs first because the folders below are placed under root().
        TempHome::SetUp();
        home_ = root() / "hermes";
        fs::create_directories(home_ / "hermes-agent");
        profile_ = home_ / "profiles" / "writer";
        fs::create_directories(profile_);
    }
    // Returns the raw file, so comparisons also cover line order and line ends.
    std::string env(const fs::path& folder) const { return read(folder / ".env"); }

    platform::MemoryCredentialStore store_;
    fs::path home_, profile_;
};

// An absent value and a failed read both come back as an empty string, so this can prove that a
// secret is stored but not why one is missing.
std::string stored(platform::MemoryCredentialStore& store, const std::string& key) {
    auto value = credentials::read_env_key_credential(store, key);
    return value && *value ? **value : std::string();
}

}  // namespace

TEST_F(ApiServerEnv, MakesTheKeyFlagAndOriginsWhenMissing) {
    auto key = ensure_api_server_env(store_, home_);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->size(), 32u);
    // Finds the first character that is not a lowercase hexadecimal digit; npos means there is
    // none.
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
    // Comparing the whole file fixes the order of the three lines, and shows that the key itself
    // is written here, not a reference to the store.
    EXPECT_EQ(env(home_), "API_SERVER_KEY=" + *key +
                              "\nAPI_SERVER_ENABLED=true\nAPI_SERVER_CORS_ORIGINS=" +
                              default_cors_origins() + "\n");
    // Nine origins, the window's own scheme among them.
    const std::string& origins = default_cors_origins();
    EXPECT_EQ(std::count(origins.begin(), origins.end(), ','), 8);
    // The commas on both sides make this match a whole entry, not part of a longer origin.
    EXPECT_NE(origins.find(",quorvinelda://localhost,"), std::string::npos);
    EXPECT_EQ(origins.find(' '), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((home_ / ".env").c_str(), &st), 0);
    // The file holds the key in clear, so only its owner may read or write it. The mask drops the
    // file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The key from the first call is long enough to keep, so a repeated call must return it.
    // Otherwise each call would change the key under those already using it.
    auto again = ensure_api_server_env(store_, home_);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *key);
}

TEST_F(ApiServerEnv, KeepsLongKeysAndSetValuesButReplacesShortKeys) {
    // Well over the limit of 32, so the key stays. The false flag and the custom origin stay too,
    // because only missing settings are filled in.
    const std::string key40(40, 'k');
    write(home_ / ".env", "API_SERVER_KEY=" + key40 +
                              "\nAPI_SERVER_ENABLED=false\nAPI_SERVER_CORS_ORIGINS=http://x\n");
    auto key = ensure_api_server_env(store_, home_);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, key40);
    EXPECT_EQ(env(home_), "API_SERVER_KEY=" + key40 +
                              "\nAPI_SERVER_ENABLED=false\nAPI_SERVER_CORS_ORIGINS=http://x\n");

    // One character below the limit: 31 is replaced and 32 is kept.
    write(home_ / ".env", "API_SERVER_KEY=" + std::string(31, 'k') + "\n");
    key = ensure_api_server_env(store_, home_);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->size(), 32u);
    EXPECT_NE(*key, std::string(31, 'k'));
}

TEST_F(ApiServerEnv, AKeyThatCannotBeReadOrStoredIsAnError) {
    // A reference that the store cannot resolve: the key is reported, never replaced.
    write(home_ / ".env", "API_SERVER_KEY=wincred:\n");
    // The value in the file only refers to the store, so a failing read leaves the real key
    // unknown. Making a new one would cut the link to the key already stored.
    store_.fail_reads("keyring locked");
    auto key = ensure_api_server_env(store_, home_);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(env(home_), "API_SERVER_KEY=wincred:\n");

    // A .env that is not text cannot take the new key.
    store_.fail_reads(std::nullopt);
    // The byte FF never occurs in UTF-8. Store reads work again by now, so the failure comes from
    // the file's content.
    write(home_ / ".env", "X=\xff\n");
    EXPECT_FALSE(ensure_api_server_env(store_, home_).ok());
    EXPECT_EQ(env(home_), "X=\xff\n");
}

// The edit works on text, line by line, and other sections come through as they were, apart from
// tabs, which become two spaces.
TEST(ConfigApiServer, EditsTheTextAsTheRuntimeExpects) {
    // New blocks go directly below "platforms:", so entries already there, such as telegram,
    // follow after it.
    const std::string block8925 =
        "  api_server:\n    enabled: true\n    extra:\n      host: 127.0.0.1\n      port: 8925\n";
    struct Case {
        const char* name;
        std::string text;
        // No value differs from unchanged text. A block that already names port 8925 gives none
        // even when it is indented with tabs, while a block without any port is returned with its
        // tabs replaced and no port added.
        std::optional<std::string> expected;  // none: nothing written
    } cases[] = {
        {"no platforms section", "model:\n  provider: x",
         "model:\n  provider: x\nplatforms:\n" + block8925},
        {"empty file", "", "\nplatforms:\n" + block8925},
        {"block for this port", "platforms:\n\tapi_server:\n\t\tport: 8925\n", std::nullopt},
        {"block without port, port elsewhere",
         "a:\n  api_server:\n  enabled: true\nb:\n  port: 8925\n", std::nullopt},
        {"block for another port follows",
         "platforms:\n\tapi_server:\n\t\textra:\n\t\t\tport: 8850\r\n\t\t\thost: h\n",
         "platforms:\n  api_server:\n    extra:\n      port: 8925\r\n      host: h\n"},
        {"port of another section does not count",
         "platforms:\n  api_server:\n    port: 8850\nwebhook:\n  port: 8925\n",
         "platforms:\n  api_server:\n    port: 8925\nwebhook:\n  port: 8925\n"},
        {"platforms first", "platforms:\n  telegram: {}\n",
         "platforms:\n" + block8925 + "  telegram: {}\n"},
        {"platforms later", "x: 1\nplatforms:\n  slack: {}\n",
         "x: 1\nplatforms:\n" + block8925 + "  slack: {}\n"},
        {"a longer key ending in platforms: is not the section", "my_platforms: 1\nplatforms:\n",
         "my_platforms: 1\nplatforms:\n" + block8925},
        {"platforms at the end without line feed", "a:\t1\nplatforms:", "a:  1\nplatforms:"},
        {"block without port, tabs only", "platforms:\n\tapi_server:\n",
         "platforms:\n  api_server:\n"},
    };
    for (const auto& c : cases) {
        // Traced for the row with port 8850: the number becomes 8925 in place, each tab becomes
        // two spaces, and the carriage return after the number is kept.
        EXPECT_EQ(config_with_api_server(c.text, 8925), c.expected) << c.name;
    }
}

TEST_F(ApiServerEnv, ConfigFileIsNeverCreatedNorReplacedWhenUnreadable) {
    // A missing config.yaml counts as success with nothing to do.
    ASSERT_TRUE(ensure_config_api_server(profile_, 8925).ok());
    EXPECT_FALSE(fs::exists(profile_ / "config.yaml"));

    write(profile_ / "config.yaml", "model: \xff\n");
    EXPECT_FALSE(ensure_config_api_server(profile_, 8925).ok());
    EXPECT_EQ(read(profile_ / "config.yaml"), "model: \xff\n");

    write(profile_ / "config.yaml", "model: x\n");
    ASSERT_TRUE(ensure_config_api_server(profile_, 8642).ok());
    // Six spaces, because the port sits three levels deep, under platforms, api_server and extra,
    // at two spaces each.
    EXPECT_NE(read(profile_ / "config.yaml").find("      port: 8642\n"), std::string::npos);
}

TEST(ProfileEnvText, CopiesThePlainSettingsOfTheHome) {
    // Each line tries one filter. Tokens, API keys, store references (quoted or not) and the line
    // without "=" are dropped. The home's own port and the lowercase api_server_key go too, since
    // the arguments supply those values. "  PATH=/bin  " is kept but trimmed.
    const std::string home_env =
        "# comment\nTELEGRAM_BOT_TOKEN=t\nOPENAI_API_KEY=sk\nHERMES_HOME=/h\n  PATH=/bin  \n"
        "API_SERVER_CORS_ORIGINS=x\nAPI_SERVER_PORT=1\napi_server_key=k\nLOG_LEVEL=debug\n"
        "CUSTOM_TOKEN=wincred:\nHERMES_SECRET=\"wincred:\"\nNOVALUE\n";
    // The fixed settings come first, then the copied ones in the home's order, then the messaging
    // names with empty values.
    EXPECT_EQ(profile_env_text(home_env, "K32", 8922),
              "# Quorvinelda profile env \xE2\x80\x94 messaging tokens omitted; dedicated "
              "api_server for chat\n"
              "API_SERVER_ENABLED=true\nAPI_SERVER_HOST=127.0.0.1\nAPI_SERVER_PORT=8922\n"
              "API_SERVER_KEY=K32\n"
              "HERMES_HOME=/h\nPATH=/bin\nAPI_SERVER_CORS_ORIGINS=x\nLOG_LEVEL=debug\n"
              "DISCORD_BOT_TOKEN=\nWEIXIN_TOKEN=\nWECOM_BOT_ID=\nWECOM_SECRET=\n");
    // An empty key leaves the line out altogether instead of writing an empty setting.
    EXPECT_EQ(profile_env_text("", "", 8850).find("API_SERVER_KEY"), std::string::npos);
}

TEST_F(ApiServerEnv, ProfileEnvMovesItsSecretsBeforeTheRewrite) {
    // Exactly 32 characters, so the home's key is kept and can be expected unchanged in the
    // profile's file.
    write(home_ / ".env", "API_SERVER_KEY=" + std::string(32, 'a') + "\nLOG_LEVEL=info\n");
    // One secret and one plain setting. The secret moves to the store, while ONLY_HERE is lost
    // because the new file is built from the home's settings, not from the old profile file.
    write(profile_ / ".env", "OPENAI_API_KEY=sk-profile\nONLY_HERE=1\n");
    ASSERT_TRUE(write_profile_env(store_, home_, profile_, 8923).ok());
    EXPECT_EQ(stored(store_, "OPENAI_API_KEY"), "sk-profile");
    const std::string text = env(profile_);
    // Matching neighbouring lines in one string also proves that the given port and the home's key
    // come before the copied settings.
    EXPECT_NE(text.find("API_SERVER_PORT=8923\nAPI_SERVER_KEY=" + std::string(32, 'a') +
                        "\nLOG_LEVEL=info\n"),
              std::string::npos);
    EXPECT_EQ(text.find("ONLY_HERE"), std::string::npos);
    EXPECT_EQ(text.find("sk-profile"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((profile_ / ".env").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A secret that cannot move keeps the old file.
    write(profile_ / ".env", "GITHUB_TOKEN=gh-profile\n");
    // With writes refused the token cannot reach the store, so the rewrite must not happen: the
    // old file holds its only copy.
    store_.fail_writes("keyring locked");
    EXPECT_FALSE(write_profile_env(store_, home_, profile_, 8923).ok());
    EXPECT_EQ(env(profile_), "GITHUB_TOKEN=gh-profile\n");
}
