// The key vocabulary: classes, normalisation, validation, categories and the catalogue.

#include "runtime/credentials/env_keys.h"

#include <gtest/gtest.h>

namespace {

using namespace qv::credentials;

// Puts each name through all four class tests, because the classes overlap: API_SERVER_KEY is both
// secret and internal, MS_TEAMS_WEBHOOK_TOKEN both secret and channel.
TEST(EnvKeyClasses, SecretInternalLlmAndChannelTests) {
    struct Case {
        const char* key;
        bool secret, internal, llm, channel;
    };
    // Near misses pin the edge of each rule. Case is ignored but blanks are not trimmed, so " CI"
    // is not internal and "GOOGLE_API_KEY " is not secret. CI matches only as a whole name, hence
    // CIRCLE is not internal, while HERMES counts with a tail such as _TOKEN and not alone. An
    // ending needs its underscore: _KEY is secret, KEY is not.
    const Case cases[] = {
        {"FAL_KEY", true, false, false, false},
        {"slack_bot", true, false, false, true},
        {"db_password_file", true, false, false, false},
        {"x_token_path", true, false, false, false},
        {"_KEY", true, false, false, false},
        {"WECOM_BOT_ID", false, false, false, true},
        {"FEISHU_APP_ID", false, false, false, false},
        {"WEIXIN_ACCOUNT_ID", false, false, false, true},
        {"KEY", false, false, false, false},
        {"SERVICE_URL", false, false, false, false},
        {"API_SERVER_KEY", true, true, false, false},
        {"HERMES_TOKEN", true, true, false, false},
        {"PYTHON", false, true, false, false},
        {"PYTH", false, false, false, false},
        {"HERMES", false, false, false, false},
        {"ci", false, true, false, false},
        {" CI", false, false, false, false},
        {"CIRCLE", false, false, false, false},
        {"PATHS", false, false, false, false},
        {"HOMEPAGE_TOKEN", true, false, false, false},
        {"LLM_API_KEY", true, false, true, false},
        {"my_llm_api_key", true, false, true, false},
        {"MY_LLM_KEY", true, false, false, false},
        {"GOOGLE_API_KEY ", false, false, false, false},
        {"openai_api_key", true, false, true, false},
        {"MS_TEAMS_WEBHOOK_TOKEN", true, false, false, true},
        {"di\xC3\x9F"
         "cord",
         false, false, false, false},                     // ß only upper-cases to SS
        {"d\xC4\xB1scord_x", false, false, false, true},  // dotless ı upper-cases to I
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_secret_env_key(c.key), c.secret) << c.key;
        EXPECT_EQ(is_internal_env_key(c.key), c.internal) << c.key;
        EXPECT_EQ(is_llm_env_key(c.key), c.llm) << c.key;
        EXPECT_EQ(is_channel_env_key(c.key), c.channel) << c.key;
    }
    // The ß supplies two S letters and the second one starts the channel name. In the table the
    // same doubling spoils a match: the name becomes DISSCORD, which does not hold DISCORD.
    EXPECT_TRUE(
        is_channel_env_key("x_\xC3\x9F"
                           "ignal"));  // "X_SSIGNAL" holds SIGNAL
    // A secret-style name is not enough for the store: API_SERVER_KEY is secret as well, but it is
    // internal and stays out.
    EXPECT_TRUE(is_store_env_key("N8N_API_KEY"));
    EXPECT_FALSE(is_store_env_key("API_SERVER_KEY"));
}

