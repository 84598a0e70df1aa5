/*
 * Reads, saves and clears the n8n key across the credential store and a small JSON file. Reading
 * and saving both go to the store first and change the file only once the store call succeeded, so
 * a failed call leaves the file as it was.
 */
#include "runtime/credentials/n8n_credentials.h"

#include "core/json_io.h"
#include "documents/app_data.h"
#include "runtime/credentials/key_credentials.h"
#include "runtime/credentials/key_text.h"

namespace qv::credentials {

namespace {

constexpr const char* kReferenceText = "wincred:";

// Replaces the whole document, leaving "api_key" as its only member.
Status write_api_key_member(const char* value) {
    return write_json_pretty(n8n_credentials_path(), json{{"api_key", value}});
}

}  // namespace

fs::path n8n_credentials_path() {
    return local_app_dir() / "n8n-credentials.json";
}

std::string read_n8n_api_key(CredentialStore& store) {
    json doc = read_json_value(n8n_credentials_path());
    std::string stored;
    if (doc.is_object()) {
        auto it = doc.find("api_key");
        if (it != doc.end() && it->is_string()) stored = it->get<std::string>();
    }
    std::string key(trim_unicode_view(stored));
    if (key.empty() || is_wincred_reference(key)) {
        auto stored = read_env_key_credential(store, kN8nKeyName);
        return stored ? stored->value_or("") : std::string();
    }
    // The plain key gives way to the reference only after the store has it; if that write fails,
    // the file keeps the key for the next read. The key is returned either way.
    if (write_env_key_credential(store, kN8nKeyName, key)) {
        (void)write_api_key_member(kReferenceText);
    }
    return key;
}

Status save_n8n_credentials(CredentialStore& store, std::string_view key) {
    std::string_view k = trim_unicode_view(key);
    if (k.empty()) {
        if (auto deleted = delete_env_key_credential(store, kN8nKeyName); !deleted) return deleted;
        return write_api_key_member("");
    }
    if (auto written = write_env_key_credential(store, kN8nKeyName, k); !written) return written;
    return write_api_key_member(kReferenceText);
}

void clear_n8n_credentials(CredentialStore& store) {
    (void)save_n8n_credentials(store, "");
}

}  // namespace qv::credentials
