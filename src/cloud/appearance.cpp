#include "cloud/appearance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "cloud/guarded_send.h"
#include "cloud/host_rules.h"
#include "cloud/install_lock.h"
#include "cloud/zip_extract.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/pack_id.h"
#include "platform/folder_writer.h"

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

// What an install of the series leaves beside the series folders only while it runs. Series ids
// hold no "-", so one series' prefix never matches another's work folders.
std::string work_prefix(const std::string& id) {
    return ".install-" + id + "-";
}

void remove_leftovers(const fs::path& appearances, const std::string& id) {
    const std::string prefix = work_prefix(id);
    std::error_code ec;
    fs::directory_iterator it(appearances, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// The archive's body, or none when the download failed in any way.
std::optional<std::string> download(const DeploymentRecord& record, const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.total_timeout = 60s;
    request.max_body = kMaxArchiveBytes;
    auto sent = guarded_send(std::move(request), [&record](std::string_view host) {
        return is_allowed_pack_host(record, host);
    });
    if (sent.refusal != HopRefusal::None || !sent.http.ok() || sent.http.status >= 400) {
        return std::nullopt;
    }
    return std::move(sent.http.body);
}

// Puts into `fresh` whatever of `old` it does not hold yet, folder by folder: the files only an
// earlier archive brought, the earlier archives, meta.json. Files are hard links where the file
// system allows it (nothing writes to them afterwards), copies otherwise; `old` is not changed.
Status carry_over(const fs::path& old, const fs::path& fresh) {
    std::error_code ec;
    fs::directory_iterator it(old, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path target = fresh / it->path().filename();
        std::error_code type_ec;
        const fs::file_type have = it->symlink_status(type_ec).type();
        const fs::file_type taken = fs::symlink_status(target, type_ec).type();
        if (have == fs::file_type::directory &&
            (taken == fs::file_type::directory || taken == fs::file_type::not_found)) {
            if (taken == fs::file_type::not_found) fs::create_directory(target, ec);
            if (ec) return make_error(ec.message());
            if (auto carried = carry_over(it->path(), target); !carried) return carried;
            continue;
        }
        // What the new archive holds under a name wins over what was there.
        if (taken != fs::file_type::not_found) continue;
        if (have != fs::file_type::regular && have != fs::file_type::symlink) continue;
        if (::linkat(AT_FDCWD, it->path().c_str(), AT_FDCWD, target.c_str(), 0) == 0) continue;
        fs::copy(it->path(), target, fs::copy_options::copy_symlinks, ec);
        if (ec) return make_error(ec.message());
    }
    if (ec) return make_error(ec.message());
    return {};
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
    remove_leftovers(folder.parent_path(), *id);

    auto body = download(record, args.url);
    if (!body) return refusal("download_failed");

    // The new content is put together in a folder of its own beside the series folder and
    // takes the series folder's place in one step: a failure at any point leaves the installed
    // series as it was, and the archive is never in the folder it is unpacked into.
    std::string pattern = (folder.parent_path() / (work_prefix(*id) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return make_error(std::strerror(errno));
    const fs::path work(pattern);
    struct Discard {
        fs::path path;
        ~Discard() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } discard{work};
    const fs::path archive = work / "archive.zip";
    const fs::path fresh = work / "series";
    const fs::path kept_archive = fresh / (args.version + ".zip");
    if (!write_file_atomic(archive, *body) || !fs::create_directory(fresh, ec) ||
        !extract_pack_zip(archive, fresh)) {
        return refusal("download_failed");
    }
    // An entry of the archive's own name would be replaced by the archive it came in: such an
    // archive cannot be installed whole and is refused.
    if (fs::symlink_status(kept_archive, ec).type() != fs::file_type::not_found) {
        return refusal("download_failed");
    }
    if (auto carried = carry_over(folder, fresh); !carried) return std::move(carried).take_error();
    fs::rename(archive, kept_archive, ec);
    if (ec) return make_error(ec.message());
    json meta{{"series_id", *id}, {"version", args.version}};
    if (auto written = write_json_pretty(fresh / "meta.json", meta); !written) {
        return make_error(written.error());
    }
    if (auto swapped = platform::exchange_into_place(fresh, folder); !swapped) {
        return make_error(swapped.error());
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
