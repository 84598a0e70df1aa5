/*
 * Keeps the records of managed keys in one JSON document, one read-change-write at a time under
 * the file's edit lock. remember_managed_field validates the key first, then works out label and
 * category, and writes the whole document back; the list command goes through it once per usable
 * element. remove_fields_with_env_key touches only the array it is handed, so its caller does the
 * locking and saving.
 */
#include "runtime/credentials/managed_fields.h"

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "runtime/credentials/env_keys.h"
#include "runtime/credentials/key_text.h"

namespace qv::credentials {

namespace {

bool env_key_matches(const json& record, std::string_view key) {
    if (!record.is_object()) return false;
    auto it = record.find("env_key");
    return it != record.end() && it->is_string() &&
           ascii_upper(it->get_ref<const std::string&>()) == ascii_upper(key);
}

// Trims and lower-cases the caller's category: " Tool " becomes "tool". A missing or unlisted one,
// say "misc", falls back to the category derived from the key.
std::string chosen_category(std::string_view key, const std::optional<std::string>& category) {
    std::string c = ascii_lower(trim_unicode_view(category.value_or("")));
    if (c == "tool" || c == "other" || c == "channel" || c == "composio") return c;
    return category_for_env_key(key);
}

std::optional<std::string> text_member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

fs::path managed_fields_path() {
    return app_data_file("managed_api_fields.json");
}

Result<json> remember_managed_field(std::string_view key, const std::optional<std::string>& label,
                                    const std::optional<std::string>& category) {
    auto canonical = validate_managed_env_key(key);
    if (!canonical) return std::move(canonical).take_error();
    std::string label_text(trim_unicode_view(label.value_or("")));
    std::string category_text = chosen_category(*canonical, category);

    fs::path path = managed_fields_path();
    // A document that exists but does not parse is left alone: replacing it would lose every
    // record in it.
    FileEditLock edit_lock(path);
    auto read = read_json_for_update(path);
    if (!read) return std::move(read).take_error();
    // An object keeps its other members; only a "fields" that is missing or no array is replaced
    // by an empty list.
    json doc = read->is_object() ? std::move(*read) : json::object();
    if (!doc.contains("fields") || !doc["fields"].is_array()) doc["fields"] = json::array();

    json& fields = doc["fields"];
    auto found = std::find_if(fields.begin(), fields.end(),
                              [&](const json& r) { return env_key_matches(r, *canonical); });
    if (found != fields.end()) {
        // A blank label leaves the stored one in place, while a new record without a label shows
        // the key itself.
        if (!label_text.empty()) (*found)["label"] = label_text;
        (*found)["category"] = category_text;
        (*found)["source"] = "discovered";
    } else {
        fields.push_back(json{{"category", category_text},
                              {"env_key", *canonical},
                              {"label", label_text.empty() ? *canonical : label_text},
                              {"source", "discovered"}});
    }
    if (auto written = write_json_pretty(path, doc); !written)
        return std::move(written).take_error();
    return json{{"category", category_text}, {"env_key", *canonical}, {"ok", true}};
}

json remember_managed_fields(const json& fields) {
    json items = json::array();
    if (fields.is_array()) {
        for (const auto& element : fields) {
            if (!element.is_object()) continue;
            // An "env_key" member wins even when it is not text, so {"env_key": 5, "envKey": "A"}
            // is skipped.
            auto key =
                element.contains("env_key") ? element.find("env_key") : element.find("envKey");
            if (key == element.end() || !key->is_string() ||
                key->get_ref<const std::string&>().empty()) {
                continue;
            }
            // Each element takes the lock and saves by itself, so records written before a refused
            // one stay, and "count" covers only the successes.
            auto done =
                remember_managed_field(key->get<std::string>(), text_member(element, "label"),
                                       text_member(element, "category"));
            if (done) items.push_back(std::move(*done));
        }
    }
    return json{{"count", items.size()}, {"items", items}, {"ok", true}};
}

void remove_fields_with_env_key(json& fields, std::string_view key) {
    if (!fields.is_array()) return;
    json kept = json::array();
    for (auto& record : fields) {
        // Elements that are not objects never match and are kept, and the order stays.
        if (!env_key_matches(record, key)) kept.push_back(std::move(record));
    }
    fields = std::move(kept);
}

}  // namespace qv::credentials
