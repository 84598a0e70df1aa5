/*
 * Builds the listing of managed keys and runs the commands that change or reveal one of them. The
 * listing merges the catalogue, the remembered records and the keys found in .env or the store
 * into one map by key name, so a key shows once, and then prunes the records file to match. The
 * commands check the key name first and ask the user before anything is written, shown or deleted.
 * A change goes to the stored value first, then to the records file, and last to the n8n copy;
 * errors from those last two are dropped.
 */
#include "runtime/credentials/managed_keys.h"

#include <algorithm>
#include <map>
#include <set>

#include "commands/dispatcher.h"
#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "runtime/credentials/env_file.h"
#include "runtime/credentials/env_keys.h"
#include "runtime/credentials/key_credentials.h"
#include "runtime/credentials/key_text.h"
#include "runtime/credentials/managed_fields.h"
#include "runtime/credentials/n8n_credentials.h"

namespace qv::credentials {

namespace {

constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";

// Keys the page may show by their value: store keys that are not LLM keys.
bool is_listable_secret(std::string_view key) {
    return is_store_env_key(key) && !is_llm_env_key(key);
}

std::string text_or_empty(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Upper-cases and trims the name so that records compare with the map keys; a record without a
// usable name gives empty text, which the listing skips.
std::string record_key(const json& record) {
    if (!record.is_object()) return {};
    return ascii_upper(trim_unicode_view(text_or_empty(record, "env_key")));
}

// Key to whether it holds a usable value, from the home's .env and the store.
Result<std::map<std::string, bool>> configured_keys(CredentialStore& store, const fs::path& home) {
    std::map<std::string, bool> configured;
    const std::string text = read_env_text(home).value_or(std::string());
    for (std::string_view line : split_env_lines(text)) {
        auto assignment = parse_env_line(line);
        if (!assignment) continue;
        std::string name = ascii_upper(assignment->name);
        if (!is_listable_secret(name)) continue;
        bool usable = !assignment->value.empty();
        // The reference is only a pointer, so the store is asked whether a real value stands
        // behind it. A stored text that is blank or itself a reference does not count.
        if (is_wincred_reference(assignment->value)) {
            auto stored = read_env_key_credential(store, name);
            if (!stored) return std::move(stored).take_error();
            std::string_view v = stored->has_value() ? trim_unicode_view(**stored) : "";
            usable = !v.empty() && !is_wincred_reference(v);
        }
        // With repeated lines for one name the last one decides: KEY=x followed by KEY= gives
        // false.
        configured[name] = usable;
    }
    auto stored = list_env_key_credentials(store);
    if (!stored) return std::move(stored).take_error();
    for (const auto& [key, value] : *stored) {
        std::string_view v = trim_unicode_view(value);
        // Store entries can only turn a key to true. An empty .env line does not hide a stored
        // value, and a blank entry does not cancel a plain one from .env.
        if (!is_listable_secret(key) || v.empty() || is_wincred_reference(v)) continue;
        configured[key] = true;
    }
    return configured;
}

// Returns a copy, so the listing's loop can run on it after the parsed document, a temporary, is
// gone.
json fields_of(const json& doc) {
    if (doc.is_object()) {
        auto it = doc.find("fields");
        if (it != doc.end() && it->is_array()) return *it;
    }
    return json::array();
}

// Drops the records of keys that are neither catalogue keys nor shown. A document that cannot
// be parsed or has no "fields" list is left as it is; one that loses nothing is not rewritten.
void retain_fields_with_keys(const std::set<std::string>& keep) {
    fs::path path = managed_fields_path();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    FileEditLock edit_lock(path);
    auto doc = read_json_for_update(path);
    if (!doc || !doc->is_object() || !doc->contains("fields") || !(*doc)["fields"].is_array()) {
        return;
    }
    json& fields = (*doc)["fields"];
    json kept = json::array();
    for (auto& record : fields) {
        if (keep.contains(record_key(record))) kept.push_back(std::move(record));
    }
    // The records have been moved out of the document by now, which does not matter here, as the
    // document is dropped unwritten. Equal sizes prove nothing was lost, because the loop only
    // leaves records out.
    if (kept.size() == fields.size()) return;
    fields = std::move(kept);
    (void)write_json_pretty(path, *doc);
}

int category_rank(const json& item) {
    std::string c = text_or_empty(item, "category");
    if (c == "channel") return 0;
    if (c == "tool") return 1;
    if (c == "composio") return 2;
    return 3;
}

// Channel keys come first, then tool, composio and the rest, each group by key name. Names are
// unique in the listing, so no two entries tie and the unstable sort gives one fixed order.
bool compare_env_key_entries(const json& a, const json& b) {
    int ra = category_rank(a), rb = category_rank(b);
    if (ra != rb) return ra < rb;
    return text_or_empty(a, "env_key") < text_or_empty(b, "env_key");
}

Result<json> reveal_value(CredentialStore& store, Confirmer* confirmer, const fs::path& home,
                          const std::string& key) {
    auto value = get_env_value(store, home, key);
    // A store that cannot be asked is said so, not taken for a key that is not set.
    if (!value) return json{{"env_key", key}, {"error", value.error()}, {"ok", false}};
    // The lookup comes before the question, so the user is not asked to confirm showing a key that
    // has no value.
    if (value->empty()) return json{{"env_key", key}, {"error", "not configured"}, {"ok", false}};
    if (!platform::confirm_sensitive_action(confirmer, "reveal")) return cancelled_result();
    return json{{"env_key", key}, {"ok", true}, {"value", *value}};
}

}  // namespace

std::string masked_hint(std::string_view value) {
    std::string_view v = trim_unicode_view(value);
    if (v.empty()) return {};
    // Counts characters, not bytes. Eight or fewer give the bullets alone, since four of them
    // would show half or more of the value; "abcdefghi" gives the bullets and "fghi".
    if (is_wincred_reference(v) || char_count(v) <= 8) return std::string(kBullets);
    return std::string(kBullets) + std::string(last_chars(v, 4));
}

Result<json> list_managed_api_keys(CredentialStore& store, const fs::path& home) {
    // A store that cannot be asked fails the listing at once, before the migration: otherwise
    // every stored key would show as not set, and the pruning below would drop the records of
    // the user's own keys.
    if (auto reachable = store.list(); !reachable) return std::move(reachable).take_error();
    migrate_env_secrets(store, home);
    migrate_env_secrets(store, home);
    auto found = configured_keys(store, home);
    if (!found) return std::move(found).take_error();
    const auto& configured = *found;
    auto has_value = [&](const std::string& key) {
        auto it = configured.find(key);
        return it != configured.end() && it->second;
    };

    std::map<std::string, json> items;
    for (json row : managed_key_catalogue()) {
        std::string key = text_or_empty(row, "env_key");
        if (key.empty()) continue;
        row["catalog"] = true;
        // Catalogue rows go in first, and emplace keeps the first entry, so a later record cannot
        // replace one.
        items.emplace(key, std::move(row));
    }

    for (const json& record : fields_of(read_json_value(managed_fields_path()))) {
        std::string key = record_key(record);
        if (key.empty() || is_llm_env_key(key) || is_internal_env_key(key)) continue;
        if (auto it = items.find(key); it != items.end()) {
            std::string label(trim_unicode_view(text_or_empty(record, "label")));
            // A key outside the catalogue gets here when the records name it twice; the later
            // label wins unless it is blank. Catalogue labels stay as they are.
            if (!is_catalogue_env_key(key) && !label.empty()) it->second["label"] = label;
            continue;
        }
        // A remembered key without a value is not shown, and unless the catalogue names it, its
        // record is pruned below.
        if (!has_value(key)) continue;
        json item = record;
        item["env_key"] = key;
        if (text_or_empty(item, "category").empty()) item["category"] = category_for_env_key(key);
        if (text_or_empty(item, "source").empty()) item["source"] = "discovered";
        item["catalog"] = false;
        items.emplace(key, std::move(item));
    }

    for (const auto& [key, usable] : configured) {
        if (!usable || items.contains(key)) continue;
        items.emplace(key, json{{"catalog", false},
                                {"category", category_for_env_key(key)},
                                {"env_key", key},
                                {"label", key},
                                {"source", "env"}});
    }

    std::set<std::string> keep = catalogue_env_keys();
    for (const auto& [key, item] : items) keep.insert(key);
    retain_fields_with_keys(keep);

    std::vector<json> list;
    for (auto& [key, item] : items) {
        // Asks for the value again, since the hint needs its text and the map holds only a yes or
        // no. The item receives the hint, not the value.
        auto value = get_env_value(store, home, key);
        if (!value) return std::move(value).take_error();
        item["configured"] = !value->empty();
        item["hint"] = masked_hint(*value);
        item["catalog"] = is_catalogue_env_key(key);
        list.push_back(std::move(item));
    }
    std::sort(list.begin(), list.end(), compare_env_key_entries);
    return json{{"items", list}, {"ok", true}};
}

Result<json> upsert_managed_api_key(CredentialStore& store, Confirmer* confirmer,
                                    const fs::path& home, std::string_view env_key,
                                    std::string_view value) {
    auto key = validate_managed_env_key(env_key);
    if (!key) return std::move(key).take_error();
    std::string v(trim_unicode_view(value));
    if (v.empty()) return json{{"error", "empty value"}, {"ok", false}};
    // A value that cannot be written is refused before the user is asked to confirm it.
    if (!is_store_env_key(*key)) {
        if (auto refusal = env_line_value_refusal(v)) return make_error(*refusal);
    }
    if (!platform::confirm_sensitive_action(confirmer, "write")) return cancelled_result();
    if (auto stored = set_env_value(store, home, *key, v); !stored) {
        return std::move(stored).take_error();
    }
    // No label is passed, so one already on record stays.
    if (!is_catalogue_env_key(*key)) {
        (void)remember_managed_field(*key, std::nullopt, category_for_env_key(*key));
    }
    // read_n8n_api_key takes a plain key found in its file and writes it to the store, so an old
    // one left there would overwrite the value just saved.
    if (*key == kN8nKeyName) (void)save_n8n_credentials(store, v);
    return json{{"env_key", *key}, {"ok", true}};
}

Result<json> reveal_managed_api_key(CredentialStore& store, Confirmer* confirmer,
                                    const fs::path& home, std::string_view env_key) {
    auto key = validate_managed_env_key(env_key);
    if (!key) return std::move(key).take_error();
    return reveal_value(store, confirmer, home, *key);
}

Result<json> reveal_llm_env_key(CredentialStore& store, Confirmer* confirmer, const fs::path& home,
                                std::string_view env_key) {
    auto key = normalize_env_key(env_key);
    if (!key) return std::move(key).take_error();
    if (!is_llm_env_key(*key)) return make_error("not an llm env key");
    return reveal_value(store, confirmer, home, *key);
}

Result<json> delete_managed_api_key(CredentialStore& store, Confirmer* confirmer,
                                    const fs::path& home, std::string_view env_key) {
    auto key = validate_managed_env_key(env_key);
    if (!key) return std::move(key).take_error();
    if (!platform::confirm_sensitive_action(confirmer, "delete")) return cancelled_result();
    // A key the store still holds is not reported as deleted.
    if (is_store_env_key(*key)) {
        if (auto deleted = delete_env_key_credential(store, *key); !deleted)
            return std::move(deleted).take_error();
    }
    // If this fails the credential is already gone; the command can be run again, because deleting
    // an absent credential is no error.
    if (auto removed = remove_env_key(home, *key); !removed) return std::move(removed).take_error();

    fs::path path = managed_fields_path();
    std::error_code ec;
    if (fs::exists(path, ec)) {
        FileEditLock edit_lock(path);
        auto doc = read_json_for_update(path);
        if (doc && doc->is_object() && doc->contains("fields") && (*doc)["fields"].is_array()) {
            remove_fields_with_env_key((*doc)["fields"], *key);
            (void)write_json_pretty(path, *doc);
        }
    }
    // A plain key left in the n8n file would return to the store on the next read, so the file is
    // emptied too.
    if (*key == kN8nKeyName) clear_n8n_credentials(store);
    return json{{"catalog", is_catalogue_env_key(*key)}, {"env_key", *key}, {"ok", true}};
}

}  // namespace qv::credentials
