#pragma once
// "managed_api_fields.json" in the per-user data folder: the display label and category of the
// keys the user manages beyond the catalogue ({"fields": [{"category", "env_key", "label",
// "source"}, ...]}). Values are never kept here.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::credentials {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path managed_fields_path();

// Adds the key's record or updates the first one naming it (ASCII case ignored). Replies
// {"category", "env_key", "ok": true}; refuses keys that fail validation, and a document that
// exists but cannot be parsed, without writing.
Result<json> remember_managed_field(std::string_view key, const std::optional<std::string>& label,
                                    const std::optional<std::string>& category);
// The list command: remembers each usable element, skipping the rest silently.
json remember_managed_fields(const json& fields);

// Removes, in place, every object whose "env_key" text equals the key, ASCII case ignored.
void remove_fields_with_env_key(json& fields, std::string_view key);

}  // namespace qv::credentials
