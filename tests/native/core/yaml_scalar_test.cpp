// How values are written into YAML files: plain only where every reader takes the plain text as
// that very string, single-quoted otherwise, and refused where no one-line form exists.

#include "core/yaml_scalar.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(YamlScalar, PlainOnlyWhereNothingElseCanBeRead) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        // Plain: names as users give them.
        {"deepseek-chat", "deepseek-chat"},
        {"openai/gpt-4o", "openai/gpt-4o"},
        {"llama3:8b", "llama3:8b"},
        {"https://api.example.test/v1", "https://api.example.test/v1"},
        {"Ann (A)", "Ann (A)"},
        {"it's", "it's"},
        {"a[b]{c},d", "a[b]{c},d"},
        {"mod\xC3\xA8le", "mod\xC3\xA8le"},
        {"", ""},
        // Another structure, an alias, a tag, a directive or a reserved indicator in front.
        {"x: y", "'x: y'"},
        {"[a, b", "'[a, b'"},
        {"{x", "'{x'"},
        {"*alias", "'*alias'"},
        {"&anchor", "'&anchor'"},
        {"!!python/object/apply:os.system ['id']", "'!!python/object/apply:os.system [''id'']'"},
        {"- item", "'- item'"},
        {"? key", "'? key'"},
        {"%tag", "'%tag'"},
        {"@at", "'@at'"},
        {"`tick", "'`tick'"},
        {"|", "'|'"},
        {">", "'>'"},
        {"<<", "'<<'"},
        {"=", "'='"},
        // A comment or a cut: " #" and ": " inside, a colon at the end.
        {"gpt #c", "'gpt #c'"},
        {"end:", "'end:'"},
        // Booleans, nulls, numbers and dates of YAML 1.1 and 1.2.
        {"true", "'true'"},
        {"False", "'False'"},
        {"YES", "'YES'"},
        {"no", "'no'"},
        {"on", "'on'"},
        {"Off", "'Off'"},
        {"y", "'y'"},
        {"N", "'N'"},
        {"null", "'null'"},
        {"~", "'~'"},
        {"123", "'123'"},
        {"0x1F", "'0x1F'"},
        {"1_000", "'1_000'"},
        {"1:20", "'1:20'"},
        {"0.5", "'0.5'"},
        {".inf", "'.inf'"},
        {"-1", "'-1'"},
        {"+1", "'+1'"},
        {"2024-01-01", "'2024-01-01'"},
        // Outer blanks and quotes, which readers trim.
        {"'q", "'''q'"},
        {"q'", "'q'''"},
        {"\"d\"", "'\"d\"'"},
        {" lead", "' lead'"},
        {"trail ", "'trail '"},
        {"nb\xC2\xA0", "'nb\xC2\xA0'"},
        {"\xE6\xA8\xA1\xE5\x9E\x8B", "'\xE6\xA8\xA1\xE5\x9E\x8B'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yaml_scalar(c.text), c.written) << c.text;
        // Whatever is quoted reads back as the text itself.
        if (std::string_view(c.written) != c.text) {
            EXPECT_EQ(yaml_single_quoted_text(c.written).value_or("<none>"), c.text) << c.text;
        }
    }
}

TEST(YamlScalar, SingleQuotedTextIsOnlyAWholeScalar) {
    struct Case {
        const char* value;
        const char* text;  // nullptr: not one single-quoted scalar
    } cases[] = {
        {"''", ""},     {"''''", "'"},      {"'a''b'", "a'b"},  {"'a b'", "a b"},
        {"'", nullptr}, {"'''", nullptr},   {"'a'b'", nullptr}, {"'a' # c", nullptr},
        {"a", nullptr}, {"\"a\"", nullptr}, {"'a", nullptr},    {"a'", nullptr},
    };
    for (const auto& c : cases) {
        auto text = yaml_single_quoted_text(c.value);
        if (c.text == nullptr) {
            EXPECT_FALSE(text.has_value()) << c.value;
        } else {
            EXPECT_EQ(text.value_or("<none>"), c.text) << c.value;
        }
    }
}

TEST(YamlScalar, ValuesWithoutAOneLineFormAreRefusedByField) {
    struct Case {
        const char* value;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"a\nb", "model contains a control character or line separator"},
        {"a\rb", "model contains a control character or line separator"},
        {"a\tb", "model contains a control character or line separator"},
        {"a\x7F", "model contains a control character or line separator"},
        {"a\xC2\x85", "model contains a control character or line separator"},  // NEL
        {"a\xE2\x80\xA8", "model contains a control character or line separator"},
        {"a\xEF\xBF\xBF", "model contains a character that YAML cannot hold"},  // U+FFFF
        {"a\xEF\xBF\xBE", "model contains a character that YAML cannot hold"},  // U+FFFE
        {"caf\xE9", "model is not UTF-8 text"},
        {"x: [y] #z 'q' \"d\" \xF0\x9F\x98\x80", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto refusal = yaml_value_refusal("model", c.value);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(refusal.has_value()) << c.value;
        } else {
            EXPECT_EQ(refusal.value_or("<none>"), c.refusal) << c.value;
        }
    }
}
