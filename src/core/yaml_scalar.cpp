/*
 * Writes text as a one-line YAML value, plain where that is unambiguous and single-quoted
 * otherwise, and reads the quoted form back. The writers do not look for control characters or
 * line breaks; yaml_value_refusal is the test for those.
 */
#include "core/yaml_scalar.h"

#include <array>

#include "core/text_util.h"

namespace qv {

namespace {

// Words that YAML 1.1 readers (and some 1.2 ones) take as booleans or null, in any letter case.
constexpr std::array<std::string_view, 9> kNonStringWords = {"true", "false", "yes", "no",  "on",
                                                             "off",  "y",     "n",   "null"};

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_non_string_word(std::string_view text) {
    // The longest word in the list has five letters, so longer text is rejected without a copy.
    if (text.size() > 5) return false;
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view word : kNonStringWords) {
        if (lower == word) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> yaml_value_refusal(std::string_view field, std::string_view value) {
    // Must come first: decoding turns invalid bytes into U+FFFD, which the checks below let
    // through.
    if (!is_valid_utf8(value)) return std::string(field) + " is not UTF-8 text";
    for (char32_t c : utf8_to_u32(value)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            return std::string(field) + " contains a control character or line separator";
        }
        if (c == 0xFFFE || c == 0xFFFF) {
            return std::string(field) + " contains a character that YAML cannot hold";
        }
    }
    return std::nullopt;
}

std::string yaml_scalar(std::string_view text) {
    // Empty text stays empty rather than becoming a pair of quotes, and front() and back() below
    // need at least one character.
    if (text.empty()) return {};
    const char last = text.back();
    // Anything else could start another structure, read as a number, date, boolean or null, or
    // lose part of itself (": " and " #" cut the value, outer blanks and quotes are trimmed).
    const bool plain =
        is_ascii_letter(text.front()) && !is_non_string_word(text) && last != ' ' && last != ':' &&
        last != '\'' && last != '"' && text.find(": ") == std::string_view::npos &&
        text.find(" #") == std::string_view::npos && trim_unicode_view(text).size() == text.size();
    return plain ? std::string(text) : yaml_single_quote(text);
}

std::string yaml_single_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        // Doubling is the only escape in this style: it's becomes 'it''s'.
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

std::optional<std::string> yaml_single_quoted_text(std::string_view value) {
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') return std::nullopt;
    const std::string_view inner = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\'') {
            // A quote inside must be followed by its twin, so 'a'b' gives no value. Skipping the
            // first of a pair leaves the second to be copied once.
            if (i + 1 == inner.size() || inner[i + 1] != '\'') return std::nullopt;
            ++i;
        }
        out += inner[i];
    }
    return out;
}

}  // namespace qv
