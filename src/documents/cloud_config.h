#pragma once
// The hosted backend's connection settings ("supabase_config.json"): an https address and a
// publishable key, checked before they are stored.

#include <filesystem>
#include <string_view>

#include "core/json_io.h"

namespace qv {

std::filesystem::path cloud_config_path();

// {} when the document does not exist; its value, or the read or parse error when it exists.
Result<json> load_cloud_config();
// Trims both texts and drops trailing "/" from the address; refuses with "invalid cloud config"
// unless the address starts "https://" with more after it and the key is not empty.
Status save_cloud_config(std::string_view url, std::string_view key);

}  // namespace qv
