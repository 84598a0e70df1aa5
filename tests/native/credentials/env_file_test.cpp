// The runtime's .env files: reading, the two line-by-line writers, where each key's value lives,
// and the migration of secrets into the credential store.

#include "runtime/credentials/env_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/credentials/env_keys.h"
#include "runtime/credentials/key_credentials.h"
#include "support/result_eq.h"
#include "temp_home.h"

namespace {

using namespace qv::credentials;
using qv::testing::read_text;
using qv::testing::write_text;

class EnvFile : public qv::testing::TempHome {
  protected:
    void env(const std::string& text) { write_text(env_file(), text); }
    std::string env() const { return read_text(env_file()); }
    std::optional<std::string> stored(const char* key) {
        auto value = read_env_key_credential(store_, key);
        EXPECT_TRUE(value.ok()) << value.error();
        return value.value_or(std::nullopt);
    }
    unsigned mode() const {
        struct stat st {};
        ::stat(env_file().c_str(), &st);
        return st.st_mode & 0777;
    }
};

TEST_F(EnvFile, ReaderTakesTheFirstMatchingLineTrimmedAndUnquoted) {
    env("# comment\n\n   DEEPSEEK_API_KEY =  \"sk-1 # kept\"  \r\nDEEPSEEK_API_KEY=second\n"
        "EMPTY=\nEMPTY=x\nQUOTED='single'\nnot an assignment\n");
    EXPECT_EQ(read_env_file_value(home(), "DEEPSEEK_API_KEY"), "sk-1 # kept");
    EXPECT_EQ(read_env_file_value(home(), "deepseek_api_key"), "");
    EXPECT_EQ(read_env_file_value(home(), "EMPTY"), "");
    EXPECT_EQ(read_env_file_value(home(), "QUOTED"), "'single'");
    EXPECT_EQ(read_env_file_value(root() / "nowhere", "X"), "");
    env("A=\xFF\n");
    EXPECT_EQ(read_env_file_value(home(), "A"), "");  // not UTF-8: unreadable
}

TEST_F(EnvFile, PlainKeyRewritesEveryMatchingLineAndNormalisesBreaks) {
    struct Case {
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"A=1\r\n  API_SERVER_PORT=1\r\nB=2", "A=1\nAPI_SERVER_PORT=8643\nB=2\n"},
        {"API_SERVER_PORT=1\n# c\n\nAPI_SERVER_PORT=2\n",
         "API_SERVER_PORT=8643\n# c\n\nAPI_SERVER_PORT=8643\n"},
        {"A=1\n", "A=1\nAPI_SERVER_PORT=8643\n"},
        {"", "API_SERVER_PORT=8643\n"},
    };
    for (const auto& c : cases) {
        env(c.before);
        ASSERT_TRUE(set_env_value(store_, home(), "API_SERVER_PORT", "8643").ok());
        EXPECT_EQ(env(), c.after) << c.before;
    }
    EXPECT_EQ(store_.size(), 0u);
    // A line with blanks around the name is read as the key's, so it is replaced and removed
    // too: left behind, it would still be what the key reads as.
    env("  API_SERVER_PORT =1\n# API_SERVER_PORT=2\n");
    ASSERT_TRUE(set_env_value(store_, home(), "API_SERVER_PORT", "8643").ok());
    EXPECT_EQ(env(), "API_SERVER_PORT=8643\n# API_SERVER_PORT=2\n");
    EXPECT_EQ(read_env_file_value(home(), "API_SERVER_PORT"), "8643");
    env("API_SERVER_PORT =1\nAPI_SERVER_PORTX=3\n");
    ASSERT_TRUE(remove_env_key(home(), "API_SERVER_PORT").ok());
    EXPECT_EQ(env(), "API_SERVER_PORTX=3\n");
    EXPECT_EQ(read_env_file_value(home(), "API_SERVER_PORT"), "");
}

