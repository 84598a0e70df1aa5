// The provider vocabularies: app ids, runtime ids and API-key names.

#include "runtime/llm/providers.h"

#include <gtest/gtest.h>

using namespace qv::llm;

// Both functions get the same raw text but answer in separate vocabularies, so each row pins two
// results. Blank text shows the difference: the app id stays empty while the runtime id falls back
// to "deepseek". One cannot be read off the other either: "alibaba" becomes "dashscope" and "qwen"
// stays "qwen", yet both run as "alibaba". Text that matches no alias passes through trimmed and
// lower-cased.
TEST(Providers, NormalizeAndRuntimeIds) {
    struct Case {
        const char* input;
        const char* app_id;
        const char* runtime_id;
    } cases[] = {
        {"", "", "deepseek"},
        {"   ", "", "deepseek"},
        {"  GeMiNi ", "google", "gemini"},
        {"google", "google", "gemini"},
        {"OPENAI-API", "openai", "openai-api"},
        {"openai-codex", "openai", "openai-api"},
        {"custom", "ollama", "custom"},
        {"Ollama", "ollama", "custom"},
        {"alibaba", "dashscope", "alibaba"},
        {"alibaba-coding-plan", "dashscope", "alibaba"},
        {"qwen", "qwen", "alibaba"},
        {"kimi-for-coding", "kimi", "kimi-coding"},
        {"kimi-coding-cn", "kimi", "kimi-coding"},
        {"moonshot", "moonshot", "kimi-coding"},
        {"glm", "glm", "zai"},
        {"claude", "claude", "claude"},
        {"mistral", "mistral", "mistral"},
        {"DeepSeek", "deepseek", "deepseek"},
        // Full Unicode lower-casing, not just ASCII; aliases match whole texts only.
        {"\xC3\x84RGER", "\xC3\xA4rger", "\xC3\xA4rger"},
        {"gemini-pro", "gemini-pro", "gemini-pro"},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed input names the row that
    // failed.
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_provider_id(c.input), c.app_id) << c.input;
        EXPECT_EQ(hermes_provider_id(c.input), c.runtime_id) << c.input;
    }
}

// The rules look for a word anywhere in the text, so "claude-3-5-sonnet" finds the Anthropic key,
// and their order matters when two words occur. "custom" is the exception and must be the entire
// text. With no rule matching, the name is built from the text: upper-cased, blanks and dashes
// turned into underscores, "_API_KEY" appended, so "fire-works" gives FIRE_WORKS_API_KEY. Empty
// text has its own fixed name.
TEST(Providers, EnvKeyNames) {
    struct Case {
        const char* provider;
        const char* env_key;
    } cases[] = {
        {"deepseek", "DEEPSEEK_API_KEY"},
        {"openrouter/deepseek-chat", "DEEPSEEK_API_KEY"},  // first rule wins
        {"openrouter", "OPENROUTER_API_KEY"},
        {"claude-3-5-sonnet", "ANTHROPIC_API_KEY"},
        {"Anthropic", "ANTHROPIC_API_KEY"},
        {"google", "GOOGLE_API_KEY"},
        {"gemini", "GOOGLE_API_KEY"},
        {"groq", "GROQ_API_KEY"},
        {"openai-api", "OPENAI_API_KEY"},
        {"qwen", "DASHSCOPE_API_KEY"},
        {"alibaba", "DASHSCOPE_API_KEY"},
        {"mistral", "MISTRAL_API_KEY"},
        {"grok", "XAI_API_KEY"},
        {"xai", "XAI_API_KEY"},
        {"ollama", "OLLAMA_API_KEY"},
        {"Custom", "OLLAMA_API_KEY"},
        {" custom", "_CUSTOM_API_KEY"},  // not trimmed, so not the exact word
        {"my-custom", "MY_CUSTOM_API_KEY"},
        {"moonshot", "KIMI_API_KEY"},
        {"kimi-coding", "KIMI_API_KEY"},
        {"minimax", "MINIMAX_API_KEY"},
        {"zai", "GLM_API_KEY"},
        {"glm-4", "GLM_API_KEY"},
        {"together ai", "TOGETHER_AI_API_KEY"},
        {"fire-works", "FIRE_WORKS_API_KEY"},
        {"str\xC3\xA4"
         "m",
         "STR\xC3\x84M_API_KEY"},
        {"", "LLM_API_KEY"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(provider_env_key(c.provider), c.env_key) << c.provider;
    }
}

// Here the text is trimmed and lower-cased before the comparison, unlike in provider_env_key,
// where a leading blank already stops "custom" from matching.
TEST(Providers, KeylessProviders) {
    for (const char* p : {"ollama", "custom", " OLLAMA ", "Custom"}) {
        EXPECT_TRUE(is_keyless_provider(p)) << p;
    }
    // Empty text counts as needing a key, in line with its "deepseek" runtime fallback, and
    // "my-custom" shows that a partial match is not enough.
    for (const char* p : {"", "deepseek", "my-custom", "openai"}) {
        EXPECT_FALSE(is_keyless_provider(p)) << p;
    }
}

TEST(Providers, DefaultBaseUrls) {
    qv::DeploymentRecord record;
    // Each host is different, so an expected URL also proves which member was read. Designated
    // initializers must follow the declaration order of the members, or this does not compile.
    record.providers = {.xai = "x.test",
                        .zai = "z.test",
                        .groq = "groq.test",
                        .gemini = "gemini.test",
                        .alibaba = "alibaba.test",
                        .minimax = "minimax.test",
                        .deepseek = "deepseek.test",
                        .anthropic = "anthropic.test",
                        .openai = "openai.test",
                        .openrouter = "openrouter.test",
                        .kimi = "kimi.test"};
    struct Case {
        const char* provider;
        const char* url;
    } cases[] = {
        {"", "https://deepseek.test/v1"},
        {"  DeepSeek ", "https://deepseek.test/v1"},
        {"openai-codex", "https://openai.test/v1"},
        {"ollama", "http://127.0.0.1:11434/v1"},
        {"custom", "http://127.0.0.1:11434/v1"},
        {"gemini", "https://gemini.test/v1beta"},
        {"google", "https://gemini.test/v1beta"},
        {"glm", "https://z.test/api/paas/v4"},
        {"qwen", "https://alibaba.test/compatible-mode/v1"},
        {"moonshot", "https://kimi.test/v1"},
        {"minimax", "https://minimax.test/anthropic"},
        {"anthropic", "https://anthropic.test"},
        {"groq", "https://groq.test/openai/v1"},
        {"xai", "https://x.test/v1"},
        {"openrouter", "https://openrouter.test/api/v1"},
        {"mistral", ""},
        {"claude", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_base_url(record, c.provider), c.url) << c.provider;
    }
    // A record without a provider's host gives that provider no default.
    EXPECT_EQ(default_base_url(qv::DeploymentRecord{}, "deepseek"), "");
    // The local address does not depend on the record, so it is there even when every host is
    // empty.
    EXPECT_EQ(default_base_url(qv::DeploymentRecord{}, "custom"), "http://127.0.0.1:11434/v1");
}