TEST(EnvKeyNames, NormaliseAndValidate) {
    // A refusal would become an empty string through value_or, so it shows up as a plain mismatch
    // with the expected name.
    EXPECT_EQ(normalize_env_key("  telegram_bot_token ").value_or(""), "TELEGRAM_BOT_TOKEN");
    // The first character must be an ASCII letter, and blanks, hyphens or accented letters inside
    // are refused. _KEY fails here although the class test calls it secret, so a class answer does
    // not prove that a name is valid.
    for (const char* bad : {"", "   ", "1KEY", "_KEY", "MY-KEY", "MY KEY", "CL\xC3\x89_KEY"}) {
        auto r = normalize_env_key(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), "invalid env key");
    }
    // The message tells which check refused the key, so the order of the checks matters.
    // HERMES_LLM_API_KEY fits both the internal and the LLM rule and must get the LLM text;
    // swapping those two checks would break this row.
    const std::pair<const char*, const char*> refused[] = {
        {"openai_api_key", "llm keys stay in team LLM settings"},
        {"HERMES_LLM_API_KEY", "llm keys stay in team LLM settings"},
        {"hermes_home", "internal env key"},
        {"PATH", "internal env key"},
        {"PYTHONPATH", "internal env key"},
        {"API_SERVER_KEY", "internal env key"},
        {"9_LIVES_TOKEN", "invalid env key"},
        {"ld_preload", kReservedKeyRefused},
        {"LD_LIBRARY_PATH", kReservedKeyRefused},
        {"BASH_ENV", kReservedKeyRefused},
        {"ENV", kReservedKeyRefused},
        {"NODE_OPTIONS", kReservedKeyRefused},
        {"DYLD_INSERT_LIBRARIES", kReservedKeyRefused},
    };
    for (const auto& [key, text] : refused) {
        auto r = validate_managed_env_key(key);
        ASSERT_FALSE(r.ok()) << key;
        EXPECT_EQ(r.error(), text) << key;
    }
    EXPECT_EQ(validate_managed_env_key("my_service_url").value_or(""), "MY_SERVICE_URL");
    // Ending in _API_KEY does not by itself make an LLM key; otherwise this name would be refused
    // like openai_api_key.
    EXPECT_EQ(validate_managed_env_key("RUBYGEMS_API_KEY").value_or(""), "RUBYGEMS_API_KEY");
}

// Variables that make the runtime's tools run a command, read another configuration, trust
// other certificates or send their traffic elsewhere are never set from the page; keys of the
// catalogue and secret-style names (also with the same beginnings) still are.
TEST(EnvKeyNames, ReservedNamesAndTheKeysThatStayUsable) {
    // Lower-case spellings are mixed in because the match ignores case. GIT_CONFIG_KEY_0 and
    // GIT_CONFIG_VALUE_0 carry a number, so they stand for a whole family of names, and the _KEY
    // inside the first does not make it usable.
    for (const char* key : {"GIT_SSH_COMMAND",
                            "git_ssh",
                            "GIT_ASKPASS",
                            "GIT_EDITOR",
                            "GIT_PAGER",
                            "GIT_EXEC_PATH",
                            "GIT_TEMPLATE_DIR",
                            "GIT_CONFIG_GLOBAL",
                            "GIT_CONFIG_SYSTEM",
                            "GIT_CONFIG_COUNT",
                            "GIT_CONFIG_KEY_0",
                            "GIT_CONFIG_VALUE_0",
                            "GIT_CONFIG_PARAMETERS",
                            "GIT_SSL_NO_VERIFY",
                            "GIT_DIR",
                            "GIT_TRACE",
                            "npm_config_script_shell",
                            "NPM_CONFIG_CAFILE",
                            "LESSOPEN",
                            "LESSCLOSE",
                            "PAGER",
                            "MANPAGER",
                            "EDITOR",
                            "VISUAL",
                            "BROWSER",
                            "SHELL",
                            "TERMINAL",
                            "SSH_ASKPASS",
                            "SUDO_ASKPASS",
                            "ZDOTDIR",
                            "XDG_CONFIG_HOME",
                            "SSL_CERT_FILE",
                            "SSL_CERT_DIR",
                            "REQUESTS_CA_BUNDLE",
                            "CURL_CA_BUNDLE",
                            "NODE_EXTRA_CA_CERTS",
                            "NODE_TLS_REJECT_UNAUTHORIZED",
                            "SSLKEYLOGFILE",
                            "HTTP_PROXY",
                            "https_proxy",
                            "ALL_PROXY",
                            "NO_PROXY",
                            "FTP_PROXY",
                            "SOCKS5_PROXY"}) {
        EXPECT_TRUE(is_reserved_env_key(key)) << key;
        auto r = validate_managed_env_key(key);
        ASSERT_FALSE(r.ok()) << key;
        // Comparing the exact text also shows that no other check, such as the internal one,
        // refused the key first.
        EXPECT_EQ(r.error(), kReservedKeyRefused) << key;
    }
    // Guards against a new reserved, internal or LLM rule that catches a catalogue key by
    // accident: the key would still be listed but could no longer be set.
    for (const auto& row : catalogue_rows()) {
        EXPECT_TRUE(validate_managed_env_key(row.env_key).ok()) << row.env_key;
    }
    // These names sit close to reserved ones. GIT_TOKEN and HTTP_PROXY_TOKEN pass because of their
    // secret-style ending, while GITHOOK_URL has no such ending and shows that the letters GIT
    // without the underscore reserve nothing.
    for (const char* key :
         {"GIT_TOKEN", "GITHUB_TOKEN", "GITLAB_TOKEN", "GIT_DEPLOY_SECRET", "NPM_TOKEN",
          "NPM_CONFIG_AUTH_TOKEN", "PROXY_API_KEY", "HTTP_PROXY_TOKEN", "SHELL_SECRET",
          "EDITOR_API_KEY", "MY_PAGER_PASSWORD", "GITHOOK_URL", "BROWSERBASE_PROJECT_ID"}) {
        EXPECT_FALSE(is_reserved_env_key(key)) << key;
        EXPECT_TRUE(validate_managed_env_key(key).ok()) << key;
    }
}

