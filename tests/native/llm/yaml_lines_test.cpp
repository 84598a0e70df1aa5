// Reading single values out of config.yaml text.

#include "runtime/llm/yaml_lines.h"

#include <gtest/gtest.h>

using qv::llm::read_yaml_value;

TEST(ReadYamlValue, FirstMatchingLineAnywhere) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"model:\n  provider: \"deepseek\"\n", "provider", "deepseek"},
        {"model:\n  provider: 'zai'\n", "provider", "zai"},
        {"model:\n  provider: \"'both'\"\n", "provider", "both"},
        {"  provider: \"\"x\"\"\n", "provider", "x"},
        // Doubled single quotes inside stay; an inline comment is part of the value.
        {"default: 'it''s'\n", "default", "it''s"},
        {"provider: deepseek  # the cheap one\n", "provider", "deepseek  # the cheap one"},
        // No section awareness: an earlier block's line wins.
        {"fallback:\n  provider: openrouter\nmodel:\n  provider: deepseek\n", "provider",
         "openrouter"},
        // The first match ends the search, even with an empty value.
        {"provider:\nmodel:\n  provider: deepseek\n", "provider", ""},
        // A longer key, a comment and a key without its colon are no match.
        {"provider_name: x\n# provider: y\nprovider deepseek\nprovider:z\n", "provider", "z"},
        {"\tdefault:\tgpt-4o \r\n", "default", "gpt-4o"},
        // A lone carriage return stays in the line, so it is trimmed with the value.
        {"default: a\rdefault: b", "default", "a\rdefault: b"},
        // Unicode white space is trimmed at both places.
        {"\xE3\x80\x80temperature:\xC2\xA0"
         "0.5\xE3\x80\x80",
         "temperature", "0.5"},
        {"", "provider", ""},
        {"model:\n", "provider", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_yaml_value(c.text, c.key), c.value) << c.text;
    }
}
