#include "runtime/credentials/key_text.h"

namespace qv::credentials {

namespace {

// Byte length of a White_Space character at the start of s, or 0.
std::size_t ws_at_start(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, NBSP
    if (s.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    if (c == 0xE2 && b(1) == 0x80) {
        unsigned char t = b(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    return 0;
}

// Byte length of a White_Space character at the end of s, or 0.
std::size_t ws_at_end(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        if (ws_at_start(tail) == len) return len;
    }
    return 0;
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view trim_ws_start(std::string_view s) {
    while (std::size_t n = ws_at_start(s)) s.remove_prefix(n);
    return s;
}

std::string_view trim_ws(std::string_view s) {
    s = trim_ws_start(s);
    while (std::size_t n = ws_at_end(s)) s.remove_suffix(n);
    return s;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8) n += is_continuation(c) ? 0 : 1;
    return n;
}

std::string_view last_chars(std::string_view utf8, std::size_t n) {
    std::size_t at = utf8.size();
    while (n > 0 && at > 0) {
        --at;
        if (!is_continuation(utf8[at])) --n;
    }
    return utf8.substr(at);
}

}  // namespace qv::credentials
