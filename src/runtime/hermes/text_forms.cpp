#include "runtime/hermes/text_forms.h"

#include <algorithm>
#include <array>

namespace qv::hermes {

namespace {

// The UTF-8 encodings of the white-space code points beyond ASCII.
constexpr std::array<std::string_view, 20> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\x0B"};

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Length of the white space that starts (front) or ends (back) the text; 0 when none.
std::size_t space_at(std::string_view s, bool front) {
    if (s.empty()) return 0;
    if (is_ascii_space(front ? s.front() : s.back())) return 1;
    for (auto sp : kUnicodeSpaces) {
        if (front ? s.starts_with(sp) : s.ends_with(sp)) return sp.size();
    }
    return 0;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
    while (auto n = space_at(text, true)) text.remove_prefix(n);
    while (auto n = space_at(text, false)) text.remove_suffix(n);
    return std::string(text);
}

std::string forward_slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace qv::hermes
