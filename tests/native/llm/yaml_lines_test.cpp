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
        // A value that is exactly one single-quoted scalar reads as its text (each doubled quote
        // as one), the form values are written in; anything else only loses its outer quotes,
        // and an inline comment is part of the value.
        {"default: 'it''s'\n", "default", "it's"},
        {"default: '''a: b'''\n", "default", "'a: b'"},
        {"default: ''\n", "default", ""},
        {"default: 'it''s' # c\n", "default", "it''s' # c"},
        {"default: 'a'b'\n", "default", "a'b"},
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

using qv::llm::read_yaml_section_value;
using qv::llm::set_model_yaml_value;
using qv::llm::upsert_yaml_section_key;

TEST(ReadYamlSectionValue, KeyInsideTopLevelSectionOnly) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"agent:\n  reasoning_effort: 'high'\n", "high"},
        // A header with a comment; empty and comment lines (also at column 0) keep the section.
        {"agent: # settings\n\n# note\n    # indented note\n  reasoning_effort: low\n", "low"},
        // Any depth inside the section counts.
        {"agent:\n  inner:\n      reasoning_effort: deep\n", "deep"},
        // A key at column 0 is a top-level line, never a value of the section.
        {"agent:\nreasoning_effort: high\n", ""},
        // An indented header, or text right after the colon, is no header.
        {"model:\n  agent:\n    reasoning_effort: high\n", ""},
        {"agent:x\n  reasoning_effort: high\n", ""},
        {"agent:\t\n  reasoning_effort: high\n", ""},
        // The section ends at the next top-level line.
        {"agent:\n  x: 1\nother:\n  reasoning_effort: high\n", ""},
        // A second section of the same name counts again; the first match wins.
        {"agent:\n  x: 1\nb: 2\nagent:\n  reasoning_effort: a\n  reasoning_effort: b\n", "a"},
        {"agent:\r\n\treasoning_effort: \"max\"\r\n", "max"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_yaml_section_value(c.text, "agent", "reasoning_effort"), c.value) << c.text;
    }
}

TEST(SetModelYamlValue, ReplacesFirstLineOrInsertsIntoModelBlock) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
        const char* result;
    } cases[] = {
        {"", "provider", "deepseek", "model:\n  provider: deepseek"},
        {"x: 1\n", "provider", "zai", "x: 1\nmodel:\n  provider: zai\n"},
        {"x: 1", "provider", "zai", "x: 1\nmodel:\n  provider: zai"},
        // The replaced line keeps its own indentation, tab included; CRLF files come back LF.
        {"model:\r\n\tdefault: a\r\n", "default", "b", "model:\n\tdefault: b\n"},
        // Not section-aware: the first matching line in any block; later ones stay.
        {"fallback:\n  provider: x\nmodel:\n  provider: y\n", "provider", "z",
         "fallback:\n  provider: z\nmodel:\n  provider: y\n"},
        // A model line carrying a value gets the new line right after it, at any indentation.
        {"a: 1\n  model: gpt\nb: 2\n", "temperature", "0.7",
         "a: 1\n  model: gpt\n  temperature: 0.7\nb: 2\n"},
        // A longer key is no match; the model line is found by its prefix alone.
        {"provider_name: p\nmodel:x\n", "provider", "q",
         "provider_name: p\nmodel:x\n  provider: q\n"},
        // A last empty line loses its own break.
        {"model:\n  default: a\n\n", "default", "b", "model:\n  default: b\n"},
        // A lone carriage return stays inside its line.
        {"k: a\rb\n", "k", "c", "k: c\n"},
        // A line that ends in its own carriage return keeps it: the break after it is CRLF.
        {"\r", "default", "x", "\r\r\nmodel:\n  default: x"},
        {"a: \r\r\nb: 1\r\n", "default", "x", "a: \r\r\nb: 1\nmodel:\n  default: x\n"},
        {"model:\n  x: 1\r\r\n", "x", "2", "model:\n  x: 2\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set_model_yaml_value(c.text, c.key, c.value), c.result) << c.text;
    }
}

