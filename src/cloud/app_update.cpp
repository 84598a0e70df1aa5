/*
 * Carries out a program update: checks the request, downloads the package while hashing it,
 * prepares it, starts a detached script that does the replacement, and asks the program to exit.
 * The order matters: the request is checked before anything is written, and the package gets its
 * final name only after its hash has matched. Expected refusals come back as a successful result
 * holding `ok: false` and a code, while other failures come back as errors. One process-wide mark
 * admits a single update at a time.
 */
#include "cloud/app_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "cloud/digest.h"
#include "cloud/guarded_send.h"
#include "cloud/host_rules.h"
#include "cloud/install_marker.h"
#include "cloud/zip_extract.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "platform/beneath.h"
#include "platform/folder_writer.h"
#include "platform/folders.h"
#include "platform/tools_dir.h"

namespace qv::cloud {

namespace {

using namespace std::chrono_literals;

std::atomic<bool> update_in_progress{false};

json refusal(std::string_view code) {
    return json{{"ok", false}, {"error", code}};
}

// Clears the one-update mark unless the update got as far as handing over.
struct UpdateSlot {
    bool held = false;
    bool handed_over = false;
    UpdateSlot() {
        bool expected = false;
        held = update_in_progress.compare_exchange_strong(expected, true);
    }
    // A slot that did not get the mark must leave it alone, as it belongs to another update. After
    // the handover the mark stays set, so no second update starts while the program is exiting.
    ~UpdateSlot() {
        if (held && !handed_over) update_in_progress = false;
    }
};

void remove_quietly(const fs::path& path) {
    // The error-code form does not throw for file system errors, and a path that does not exist is
    // no error.
    std::error_code ec;
    fs::remove_all(path, ec);
}

void emit_progress(const UpdateHost& host, std::string_view stage, std::uint64_t received,
                   std::uint64_t total) {
    if (!host.emit) return;
    try {
        host.emit("app-update-progress",
                  {{"stage", stage}, {"received", received}, {"total", total}});
    } catch (...) {
        // Progress that cannot be shown changes nothing.
    }
}

// With neither `refusal` nor `error` set, the package is verified and lies in the part file.
struct Download {
    std::optional<json> refusal;       // an expected refusal
    std::optional<std::string> error;  // a rejection text
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};

// Streams the package into `part`, hashing it; on every failure `part` is gone.
Download download_package(const DeploymentRecord& record, const std::string& url,
                          const fs::path& part, const std::string& expected,
                          const UpdateHost& host) {
    Download out;
    // O_TRUNC drops leftovers of an earlier attempt, and O_NOFOLLOW makes the open fail if the
    // name is a symbolic link.
    platform::FileDescriptor file(
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) {
        out.error = std::strerror(errno);
        return out;
    }
    Sha256 hash;
    int status = 0;
    std::optional<std::string> write_error;
    platform::HttpRequest request;
    request.url = url;
    request.total_timeout = 600s;
    request.max_body = kMaxUpdateBytes;
    request.on_head = [&](int code, const std::vector<platform::HttpHeader>& headers) {
        status = code;
        if (code < 200 || code > 299) return false;
        for (const auto& h : headers) {
            if (ascii_iequals(h.name, "content-length")) {
                // Used for the progress display alone; without the header the total stays 0. The
                // size limit is set through max_body.
                out.total = std::strtoull(h.value.c_str(), nullptr, 10);
            }
        }
        return true;
    };
    request.on_data = [&](std::string_view piece) {
        out.received += piece.size();
        hash.update(piece);
        if (auto w = platform::write_all(file.get(), piece); !w) {
            // Kept aside so that the disk's own error is reported instead of a general download
            // failure.
            write_error = w.error();
            return false;
        }
        emit_progress(host, "download", out.received, out.total);
        return true;
    };
    auto sent = guarded_send(std::move(request), [&record](std::string_view host_name) {
        return is_allowed_update_host(record, host_name);
    });
    // Let go of the file before it is removed here or renamed by the caller.
    file = platform::FileDescriptor();
    bool verified = false;
    // The specific causes come first. A bad status or a failed write makes a callback return
    // false, so testing http.ok() earlier would hide the reason. A status of 0 means that no
    // response head arrived.
    if (sent.refusal != HopRefusal::None) {
        out.refusal = refusal("invalid_download_url");
    } else if (write_error) {
        out.error = *write_error;
    } else if (status != 0 && (status < 200 || status > 299)) {
        out.refusal = refusal("HTTP " + std::to_string(status));
    } else if (sent.http.failure == platform::HttpFailure::TooLarge) {
        out.refusal = refusal("update_too_large");
    } else if (!sent.http.ok()) {
        out.error = "download failed: " + sent.http.error;
    } else if (hash.hex() != expected) {
        // The comparison is exact text, so `expected` must already be in lower case;
        // apply_app_update sees to that.
        out.refusal = refusal("sha256_mismatch");
    } else {
        verified = true;
    }
    if (!verified) remove_quietly(part);
    return out;
}

}  // namespace

std::optional<fs::path> resolve_install_dir(const fs::path& program) {
    if (program.parent_path().empty()) return std::nullopt;
    // The program may be started through a link (<prefix>/bin/quorvinelda): its folder is
    // where the file itself lies.
    std::error_code ec;
    const fs::path real = fs::canonical(program, ec);
    if (ec) return std::nullopt;
    fs::path folder = real.parent_path();
    std::string text = folder.string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    // The added separator lets a folder that ends in the pattern match too:
    // "/src/qv/target/release" becomes "\src\qv\target\release\". The leading separator keeps
    // "mytarget" from matching.
    text = ascii_lower(text) + "\\";
    if (text.find("\\target\\debug\\") != std::string::npos ||
        text.find("\\target\\release\\") != std::string::npos) {
        return std::nullopt;
    }
    // Only a folder that holds nothing but what an install put there may be replaced: a build
    // tree has no marker, and a folder shared with other programs holds files it does not list.
    if (!holds_only_its_install(folder, real.filename().string())) return std::nullopt;
    return folder;
}

std::optional<fs::path> find_apply_script() {
    return shipped_tool(kApplyScript);
}

void append_update_log(std::string_view message) {
    fs::path log = platform::temp_dir() / "quorvinelda-update.log";
    platform::FileDescriptor fd(
        ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Logging is best effort: a log that cannot be opened or written does not stop the update.
    if (!fd.valid()) return;
    std::string line = "unix=" + unix_time_text() + " " + std::string(message) + "\n";
    (void)platform::write_all(fd.get(), line);
}

Status spawn_updater(const UpdaterStart& s) {
    fs::path copy = s.updates_dir / std::string(kApplyScript);
    std::error_code ec;
    // The shell runs this copy in the updates folder, so the script it is reading does not depend
    // on the install folder staying in place.
    fs::copy_file(s.script, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return make_error("copy apply script: " + ec.message());
    fs::path launch = s.install_dir / "quorvinelda";
    // Prefer the program's usual name in the install folder; if no regular file is there, the path
    // of the running program serves.
    if (!fs::is_regular_file(launch, ec)) launch = s.program;
    // The script path comes first, then name and value pairs. For an installer the staged folder
    // is empty, yet its pair is still passed.
    std::vector<std::string> args = {copy.string(),
                                     "-PackagePath",
                                     s.package.string(),
                                     "-InstallDir",
                                     s.install_dir.string(),
                                     "-WaitPid",
                                     std::to_string(s.pid),
                                     "-LaunchExe",
                                     launch.string(),
                                     "-Kind",
                                     s.kind,
                                     "-StagedDir",
                                     s.staged_dir.string()};
    platform::SpawnOptions options;
    // A session of its own detaches the script from that of the program, which is about to exit.
    options.new_session = true;
    auto started = platform::spawn_detached_when_ready("/bin/sh", args, options, 5s);
    if (!started) {
        append_update_log("sh spawn failed: " + started.error());
        return make_error("failed to start updater (sh)");
    }
    append_update_log("spawned updater via sh pid=" + std::to_string(started->pid) +
                      " launch=" + launch.string());
    return {};
}

Result<json> apply_app_update(const DeploymentRecord& record, const UpdateArgs& args,
                              const UpdateHost& host) {
    auto url = platform::parse_url(args.url);
    if (!url) return make_error("invalid_download_url");
    if (!is_allowed_update_url(record, *url)) return refusal("invalid_download_url");
    std::string expected = ascii_lower(trim_unicode(args.sha256));
    if (!is_sha256_hex(expected)) return refusal("invalid_sha256");
    // Anything other than "installer", in any letter case and with blanks around it, counts as a
    // payload.
    std::string kind =
        ascii_iequals(trim_unicode(args.kind), "installer") ? "installer" : "payload";
    std::string version = trim_unicode(args.version);
    // The version becomes part of a file name below, so it has to pass this check first.
    if (!is_version_triplet(version)) return refusal("invalid_version");
    auto program = platform::executable_path();
    if (!program) return make_error(program.error());
    auto install_dir = resolve_install_dir(*program);
    if (!install_dir) return refusal("not_packaged");
    auto script = find_apply_script();
    if (!script) return refusal("missing_apply_script");

    // Taken only after the checks that touch nothing. From here on, each early return frees the
    // mark through the destructor.
    UpdateSlot slot;
    if (!slot.held) return refusal("update_in_progress");

    const fs::path updates = app_data_dir() / "updates";
    std::error_code ec;
    fs::create_directories(updates, ec);
    if (ec) return make_error(ec.message());
    // Version 1.2.3 as a payload gives "Quorvinelda-1.2.3.zip", downloaded as
    // "Quorvinelda-1.2.3.zip.part". Both lie in one folder, so the rename replaces an older
    // package in a single step.
    const fs::path package =
        updates / ("Quorvinelda-" + version + "." + (kind == "installer" ? "sh" : "zip"));
    const fs::path part = package.string() + ".part";
    remove_quietly(part);

    emit_progress(host, "download", 0, 0);
    auto got = download_package(record, args.url, part, expected, host);
    if (got.refusal) return *got.refusal;
    if (got.error) return make_error(*got.error);
    fs::rename(part, package, ec);
    if (ec) {
        remove_quietly(part);
        return make_error(ec.message());
    }
    emit_progress(host, "apply", got.received, got.total);

    fs::path staged;
    if (kind == "payload") {
        // Beside the installation, so the script's swap is a rename on one file system.
        staged = install_dir->parent_path() / (install_dir->filename().string() + ".staged");
        // Files left from an earlier attempt would otherwise mix with the new program and be
        // covered by its marker.
        remove_quietly(staged);
        fs::create_directory(staged, ec);
        if (ec) return make_error(ec.message());
        // A payload is the whole program: an entry that cannot be unpacked as it stands (a
        // link, a special file, a name leading outside) fails the update rather than leaving
        // a different program in place. The unpacked folder gets the marker of what it holds,
        // so that the next update finds an installation of its own again.
        Status unpacked =
            extract_pack_zip(package, staged, {.keep_exec_bits = true, .refuse_skipped = true});
        if (unpacked) unpacked = write_install_marker(staged);
        if (!unpacked) {
            remove_quietly(staged);
            return json{{"ok", false}, {"error", "extract_failed"}, {"detail", unpacked.error()}};
        }
    }

    const auto pid = static_cast<std::uint32_t>(::getpid());
    append_update_log("apply_app_update ready ver=" + version + " kind=" + kind +
                      " pid=" + std::to_string(pid) + " pkg=" + package.string());
    // The values are matched by position, so their order must follow the members of UpdaterStart.
    UpdaterStart start{*script, package, *install_dir, *program, pid, kind, updates, staged};
    if (auto spawned = spawn_updater(start); !spawned) {
        // `staged` is set for a payload only; an installer has no folder to clean up.
        if (!staged.empty()) remove_quietly(staged);
        return make_error(spawned.error());
    }
    // Set only once the script has started; a failed start returns above and leaves the way open
    // for another try.
    slot.handed_over = true;
    if (host.runtime != nullptr) release_tracked_children(*host.runtime);
    if (host.exit_app) host.exit_app();
    return json{{"ok", true}, {"restarting", true}};
}

}  // namespace qv::cloud
