/*
 * Reads and stores the connection settings as one JSON document, normalising and checking both
 * texts before anything is written.
 */
#include "documents/cloud_config.h"

#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/documents_text.h"

namespace qv {

std::filesystem::path cloud_config_path() {
    return app_data_file("supabase_config.json");
}

Result<json> load_cloud_config() {
    const auto path = cloud_config_path();
    std::error_code ec;
    // Only a file known to be absent gives {}; when its status cannot be told, the read goes ahead
    // and reports the error.
    if (fs::status(path, ec).type() == fs::file_type::not_found) return json::object();
    return read_json_file(path);
}

Status save_cloud_config(std::string_view url_text, std::string_view key_text) {
    std::string_view url = trim_unicode_view(url_text);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    std::string_view key = trim_unicode_view(key_text);
    if (url.size() < 8 || url.substr(0, 8) != "https://" || key.empty()) {
        return make_error("invalid cloud config");
    }
    json record = {{"supabase_publishable_key", std::string(key)},
                   {"supabase_url", std::string(url)}};
    return write_json_file(cloud_config_path(), record);
}

}  // namespace qv
