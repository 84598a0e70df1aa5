/*
 * Derives the one-copy settings from the data folder, whose text either matches the default
 * location or is hashed into a suffix of the application id.
 */
#include "app/instance_identity.h"

#include <cstdint>
#include <cstdio>

#include "documents/app_data.h"
#include "platform/folders.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// FNV-1a, 64 bits: the same folder always gives the same id.
std::uint64_t fold(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace

std::string instance_app_id(const fs::path& data_folder, const std::optional<fs::path>& home) {
    std::string id(kAppIdentifier);
    const std::string folder = platform::folder_text(data_folder);
    if (home && folder == platform::folder_text(*home / ".config" / std::string(kAppIdentifier)))
        return id;
    // Sixteen digits and the closing zero byte; the zero padding keeps the length fixed. The "f"
    // before them keeps that part of the id from starting with a digit, which bus names forbid.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(fold(folder)));
    return id + ".f" + digits;
}

platform::InstanceSettings instance_settings() {
    const fs::path data = app_data_dir();
    return {instance_app_id(data, platform::home_dir()), data / "instance.lock"};
}

}  // namespace qv
