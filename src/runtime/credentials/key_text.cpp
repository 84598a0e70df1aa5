/*
 * Works on views of the caller's text and copies nothing, so each result lives only as long as
 * that text.
 */
#include "runtime/credentials/key_text.h"

namespace qv::credentials {

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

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

// Steps back over continuation bytes to a character start: for "aé" and 1 it returns "é", both
// bytes.
std::string_view last_chars(std::string_view utf8, std::size_t n) {
    std::size_t at = utf8.size();
    while (n > 0 && at > 0) {
        --at;
        if (!is_continuation(utf8[at])) --n;
    }
    return utf8.substr(at);
}

}  // namespace qv::credentials