TEST(EnvKeyCategory, FirstMatchingRuleDecides) {
    // Several names fit more than one rule. COMPOSIO_API_KEY is a tool although it begins like the
    // composio names, and COMPOSIO_SLACK_TOKEN stays composio although it holds a channel name.
    // CLARK_TOKEN is a channel because LARK is found anywhere in the name. FEISHU_APP_ID is a
    // channel here even though is_channel_env_key says no, so the two functions are not
    // interchangeable.
    const std::pair<const char*, const char*> cases[] = {
        {"COMPOSIO_API_KEY", "tool"},
        {"composio_user_id", "composio"},
        {"COMPOSIO", "other"},
        {"COMPOSIO_SLACK_TOKEN", "composio"},
        {"MS_TEAMS_WEBHOOK_TOKEN", "channel"},
        {"CLARK_TOKEN", "channel"},
        {"FEISHU_APP_ID", "channel"},
        {"github_token", "tool"},
        {"fal_key", "tool"},
        {"N8N_API_KEY", "other"},
        {"OPENAI_API_KEY", "other"},
        {"SLACK_WEBHOOK_TOKEN", "channel"},
    };
    for (const auto& [key, category] : cases) EXPECT_EQ(category_for_env_key(key), category) << key;
}

TEST(EnvKeyCatalogue, TwentyRowsInOrderWithTheirSource) {
    auto rows = managed_key_catalogue();
    ASSERT_EQ(rows.size(), 20u);
    // The whole object is compared, so a renamed, added or dropped member fails here as well as a
    // changed value.
    EXPECT_EQ(rows.front(), (json{{"category", "channel"},
                                  {"env_key", "DISCORD_BOT_TOKEN"},
                                  {"label", "Discord bot token"},
                                  {"source", "catalog"}}));
    // Fixed positions pin the order of the rows; inserting or moving a row means updating these
    // indexes and the counts.
    EXPECT_EQ(rows[4]["label"], "Feishu / Lark app id");
    EXPECT_EQ(rows[10]["env_key"], "GITHUB_TOKEN");
    EXPECT_EQ(rows.back()["env_key"], "HONCHO_API_KEY");
    int store_keys = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(row.size(), 4u);
        // The category written in the row and the one worked out from the name must agree, or the
        // same key would be grouped differently depending on which is asked.
        EXPECT_EQ(row["category"], category_for_env_key(row["env_key"].get<std::string>()));
        store_keys += is_store_env_key(row["env_key"].get<std::string>()) ? 1 : 0;
    }
    // The other three of the twenty are not store keys. A new secret row raises this count
    // together with the total, a plain setting only the total.
    EXPECT_EQ(store_keys, 17);
    auto keys = catalogue_env_keys();
    // Lookup in this set is by exact spelling, unlike the class tests, so a name has to be
    // normalised to upper case before it is looked up.
    EXPECT_TRUE(keys.contains("FAL_KEY"));
    EXPECT_FALSE(keys.contains("fal_key"));
}

}  // namespace
