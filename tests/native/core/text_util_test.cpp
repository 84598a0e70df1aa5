/*
 * Checks the UTF-8 helpers and the clock text on fixed inputs, with no state shared between the
 * tests. Malformed bytes recur throughout: the validator reports them, the sanitizer swaps them
 * for U+FFFD, and the length still counts a stray one as a character.
 */
#include "core/text_util.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace qv;

TEST(StripBom, RemovesEveryLeadingMarkOnly) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(strip_bom(bom + bom + "a" + bom), "a" + bom);
    EXPECT_EQ(strip_bom(bom + bom), "");
    EXPECT_EQ(strip_bom("plain"), "plain");
}

TEST(Utf8, ValidatesAndReplacesEachInvalidSequence) {
    struct Case {
        std::string in;
        bool valid;
        std::string sanitized;
    } cases[] = {
        {"ascii", true, "ascii"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", true, "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate half
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"cut \xE4\xBD", false, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        // One U+FFFD stands for each bad byte, not for each broken sequence: the cut E4 BD gives
        // two, the surrogate half ED A0 80 gives three.
        EXPECT_EQ(sanitize_utf8(c.in), c.sanitized) << c.in;
    }
}

TEST(Utf8, CountsCutsAndRemovesSpacesByCharacter) {
    const std::string han = "\xE6\xBC\xA2";  // one character, three bytes
    EXPECT_EQ(utf8_length("a" + han + "b"), 3u);
    EXPECT_EQ(utf8_length("a\xFF"), 2u);
    EXPECT_EQ(utf8_prefix("a" + han + "b", 2), "a" + han);
    EXPECT_EQ(utf8_prefix("ab", 5), "ab");
    EXPECT_EQ(remove_unicode_spaces(" a b\u3000c\t\u00A0d "), "abcd");
}

TEST(UnixTimeText, IsTheCurrentSecondInPlainDecimal) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto text = unix_time_text();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text[0], '0');
    // The clock is read twice, so the second may turn between the reads; the slack of two keeps
    // that from failing the test.
    EXPECT_NEAR(std::stoll(text), now, 2);
}
