/*
 * Downloads a skin or character pack and puts it in place of the installed one. The arguments are
 * checked first, before the network is used; then, under the pack folder's lock, the body is
 * fetched, compared with the digest if one was given, and unpacked in a work folder. Only a
 * complete staging is exchanged with `current`, and meta.json follows last. A refusal is a JSON
 * reply with a code, while a failed download or disk step is an error.
 */
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "cloud/digest.h"
#include "cloud/guarded_send.h"
#include "cloud/host_rules.h"
#include "cloud/install_lock.h"
#include "cloud/packs.h"
#include "cloud/zip_extract.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/pack_id.h"
#include "platform/folder_writer.h"

namespace qv::cloud {

namespace {

using namespace std::chrono_literals;

// The body is held whole in memory before it is written, so this cap of 67,108,864 bytes bounds
// that too.
constexpr std::size_t kMaxPackBytes = std::size_t{64} << 20;
// What an install leaves only while it runs; a later install removes what a killed one left.
constexpr std::string_view kWorkPrefix = ".install-";

json refusal(std::string_view code) {
    return json{{"ok", false}, {"error", code}};
}

// Call it with the install lock held: it goes by the name prefix alone and would also delete the
// work folder of an install still running.
void remove_leftovers(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().starts_with(kWorkPrefix)) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

// Blank space before the brace is allowed. A ZIP archive starts with "PK", so the two kinds of
// body cannot be confused; an empty body is not JSON.
bool is_json_body(std::string_view body) {
    auto first = body.find_first_not_of("\t\n\f\r ");
    return first != std::string_view::npos && body[first] == '{';
}

// A fresh, empty folder inside the pack folder (so the final renames stay on one file system).
Result<fs::path> make_work_folder(const fs::path& pack) {
    // mkdtemp overwrites the six X's in this string's own buffer, so afterwards it holds the real
    // folder name.
    std::string pattern = (pack / (std::string(kWorkPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return make_error(std::strerror(errno));
    return fs::path(pattern);
}

// The staged content: the skin's JSON body as current.json, or the archive unpacked. Returns the
// extraction's error text (an extract_failed reply) or nothing.
Result<std::optional<std::string>> stage(PackKind kind, const std::string& body,
                                         const fs::path& archive, const fs::path& staged) {
    // Only a skin may arrive as bare JSON; a character body that starts with a brace still goes to
    // the extractor.
    if (kind == PackKind::Skin && is_json_body(body)) {
        platform::FolderWriter writer;
        if (auto opened = writer.open(staged); !opened) return std::move(opened).take_error();
        auto fd = writer.create({"current.json"}, 0644);
        if (!fd) return std::move(fd).take_error();
        if (auto w = platform::write_all(fd->get(), body); !w) return std::move(w).take_error();
        return std::optional<std::string>();
    }
    // An extraction failure is returned as a value, not as an error, so that install_pack can tell
    // a bad archive from a disk failure.
    if (auto extracted = extract_pack_zip(archive, staged); !extracted) {
        return std::optional<std::string>(extracted.error());
    }
    return std::optional<std::string>();
}

}  // namespace

Result<json> install_pack(const DeploymentRecord& record, PackKind kind,
                          const PackInstallArgs& args) {
    const bool skin = kind == PackKind::Skin;
    auto url = platform::parse_url(args.url);
    if (!url) return make_error(url.error());
    // The rule given to guarded_send covers the redirects, so the first URL has to pass it here.
    if (url->scheme != "https" || !is_allowed_pack_host(record, url->host)) {
        return refusal("invalid_download_url");
    }
    auto id = normalize_pack_id(args.id);
    if (!id) return refusal(skin ? "invalid_skin_id" : "invalid_character_id");
    std::string version = trim_unicode(args.version);
    // size() counts bytes, so a version in non-ASCII characters reaches the limit with fewer than
    // 64 of them.
    if (version.empty() || version.size() > 64) return refusal("invalid_version");
    // A digest is checked when one is given; one that cannot be a digest is refused before
    // anything is downloaded rather than passed over.
    std::string expected = ascii_lower(trim_unicode(args.sha256.value_or("")));
    // Upper-case digits pass because the text was lowered above, and a digest of nothing but
    // blanks was trimmed to empty and counts as not given.
    if (!expected.empty() && !is_sha256_hex(expected)) return refusal("invalid_sha256");

    const fs::path pack = app_data_dir() / (skin ? "skins" : "characters") / *id;
    std::error_code ec;
    fs::create_directories(pack, ec);
    if (ec) return make_error(ec.message());

    // Taken before the leftovers are removed and held until the return, so a second install of the
    // pack in this process starts only once the first has finished or given up.
    std::unique_lock lock(install_lock(pack), std::defer_lock);
    if (!lock.try_lock_for(5min)) return make_error("another install of this pack is under way");
    remove_leftovers(pack);

    platform::HttpRequest request;
    request.url = args.url;
    request.total_timeout = 60s;
    request.max_body = kMaxPackBytes;
    auto sent = guarded_send(std::move(request), [&record](std::string_view host) {
        return is_allowed_pack_host(record, host);
    });
    // Looked at before ok(), so a forbidden redirect gets the same code as a forbidden first URL
    // and not a download error.
    if (sent.refusal != HopRefusal::None) return refusal("invalid_download_url");
    if (!sent.http.ok()) return make_error("download failed: " + sent.http.error);
    if (sent.http.status >= 400) {
        return make_error("download failed: HTTP " + std::to_string(sent.http.status));
    }
    const std::string& body = sent.http.body;
    // The digest covers the body as received, and on a mismatch nothing of it has reached the
    // disk.
    if (!expected.empty() && sha256_hex(body) != expected) return refusal("sha256_mismatch");

    auto work = make_work_folder(pack);
    if (!work) return std::move(work).take_error();
    // Errors are ignored because whatever stays behind carries the work prefix and is removed by
    // the next install.
    auto discard = [&work] {
        std::error_code ignored;
        fs::remove_all(*work, ignored);
    };
    const fs::path archive = *work / "pack.zip";
    const fs::path staged = *work / "current";
    // The body is kept as received whatever its kind, so for a JSON skin pack.zip holds that JSON.
    if (auto written = write_file_atomic(archive, body); !written) {
        discard();
        return make_error(written.error());
    }
    fs::create_directory(staged, ec);
    if (ec) {
        discard();
        return make_error(ec.message());
    }
    auto staged_ok = stage(kind, body, archive, staged);
    // Two layers are told apart: no result means a disk failure, while a result that holds text is
    // the extractor's message. The double star below unwraps both.
    if (!staged_ok || *staged_ok) {
        discard();
        if (!staged_ok) return std::move(staged_ok).take_error();
        return json{{"ok", false}, {"error", "extract_failed"}, {"detail", **staged_ok}};
    }
    // The new content takes the place of `current` in one step; the old one goes with the
    // work folder.
    if (auto swapped = platform::exchange_into_place(staged, pack / "current"); !swapped) {
        discard();
        return make_error(swapped.error());
    }
    // The archive has to leave the work folder before discard deletes it. The error is looked at
    // only after discard, so the folder goes on either path.
    fs::rename(archive, pack / "pack.zip", ec);
    discard();
    if (ec) return make_error(ec.message());
    json meta{{skin ? "skin_id" : "character_id", *id}, {"version", version}};
    // The loaders read the version from this file, so it is changed only once the new content is
    // in place.
    if (auto written = write_json_file(pack / "meta.json", meta); !written) {
        return make_error(written.error());
    }
    return json{{"ok", true}, {"dir", path_text(pack / "current")}, {"version", version}};
}

}  // namespace qv::cloud
