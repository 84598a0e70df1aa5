/*
 * Maps environment keys to entries of the credential store and converts their values between UTF-8
 * and the stored bytes. Names go through credential_target_name, so reads, writes and deletions
 * meet at the same entry whatever the key's ASCII case or outer white space. Values are written as
 * UTF-16, low byte first, and decoding also accepts UTF-8 blobs. Store errors are handed back to
 * the caller, apart from a missing or empty value, which reads as none.
 */
#include "runtime/credentials/key_credentials.h"

#include <cstdint>
#include <vector>

#include "core/text_util.h"
#include "runtime/credentials/key_text.h"

namespace qv::credentials {

namespace {

// Code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view utf8) {
    // Nothing is validated here, so the input has to be sanitized first. The lead byte gives the
    // length and each following byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then
    // 0x20AC.
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Strict UTF-16 decoding; none when a surrogate is unpaired.
std::optional<std::string> decode_utf16_strict(const std::vector<std::uint16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size()) return std::nullopt;
            char32_t low = units[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i then skips the low half, which would otherwise be
            // rejected as unpaired.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kReference = "wincred:";

}  // namespace

std::string credential_target_name(std::string_view key) {
    return std::string(kTargetPrefix) + ascii_upper(trim_unicode_view(key));
}

// No terminator is added, so empty text gives an empty blob, and "A" gives the bytes 41 00.
std::string encode_credential_blob(std::string_view utf8) {
    std::string blob;
    auto put = [&](char32_t unit) {
        blob += static_cast<char>(unit & 0xFF);
        blob += static_cast<char>((unit >> 8) & 0xFF);
    };
    for (char32_t cp : code_points(sanitize_utf8(utf8))) {
        // Above the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, which splits
        // into D83D and DE00, stored as 3D D8 00 DE.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return blob;
}

std::string decode_credential_blob(std::string_view blob) {
    // UTF-16 is tried first and needs an even length. A three-byte blob such as "abc", an unpaired
    // surrogate or a replacement character in the result leads to the UTF-8 reading below.
    if (blob.size() >= 2 && blob.size() % 2 == 0) {
        std::vector<std::uint16_t> units;
        for (std::size_t i = 0; i < blob.size(); i += 2) {
            units.push_back(
                static_cast<std::uint16_t>(static_cast<unsigned char>(blob[i]) |
                                           (static_cast<unsigned char>(blob[i + 1]) << 8)));
        }
        while (!units.empty() && units.back() == 0) units.pop_back();
        // Trailing zero units are already gone here, so a terminated value matches an unterminated
        // one and a blob of zeros decodes to empty text.
        auto text = decode_utf16_strict(units);
        if (text && text->find(kReplacement) == std::string::npos) return *text;
    }
    std::string text = sanitize_utf8(blob);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

Result<std::optional<std::string>> read_env_key_credential(CredentialStore& store,
                                                           std::string_view key) {
    auto blob = store.read(credential_target_name(key));
    if (!blob) return std::move(blob).take_error();
    if (!blob->has_value()) return std::optional<std::string>();
    std::string value = decode_credential_blob(**blob);
    // An entry with an empty value counts as absent, the same rule the listing applies.
    if (value.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(value));
}

Status write_env_key_credential(CredentialStore& store, std::string_view key,
                                std::string_view value) {
    // A blank key would address an entry named by the bare prefix, which the listing skips. The
    // value is stored untrimmed; trimming is up to the caller.
    if (trim_unicode_view(key).empty()) return make_error("empty env key");
    return store.write(credential_target_name(key), encode_credential_blob(value),
                       kCredentialComment);
}

Status delete_env_key_credential(CredentialStore& store, std::string_view key) {
    return store.remove(credential_target_name(key));
}

Result<std::unordered_map<std::string, std::string>> list_env_key_credentials(
    CredentialStore& store) {
    auto entries = store.list();
    if (!entries) return std::move(entries).take_error();
    std::unordered_map<std::string, std::string> out;
    for (const auto& entry : *entries) {
        std::string target = sanitize_utf8(entry.target);
        // The store's list can hold entries outside this prefix, and they are passed over. The
        // prefix is compared with its case.
        if (!target.starts_with(kTargetPrefix)) continue;
        std::string name = target.substr(kTargetPrefix.size());
        std::string value = decode_credential_blob(entry.blob);
        if (name.empty() || value.empty()) continue;
        // Names that differ just in ASCII case fall together, and the later entry replaces the
        // earlier one.
        out[ascii_upper(name)] = std::move(value);
    }
    return out;
}

bool is_wincred_reference(std::string_view value) {
    std::string_view v = strip_quotes(trim_unicode_view(value));
    // The bare form matches in any ASCII case, while a longer one needs the lower-case prefix:
    // "WINCRED:" and "wincred:X" are references, "WINCRED:X" is not. Surrounding quotes are
    // dropped before the test.
    if (v.size() == kReference.size()) return ascii_upper(v) == ascii_upper(kReference);
    return v.size() > kReference.size() && v.starts_with(kReference);
}

}  // namespace qv::credentials
