#include "cloud/appearance.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "cloud/guarded_send.h"
#include "cloud/host_rules.h"
#include "cloud/install_lock.h"
#include "cloud/zip_extract.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/pack_id.h"

namespace qv::cloud {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxArchiveBytes = std::size_t{64} << 20;

json refusal(std::string_view code) {
    return json{{"ok", false}, {"error", code}};
}

fs::path series_folder(const std::string& id) {
    return app_data_dir() / "appearances" / id;
}

// The version names the archive file: no separators, no drive colon, no control characters.
bool is_valid_version(std::string_view version) {
    return !version.empty() && version.find_first_of("/\\:") == std::string_view::npos &&
           !has_control_chars(version);
}

// Downloads the archive into the series folder and unpacks it over the folder; false on any
// failure of the download, the archive file or the unpacking.
bool fetch_and_unpack(const DeploymentRecord& record, const std::string& url,
                      const fs::path& archive, const fs::path& folder) {
    platform::HttpRequest request;
    request.url = url;
    request.total_timeout = 60s;
    request.max_body = kMaxArchiveBytes;
    auto sent = guarded_send(std::move(request), [&record](std::string_view host) {
        return is_allowed_pack_host(record, host);
    });
    if (sent.refusal != HopRefusal::None || !sent.http.ok() || sent.http.status >= 400) {
        return false;
    }
    if (!write_file_atomic(archive, sent.http.body)) return false;
    return static_cast<bool>(extract_pack_zip(archive, folder));
}

}  // namespace

Result<json> install_appearance_zip(const DeploymentRecord& record,
                                    const AppearanceInstallArgs& args) {
    if (!args.url.starts_with("https://")) return refusal("invalid_download_url");
    auto url = platform::parse_url(args.url);
    if (!url || url->scheme != "https" || !is_allowed_pack_host(record, url->host)) {
        return refusal("invalid_download_url");
    }
    auto id = normalize_pack_id(args.series_id);
    if (!id) return refusal("invalid_series_id");
    if (!is_valid_version(args.version)) return refusal("invalid_version");

    const fs::path folder = series_folder(*id);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return make_error(ec.message());
    std::unique_lock lock(install_lock(folder), std::defer_lock);
    if (!lock.try_lock_for(5min)) return make_error("another install of this series is under way");

    if (!fetch_and_unpack(record, args.url, folder / (args.version + ".zip"), folder)) {
        return refusal("download_failed");
    }
    json meta{{"series_id", *id}, {"version", args.version}};
    if (auto written = write_json_pretty(folder / "meta.json", meta); !written) {
        return make_error(written.error());
    }
    return json{{"ok", true}, {"path", path_text(folder)}, {"version", args.version}};
}

json appearance_version(std::string_view series_id) {
    std::string version;
    if (auto id = normalize_pack_id(series_id)) {
        json meta = read_json_value(series_folder(*id) / "meta.json");
        if (meta.is_object() && meta.contains("version") && meta["version"].is_string()) {
            version = meta["version"].get<std::string>();
        }
    }
    return json{{"ok", true}, {"version", version}};
}

}  // namespace qv::cloud
