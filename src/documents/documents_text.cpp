/*
 * Lower-cases byte by byte without the locale; bytes of other UTF-8 characters lie outside A to Z
 * and pass through.
 */
#include "documents/documents_text.h"

#include <cstdint>

namespace qv {

std::string lower_for_ascii_check(std::string_view text) {
    static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, kKelvin.size()) == kKelvin) {
            out += 'k';
            // The loop adds the third step past the three-byte sign.
            i += kKelvin.size() - 1;
            continue;
        }
        char c = text[i];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

}  // namespace qv
