#include "lib/documents_text.h"

#include <cstdint>

namespace qv {

namespace {

bool is_unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the character starting at `pos` (valid UTF-8 assumed; an invalid byte decodes as
// itself, which is never white space). Returns the code point and its length.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
    auto b = static_cast<unsigned char>(s[pos]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 1;
    if (pos + len > s.size()) return {0xFFFFFFFF, 1};
    std::uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        auto cont = static_cast<unsigned char>(s[pos + i]);
        if ((cont & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
        c = (c << 6) | (cont & 0x3F);
    }
    return {c, len};
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    std::size_t pos = end - 1;
    while (pos > 0 && end - pos < 4 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        auto [c, len] = decode_at(text, 0);
        if (!is_unicode_space(c)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        std::size_t start = previous_start(text, text.size());
        auto [c, len] = decode_at(text, start);
        if (start + len != text.size() || !is_unicode_space(c)) break;
        text.remove_suffix(len);
    }
    return text;
}

std::string lower_for_ascii_check(std::string_view text) {
    static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, kKelvin.size()) == kKelvin) {
            out += 'k';
            i += kKelvin.size() - 1;
            continue;
        }
        char c = text[i];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

}  // namespace qv