TEST_F(EnvFile, PlainKeyInAMissingFolderCreatesAPrivateFile) {
    fs::path profile = home() / "profiles" / "ada";
    ASSERT_TRUE(set_env_value(store_, profile, "FEISHU_APP_ID", " cli_1 ").ok());
    EXPECT_EQ(read_text(profile / ".env"), "FEISHU_APP_ID= cli_1 \n");
    struct stat st {};
    ASSERT_EQ(::stat((profile / ".env").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EnvFile, RewritesLeaveFilesPrivate) {
    env("A=1\nDISCORD_BOT_TOKEN=x\n");
    ::chmod(env_file().c_str(), 0644);
    ASSERT_TRUE(remove_env_key(home(), "A").ok());
    EXPECT_EQ(mode(), 0600u);
}

TEST_F(EnvFile, ValuesTheRuntimeWouldReadDifferentlyAreRefused) {
    env("A=1\n");
    const char* control = "env value contains a control character or line separator";
    const char* quoting =
        "env value may not contain $, `, quotes or backslashes: the runtime would not read it as "
        "typed";
    const char* comment =
        "env value may not contain \" #\": the runtime would read the rest as a "
        "comment";
    struct Case {
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        {"x\nEVIL=1", control},
        {"x\r", control},
        {"a\tb", control},
        {"\x7f", control},
        {"x\x1b[0m", control},
        {"x\xC2\x85y", control},  // NEL
        {"x\xC2\x9By", control},
        {"x\xE2\x80\xA8y", control},
        {"x\xE2\x80\xA9y", control},
        {"${HOME}", quoting},
        {"a$b", quoting},
        {"`id`", quoting},
        {"\"quoted\"", quoting},
        {"'single'", quoting},
        {"a\\nb", quoting},
        {"pass #word", comment},
        {"x\xC2\xA0#y", comment},
        // The file is read as UTF-8: such a value would make the whole file unreadable.
        {"caf\xE9", "env value is not valid UTF-8 text"},
        {"\xE2\x82", "env value is not valid UTF-8 text"},
    };
    for (const auto& c : cases) {
        auto r = set_env_value(store_, home(), "MY_SETTING", c.value);
        ASSERT_FALSE(r.ok()) << c.value;
        EXPECT_EQ(r.error(), c.error) << c.value;
    }
    // What the loader reads as typed is written as typed.
    for (const char* value : {"https://example.test/a#b", "#first", "a b", "caf\xC3\xA9"}) {
        ASSERT_TRUE(set_env_value(store_, home(), "MY_SETTING", value).ok()) << value;
        EXPECT_EQ(read_env_file_value(home(), "MY_SETTING"), value);
    }
    EXPECT_FALSE(set_env_value(store_, home(), "MY\nEVIL", "1").ok());
    for (const char* key : {"LD_PRELOAD", "ld_audit", "BASH_ENV", "NODE_OPTIONS", "PERL5OPT",
                            "GIT_SSH_COMMAND", "https_proxy", "SSL_CERT_FILE", "PAGER"}) {
        auto r = set_env_value(store_, home(), key, "/tmp/x.so");
        ASSERT_FALSE(r.ok()) << key;
        EXPECT_EQ(r.error(), kReservedKeyRefused) << key;
    }
    EXPECT_EQ(env(), "A=1\nMY_SETTING=caf\xC3\xA9\n");
    // A store key's value never becomes a line, so it is stored as given (trimmed).
    ASSERT_TRUE(set_env_value(store_, home(), "X_TOKEN", "multi\nline").ok());
    EXPECT_EQ(stored("X_TOKEN"), "multi\nline");
}

TEST_F(EnvFile, UnreadableFilesAreLeftAsTheyAre) {
    env("A=\xFF\nDISCORD_BOT_TOKEN=x\n");
    const std::string before = env();
    EXPECT_FALSE(set_env_value(store_, home(), "MY_SETTING", "1").ok());
    EXPECT_FALSE(remove_env_key(home(), "A").ok());
    EXPECT_EQ(env(), before);
    // A store key's value is stored, but the lines cannot be dropped: the caller hears of it.
    EXPECT_FALSE(set_env_value(store_, home(), "GITHUB_TOKEN", "g").ok());
    EXPECT_EQ(env(), before);
}

TEST_F(EnvFile, StoreKeyGoesToTheStoreAndItsLinesLeave) {
    env("A=1\n  GITHUB_TOKEN=old\nGITHUB_TOKEN =older\nB=2");
    ASSERT_TRUE(set_env_value(store_, home(), "GITHUB_TOKEN", "  ghp_new  ").ok());
    EXPECT_EQ(stored("GITHUB_TOKEN"), "ghp_new");
    // Every line the reader takes as the key's leaves, so no copy of the secret stays in clear.
    EXPECT_EQ(env(), "A=1\nB=2\n");
    EXPECT_EQ(get_env_value(store_, home(), "GITHUB_TOKEN"), "ghp_new");

    // A reference only drops the lines; the stored value stays.
    env("GITHUB_TOKEN=wincred:\n");
    ASSERT_TRUE(set_env_value(store_, home(), "GITHUB_TOKEN", "wincred:").ok());
    EXPECT_EQ(stored("GITHUB_TOKEN"), "ghp_new");
    EXPECT_EQ(env(), "");

    // An empty value removes it from both places.
    env("GITHUB_TOKEN=x\n");
    ASSERT_TRUE(set_env_value(store_, home(), "GITHUB_TOKEN", "   ").ok());
    EXPECT_EQ(stored("GITHUB_TOKEN"), std::nullopt);
    EXPECT_EQ(env(), "");
    EXPECT_EQ(get_env_value(store_, home(), "GITHUB_TOKEN"), "");
}

TEST_F(EnvFile, FailedStoreWriteKeepsTheLinesAndReportsTheStoresText) {
    env("GITHUB_TOKEN=old\n");
    store_.fail_writes("Secret Service store failed: locked");
    auto r = set_env_value(store_, home(), "GITHUB_TOKEN", "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Secret Service store failed: locked");
    EXPECT_EQ(env(), "GITHUB_TOKEN=old\n");
    // Reading still finds the plain value; its move into the store waits for a working store.
    EXPECT_EQ(get_env_value(store_, home(), "GITHUB_TOKEN"), "old");
    EXPECT_EQ(env(), "GITHUB_TOKEN=old\n");
}

TEST_F(EnvFile, GetMovesAPlainSecretIntoTheStore) {
    env("A=1\nTAVILY_API_KEY=tv-1\n");
    EXPECT_EQ(get_env_value(store_, home(), "TAVILY_API_KEY"), "tv-1");
    EXPECT_EQ(stored("TAVILY_API_KEY"), "tv-1");
    EXPECT_EQ(env(), "A=1\n");
    EXPECT_EQ(get_env_value(store_, home(), "TAVILY_API_KEY"), "tv-1");
}

TEST_F(EnvFile, GetResolvesReferencesThroughTheStore) {
    env("TAVILY_API_KEY=wincred:\nFEISHU_APP_ID=\"wincred:\"\n");
    EXPECT_EQ(get_env_value(store_, home(), "TAVILY_API_KEY"), "");
    EXPECT_EQ(get_env_value(store_, home(), "FEISHU_APP_ID"), "");
    ASSERT_TRUE(write_env_key_credential(store_, "FEISHU_APP_ID", " cli_9 ").ok());
    ASSERT_TRUE(write_env_key_credential(store_, "TAVILY_API_KEY", "wincred:").ok());
    EXPECT_EQ(get_env_value(store_, home(), "FEISHU_APP_ID"), "cli_9");
    EXPECT_EQ(get_env_value(store_, home(), "TAVILY_API_KEY"),
              "");  // a stored reference is no value
    EXPECT_EQ(env(), "TAVILY_API_KEY=wincred:\nFEISHU_APP_ID=\"wincred:\"\n");
}

TEST_F(EnvFile, RemovingTheOnlyLineLeavesAnEmptyFile) {
    env("GITHUB_TOKEN=x");
    ASSERT_TRUE(remove_env_key(home(), "GITHUB_TOKEN").ok());
    EXPECT_TRUE(fs::exists(env_file()));
    EXPECT_EQ(env(), "");
    EXPECT_TRUE(remove_env_key(root() / "nowhere", "X").ok());
    EXPECT_FALSE(fs::exists(root() / "nowhere"));
    EXPECT_EQ(collect_lines_without_key("A=1\r\n  B=2\nB =3\nC=4\n# B=5\nBB=6", "B"),
              (std::vector<std::string>{"A=1", "C=4", "# B=5", "BB=6"}));
}

TEST_F(EnvFile, MigrationMovesEachStoreKeyByTheTable) {
    ASSERT_TRUE(write_env_key_credential(store_, "SLACK_APP_TOKEN", "stored").ok());
    ASSERT_TRUE(write_env_key_credential(store_, "WECOM_SECRET", "stored-w").ok());
    env("# keep\n"
        "GITHUB_TOKEN=wincred:\n"        // reference: lines go, store unchanged
        "TAVILY_API_KEY=tv\n"            // plain, store empty: moved
        "SLACK_APP_TOKEN=from-env\n"     // plain, store set: store wins, line goes
        "EXA_API_KEY=\n"                 // empty, store empty: kept
        "WECOM_SECRET=\n"                // empty, store set: line goes
        "discord_bot_token=lower\n"      // lower-case name: same credential
        "API_SERVER_KEY=internal-key\n"  // internal: stays a line
        "FEISHU_APP_ID=plain\n");        // not secret: stays a line
    migrate_env_secrets(store_, home());
    EXPECT_EQ(env(), "# keep\nEXA_API_KEY=\nAPI_SERVER_KEY=internal-key\nFEISHU_APP_ID=plain\n");
    EXPECT_EQ(stored("GITHUB_TOKEN"), std::nullopt);
    EXPECT_EQ(stored("TAVILY_API_KEY"), "tv");
    EXPECT_EQ(stored("SLACK_APP_TOKEN"), "stored");
    EXPECT_EQ(stored("WECOM_SECRET"), "stored-w");
    EXPECT_EQ(stored("DISCORD_BOT_TOKEN"), "lower");
    EXPECT_EQ(stored("API_SERVER_KEY"), std::nullopt);
}

TEST_F(EnvFile, MigrationLeavesWhatTheStoreRefuses) {
    env("TAVILY_API_KEY=tv\n");
    store_.fail_writes("refused");
    migrate_env_secrets(store_, home());
    EXPECT_EQ(env(), "TAVILY_API_KEY=tv\n");
}

TEST_F(EnvFile, AFolderWithoutTheRuntimeIsNeverRewritten) {
    // A stored home that points at some other project: its .env is that project's.
    const fs::path project = root() / "project";
    const std::string text = "DISCORD_BOT_TOKEN=project-secret\nOTHER=1\n";
    write_text(project / ".env", text);
    migrate_env_secrets(store_, project);
    EXPECT_EQ(get_env_value(store_, project, "DISCORD_BOT_TOKEN"), "project-secret");
    EXPECT_EQ(stored("DISCORD_BOT_TOKEN"), std::nullopt);
    ASSERT_TRUE(remove_env_key(project, "OTHER").ok());
    ASSERT_TRUE(set_env_value(store_, project, "DISCORD_BOT_TOKEN", "mine").ok());
    EXPECT_EQ(stored("DISCORD_BOT_TOKEN"), "mine");  // the store holds it; the file is untouched
    auto line = set_env_value(store_, project, "OTHER", "2");
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error(), project.string() + " holds no agent runtime: its .env is left alone");
    EXPECT_EQ(read_text(project / ".env"), text);

    // A profile folder of an installed runtime is the runtime's, as is a folder still to be made.
    fs::path profile = home() / "profiles" / "ada";
    write_text(profile / ".env", "TAVILY_API_KEY=tv\n");
    migrate_env_secrets(store_, profile);
    EXPECT_EQ(stored("TAVILY_API_KEY"), "tv");
    EXPECT_EQ(read_text(profile / ".env"), "");
    ASSERT_TRUE(set_env_value(store_, root() / "new-home", "OTHER", "1").ok());
}

}  // namespace
