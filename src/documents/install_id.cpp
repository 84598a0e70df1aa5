/*
 * Creates, checks and stores the installation's UUID. ensure_install_id reads the stored identity,
 * and only when none is usable makes a random one and tries to create the file; replace_install_id
 * overwrites whatever is stored. Both accept an identity by is_uuid_text, so what a replacement
 * stores is accepted when it is read back.
 */
#include "documents/install_id.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/documents_text.h"

namespace qv {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hyphenated(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? t[i] != '-' : !is_hex(t[i])) return false;
    }
    return true;
}

}  // namespace

bool is_uuid_text(std::string_view t) {
    // The length picks the spelling: 32 is bare digits, 38 is 36 plus two braces, 45 is 36 behind
    // the nine characters of the prefix.
    if (t.size() == 32) {
        for (char c : t) {
            if (!is_hex(c)) return false;
        }
        return true;
    }
    if (t.size() == 38)
        return t.front() == '{' && t.back() == '}' && is_hyphenated(t.substr(1, 36));
    if (t.size() == 45) return t.substr(0, 9) == "urn:uuid:" && is_hyphenated(t.substr(9));
    return is_hyphenated(t);
}

Result<std::string> random_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        return make_error("random source unavailable: " + std::to_string(ERR_get_error()));
    }
    // The mask keeps the low four random bits: 0xF7 becomes 0x47, so the third group starts with
    // 4. Below, 0xFF becomes 0xBF, and the fourth group starts with 8, 9, a or b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    // Two digits and the terminating zero.
    char hex[3];
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        std::snprintf(hex, sizeof hex, "%02x", b[i]);
        out += hex;
    }
    return out;
}

std::filesystem::path install_id_path() {
    return app_data_file("install_id.json");
}

namespace {

// The stored identity when the document holds one.
std::optional<std::string> stored_install_id(const fs::path& path) {
    // A missing, unreadable or invalid document all answer none; ensure_install_id tells them
    // apart by whether the file can be created.
    auto doc = read_json_file(path);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("install_id");
    if (it == doc->end() || !it->is_string() || !is_uuid_text(it->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

Result<std::string> ensure_install_id() {
    const auto path = install_id_path();
    if (auto stored = stored_install_id(path)) return *stored;
    auto id = random_uuid_v4();
    if (!id) return id;
    json record = {{"created_at", unix_time_text()}, {"install_id", *id}};
    // The first identity is created only where there is none, so that of several first starts at
    // once every one answers the identity that was stored.
    auto created = create_json_file(path, record);
    if (!created) return std::move(created).take_error();
    // False means a file is already there: either another start stored its identity first, which
    // the second read picks up, or the document is damaged.
    if (*created) return id;
    if (auto stored = stored_install_id(path)) return *stored;
    // Damaged: a new identity replaces it.
    if (auto written = write_json_file(path, record); !written)
        return std::move(written).take_error();
    return id;
}

Result<std::string> replace_install_id(std::string_view text) {
    // Lower-casing comes before the check because the prefix is compared in lower case:
    // "URN:UUID:" is accepted here.
    std::string id = lower_for_ascii_check(trim_unicode_view(text));
    if (!is_uuid_text(id)) return make_error("invalid install_id");
    json record = {{"install_id", id}, {"replaced_at", unix_time_text()}};
    if (auto written = write_json_file(install_id_path(), record); !written) {
        return std::move(written).take_error();
    }
    return id;
}

}  // namespace qv