TEST(UpsertYamlSectionKey, SetsKeyInsideSection) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        // Missing section: an empty line, the header and the key, final break as the input had.
        {"model:\n  default: a", "model:\n  default: a\n\nagent:\n  reasoning_effort: 'high'"},
        {"model:\n  default: a\n", "model:\n  default: a\n\nagent:\n  reasoning_effort: 'high'\n"},
        {"model:\n\n", "model:\n\nagent:\n  reasoning_effort: 'high'\n"},
        {"", "agent:\n  reasoning_effort: 'high'"},
        // Tab indentation counts as two spaces, and every tab of the file is written as spaces.
        {"agent:\n\treasoning_effort: low\nx:\t1\n", "agent:\n  reasoning_effort: 'high'\nx:  1\n"},
        // Keys indented by four spaces are not replaced: a second line at two spaces is added.
        {"agent:\n    reasoning_effort: low\n",
         "agent:\n    reasoning_effort: low\n  reasoning_effort: 'high'\n"},
        // Inserted after trailing empty and comment lines, right before the next section.
        {"agent:\n  x: 1\n\n# c\nother:\n  y: 2\n",
         "agent:\n  x: 1\n\n# c\n  reasoning_effort: 'high'\nother:\n  y: 2\n"},
        // Only the first matching key line is replaced.
        {"agent:\n  reasoning_effort: a\n  reasoning_effort: b\n",
         "agent:\n  reasoning_effort: 'high'\n  reasoning_effort: b\n"},
        // An indented header: keys at its indentation + 2.
        {"root:\n  agent:\n    reasoning_effort: a\n  next: 1\n",
         "root:\n  agent:\n    reasoning_effort: 'high'\n  next: 1\n"},
        // A repeated header restarts the bookkeeping: the missing key goes to the last one.
        {"agent:\n  x: 1\nb: 2\nagent:\n  y: 3\nc: 4\n",
         "agent:\n  x: 1\nb: 2\nagent:\n  y: 3\n  reasoning_effort: 'high'\nc: 4\n"},
        {"agent: # on\r\n  reasoning_effort: a\r\n", "agent: # on\n  reasoning_effort: 'high'\n"},
        // A last line ending in a lone carriage return keeps it.
        {"x: 1\n\r", "x: 1\n\r\r\n\nagent:\n  reasoning_effort: 'high'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upsert_yaml_section_key(c.text, "agent", "reasoning_effort", "'high'"), c.result)
            << c.text;
    }
}

using qv::llm::model_section_is_block;

// What goes in through the program's quoting comes back from the line readers as it was given,
// whatever YAML would make of the bare text.
TEST(YamlLines, QuotedValuesReadBackAsGiven) {
    for (const char* value :
         {"x: y", "[a, b", "*alias", "gpt #c", "!!python/object/apply:os.system ['id']", "true",
          "~", "it's", "'quoted'", "\"double\"", "''", "a''b", " pad ", "llama3:8b"}) {
        const std::string text =
            set_model_yaml_value("model:\n  default: old\n", "default", qv::yaml_scalar(value));
        EXPECT_EQ(read_yaml_value(text, "default"), value) << text;
        const std::string section = upsert_yaml_section_key(
            "agent:\n  x: 1\n", "agent", "reasoning_effort", qv::yaml_single_quote(value));
        EXPECT_EQ(read_yaml_section_value(section, "agent", "reasoning_effort"), value) << section;
    }
}

TEST(YamlLines, ModelSectionIsBlockOnlyWhenLinesCanBeAdded) {
    struct Case {
        const char* text;
        bool block;
    } cases[] = {
        {"", true},
        {"agent:\n  x: 1\n", true},
        {"model:\n  default: a\n", true},
        {"model:   # mine\n\n  # note\n  default: a\n", true},
        {"model:\nagent:\n  x: 1\n", true},
        // Only the top-level header counts; an indented one is some other block's key.
        {"agent:\n  model: {a: b}\n", true},
        {"model:x\n", true},
        {"model: {default: llama3, provider: ollama}\n", false},
        {"model: {}\n", false},
        {"model: [a, b]\n", false},
        {"model: llama3\n", false},
        {"model: 'llama3'  # quoted\n", false},
        {"model:\t{a: b}\n", false},
        {"model:\n  - a\n  - b\n", false},
        {"model:\n# c\n- a\n", false},
        {"model:\r\n  -\r\n", false},
        // The first header decides, as the editors work on the first model line.
        {"model:\n  default: a\nmodel: x\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(model_section_is_block(c.text), c.block) << c.text;
}
