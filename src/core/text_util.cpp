/*
 * Checks, decodes, trims and quotes text without keeping any state between calls. The UTF-8
 * functions rest on utf8_seq_len, which decides whether a sequence is valid; decode_at builds on
 * it and moves the caller's index, so loops over characters advance even on invalid bytes. The
 * ASCII helpers change only letters below 0x80 and so leave multi-byte characters intact.
 * Functions that return a view point into the caller's text, which must outlive the result.
 */
#include "core/text_util.h"

#include <chrono>

namespace qv {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    // These bound the second byte only; later bytes may span 0x80 to 0xBF. Narrowing them refuses
    // overlong forms and values above U+10FFFF: E0 80 80 fails because 0x80 is below 0xA0, and F4
    // 90 80 80 because 0x90 is above 0x8F.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are refused along with stray
    // continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, which would run past the end of a truncated sequence.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    }
    return n;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Valid text is copied a run at a time, not a character at a time.
    std::size_t run = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_seq_len(bytes, i);
        if (n == 0) {
            // Flushes the valid run, then restarts it after the bad byte: 61 FF 62 becomes "a",
            // U+FFFD, "b". Only one byte is skipped, so a cut-off E2 82 gives two replacement
            // characters.
            out.append(bytes.substr(run, i - run)).append("\xEF\xBF\xBD");
            run = ++i;
        } else {
            i += n;
        }
    }
    out.append(bytes.substr(run));
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_seq_len(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string strip_bom(std::string text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // Moves only over whole marks, so it never passes the end of the text, where compare would
    // throw. Two marks take it from 0 to 3 to 6, and a single erase then removes both.
    std::size_t at = 0;
    while (text.compare(at, bom.size(), bom) == 0) at += bom.size();
    text.erase(0, at);
    return text;
}

std::string unix_time_text() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return std::to_string(secs < 0 ? 0 : secs);
}

std::string_view trim_view(std::string_view s) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::string trim(std::string_view s) {
    return std::string(trim_view(s));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool has_control_chars(std::string_view s, std::string_view allowed) {
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20, so
        // non-ASCII text would be reported without this cast.
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 || c == 0x7F) && allowed.find(ch) == std::string_view::npos) return true;
    }
    return false;
}

}  // namespace qv

namespace qv {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the scalar at s[i]; advances i. Invalid bytes give U+FFFD and advance by one.
char32_t decode_at(std::string_view s, std::size_t& i) {
    std::size_t n = utf8_seq_len(s, i);
    if (n == 0) {
        ++i;
        return 0xFFFD;
    }
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    char32_t c = 0;
    // The lead byte gives the high bits and each continuation byte adds six: E2 82 AC gives 0x2000
    // | 0x80 | 0x2C, which is U+20AC. No range check is needed, since utf8_seq_len has accepted
    // the bytes.
    switch (n) {
        case 1:
            c = b(0);
            break;
        case 2:
            c = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
            break;
        case 3:
            c = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
            break;
        default:
            c = ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) |
                (b(3) & 0x3Fu);
    }
    i += n;
    return c;
}

}  // namespace

std::string_view trim_unicode_start_view(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        // Decoding moves a copy, so begin stays in front of the first character that is not a
        // space.
        std::size_t next = begin;
        if (!is_unicode_space(decode_at(s, next))) break;
        begin = next;
    }
    return s.substr(begin);
}

std::string_view trim_unicode_view(std::string_view s) {
    s = trim_unicode_start_view(s);
    // Scans forward, because characters vary in width, and remembers where the last non-space
    // ended. For "a b " end becomes 1, then 3, which drops only the final blank.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (!is_unicode_space(decode_at(s, i))) end = i;
    }
    return s.substr(0, end);
}

std::string trim_unicode(std::string_view s) {
    return std::string(trim_unicode_view(s));
}

// Does not check its argument: the caller must pass a scalar value, so no surrogate and nothing
// above U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u32string utf8_to_u32(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) out.push_back(decode_at(s, i));
    return out;
}

// Bytes outside A-Z must match exactly, so accented letters that differ in case compare as
// different.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::size_t utf8_length(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) decode_at(s, i);
    return count;
}

// Cuts between characters, never inside one: two characters of "héllo" are three bytes. A limit
// beyond the end returns the whole text.
std::string_view utf8_prefix(std::string_view s, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < max_chars; ++count) decode_at(s, i);
    return s.substr(0, i);
}

std::string remove_unicode_spaces(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        // Copies the original bytes rather than the decoded value, so invalid bytes pass through
        // unchanged instead of becoming U+FFFD.
        if (!is_unicode_space(decode_at(s, i))) out.append(s.substr(start, i - start));
    }
    return out;
}

Result<std::string> shell_quote(std::string_view value) {
    if (has_control_chars(value)) {
        return make_error("refusing a value with a control character: " + std::string(value));
    }
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so this closes the word, adds an
            // escaped quote and opens it again: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace qv
