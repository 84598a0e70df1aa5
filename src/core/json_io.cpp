#include "core/json_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/exclusive_file.h"
#include "core/json_depth.h"
#include "core/text_util.h"

namespace qv {

namespace {

// Whether the value nests arrays and objects deeper than `limit` levels. Descends no further than
// one level past the limit, so a value nested a million levels deep costs no deep recursion.
bool nested_deeper_than(const json& value, int limit) {
    if (!value.is_structured()) return false;
    if (limit == 0) return true;
    for (const auto& item : value) {
        if (nested_deeper_than(item, limit - 1)) return true;
    }
    return false;
}

constexpr std::string_view kTempMark = ".tmp-";

// The temporary name of a save of `path` by this process.
fs::path temp_path_for(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    fs::path temp = path;
    temp += std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return temp;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pid in a name "<name>.tmp-<pid>-<n>", when the name has that form.
std::optional<pid_t> temp_owner(std::string_view name) {
    std::size_t mark = name.rfind(kTempMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    std::string_view rest = name.substr(mark + kTempMark.size());
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view pid = rest.substr(0, dash);
    if (!all_digits(pid) || !all_digits(rest.substr(dash + 1)) || pid.size() > 9) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

bool process_exists(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::string errno_text(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

int json_nesting_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::string payload_too_deep_text(std::string_view command) {
    return std::string(command) + ": the payload is nested deeper than " +
           std::to_string(kMaxPayloadDepth) + " levels, the most a payload may have";
}

std::optional<json> parse_utf8_json(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF" || json_nesting_depth(text) > kMaxJsonDepth) {
        return std::nullopt;
    }
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Result<json> parse_json_text(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        return make_error(
            "expected value at line 1 column 1 (the text starts with a byte-order mark)");
    }
    if (!is_valid_utf8(text)) return make_error("the text is not valid UTF-8");
    if (json_nesting_depth(text) > kMaxJsonDepth) {
        return make_error("recursion limit exceeded: more than 128 levels of nesting");
    }
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        // Not only syntax errors: a number beyond a double's range ("1e400") is reported as out
        // of range.
        return make_error(e.what());
    }
}

Result<std::string> read_open_file(int fd, const fs::path& shown_as, std::size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return make_error(errno_text("cannot read", shown_as));
    if (!S_ISREG(st.st_mode)) {
        return make_error("cannot read " + shown_as.string() + ": " +
                          (S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file"));
    }
    const auto too_large = [&] {
        return make_error("cannot read " + shown_as.string() + ": too large (over " +
                          std::to_string(max_bytes) + " bytes)");
    };
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(errno_text("cannot read", shown_as));
        if (n == 0) break;
        // The file may grow while it is read: the limit holds for what was read, not the size.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

Result<std::string> read_file_bytes(const fs::path& path, std::size_t max_bytes) {
    // Non-blocking open, so a pipe or device placed under a document's name cannot stall the
    // reader; only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return make_error(errno_text("cannot read", path));
    auto bytes = read_open_file(fd, path, max_bytes);
    ::close(fd);
    return bytes;
}

Result<json> read_json_file(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::move(bytes).take_error();
    return parse_json_text(*bytes);
}

json read_json_value(const fs::path& path) {
    auto v = read_json_file(path);
    return v ? std::move(v).value() : json::object();
}

Result<json> read_json_for_update(const fs::path& path) {
    // Only a document that is really absent starts from {}; a status error (such as a folder
    // that cannot be searched) is not taken for absence. Note that the status call reports
    // "no such file" through the error code as well as through the type.
    std::error_code ec;
    if (fs::status(path, ec).type() == fs::file_type::not_found) return json::object();
    auto v = read_json_file(path);
    if (!v) return make_error("cannot update " + path.string() + ": " + v.error());
    return v;
}

Result<std::string> to_pretty_json(const json& value) {
    // Nothing is written that the reader would refuse: a document that could not be read back
    // would read as {} and lose everything in it.
    if (nested_deeper_than(value, kMaxJsonDepth)) {
        return make_error("the document is nested deeper than " + std::to_string(kMaxJsonDepth) +
                          " levels, the most a document may have");
    }
    std::string text;
    try {
        text = value.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        return make_error(e.what());
    }
    if (text.size() > kMaxDocumentBytes) {
        return make_error("the document would take " + std::to_string(text.size()) +
                          " bytes, more than the " + std::to_string(kMaxDocumentBytes >> 20) +
                          " MiB a document may have");
    }
    return text;
}

std::string pretty_json(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

Status write_json_pretty(const fs::path& path, const json& value) {
    auto text = to_pretty_json(value);
    if (!text) return make_error("cannot write " + path.string() + ": " + text.error());
    auto kept = keep_unreadable_aside(
        path, [](std::string_view bytes) { return parse_json_text(bytes).ok(); });
    if (!kept) return kept;
    return write_file_atomic(path, *text);
}

namespace {

constexpr std::string_view kUnreadableMark = ".unreadable-";

// "20261217T104500Z": sorts as it happened, and is a plain file-name part.
std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// The order of a name "<document>.unreadable-<stamp>[-<n>]" among its document's kept versions;
// none for any other name (such files are not ours to remove).
std::optional<std::pair<std::string, unsigned long>> unreadable_order(std::string_view name,
                                                                      std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    constexpr std::size_t kStamp = 16;  // 20261217T104500Z
    if (rest.size() < kStamp || rest[8] != 'T' || rest[kStamp - 1] != 'Z') return std::nullopt;
    if (!all_digits(rest.substr(0, 8)) || !all_digits(rest.substr(9, 6))) return std::nullopt;
    std::string_view suffix = rest.substr(kStamp);
    if (suffix.empty()) return std::pair{std::string(rest), 0ul};
    if (suffix.size() > 6 || suffix[0] != '-' || !all_digits(suffix.substr(1))) return std::nullopt;
    return std::pair{std::string(rest.substr(0, kStamp)),
                     std::stoul(std::string(suffix.substr(1)))};
}

using KeptVersion = std::pair<std::pair<std::string, unsigned long>, fs::path>;

// The document's kept versions, oldest first.
std::vector<KeptVersion> kept_versions(const fs::path& path) {
    const std::string prefix = path.filename().string() + std::string(kUnreadableMark);
    std::vector<KeptVersion> kept;
    std::error_code ec;
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto order = unreadable_order(it->path().filename().native(), prefix)) {
            kept.emplace_back(std::move(*order), it->path());
        }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

}  // namespace

Status keep_unreadable_aside(const fs::path& path,
                             const std::function<bool(std::string_view)>& readable) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    auto bytes = read_file_bytes(path);
    if (bytes && readable(*bytes)) return {};

    // A name newer than every kept one, so that the version kept now is never the one pruned:
    // within one second the names go on "-1", "-2", ... (and a clock set back goes on from the
    // newest name).
    auto kept = kept_versions(path);
    std::string stamp = utc_stamp();
    if (!kept.empty()) stamp = std::max(stamp, kept.back().first.first);
    const std::string base = path.string() + std::string(kUnreadableMark) + stamp;
    unsigned long n = 0;
    for (const auto& [order, name] : kept) {
        if (order.first == stamp) n = std::max(n, order.second + 1);
    }
    fs::path aside;
    int linked = -1;
    for (int tries = 0; tries < 100 && linked != 0; ++tries, ++n) {
        aside = n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        // A second name for the same file: the old bytes stay exactly as they were, and the
        // document keeps its name until the save's rename replaces it.
        linked = ::link(path.c_str(), aside.c_str());
        if (linked != 0 && errno != EEXIST) break;
    }
    if (linked != 0 && errno == ENOENT) return {};  // gone meanwhile: nothing left to keep
    if (linked != 0) {
        // No hard links here (or no room for one more name): a copy will do when it was read.
        if (!bytes) {
            return make_error("cannot keep the unreadable " + path.string() +
                              " before replacing it: " + std::strerror(errno));
        }
        if (auto copied =
                write_file_atomic(aside, *bytes, fs::perms::owner_read | fs::perms::owner_write);
            !copied) {
            return make_error("cannot keep the unreadable " + path.string() +
                              " before replacing it: " + copied.error());
        }
    }
    std::fprintf(stderr, "quorvinelda: %s could not be read (%s); kept it as %s\n", path.c_str(),
                 bytes ? "not a readable document" : bytes.error().c_str(), aside.c_str());
    kept = kept_versions(path);
    for (std::size_t i = 0; i + kMaxUnreadableKept < kept.size(); ++i) {
        ::unlink(kept[i].second.c_str());
    }
    return {};
}

namespace {

// Writes the content, flushed, to a new temporary file beside `path` (its folders created first)
// and returns that file's name, so the caller can put it in place whole.
Result<fs::path> write_temp_beside(const fs::path& path, std::string_view content,
                                   std::optional<fs::perms> mode) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return make_error("cannot create " + path.parent_path().string() + ": " + ec.message());
    }
    const fs::path temp = temp_path_for(path);
    mode_t bits = mode ? static_cast<mode_t>(*mode) : 0666;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
    if (fd < 0) return make_error(errno_text("cannot write", temp));
    if (mode) ::fchmod(fd, bits);  // exactly these bits, whatever the umask
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string err = errno_text("cannot write", path);
            ::close(fd);
            ::unlink(temp.c_str());
            return make_error(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before it is put in place, so a crash leaves the old or the new content, never an
    // empty file.
    bool synced = ::fsync(fd) == 0;
    std::string err = synced ? std::string() : errno_text("cannot write", path);
    if (::close(fd) != 0 && synced) {
        synced = false;
        err = errno_text("cannot write", path);
    }
    if (!synced) {
        ::unlink(temp.c_str());
        return make_error(err);
    }
    return temp;
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view content,
                         std::optional<fs::perms> mode) {
    auto temp = write_temp_beside(path, content, mode);
    if (!temp) return std::move(temp).take_error();
    if (::rename(temp->c_str(), path.c_str()) != 0) {
        std::string err = errno_text("cannot replace", path);
        ::unlink(temp->c_str());
        return make_error(err);
    }
    return {};
}

Result<bool> create_json_file(const fs::path& path, const json& value) {
    auto text = to_pretty_json(value);
    if (!text) return make_error("cannot write " + path.string() + ": " + text.error());
    return create_file_exclusive(path, *text);
}

Result<bool> create_file_exclusive(const fs::path& path, std::string_view content) {
    auto temp = write_temp_beside(path, content, std::nullopt);
    if (!temp) return std::move(temp).take_error();
    // A hard link never replaces a name that exists: of several creators exactly one succeeds.
    int linked = ::link(temp->c_str(), path.c_str());
    int link_errno = errno;
    ::unlink(temp->c_str());
    if (linked == 0) return true;
    if (link_errno == EEXIST) return false;
    errno = link_errno;
    return make_error(errno_text("cannot create", path));
}

void remove_stale_temp_files_below(const fs::path& folder, int depth) {
    remove_stale_temp_files(folder);
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
        remove_stale_temp_files(it->path());
        if (it.depth() + 1 >= depth) it.disable_recursion_pending();
    }
}

void remove_stale_temp_files(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        auto owner = temp_owner(name);
        // A save still running in another window (or a pid taken over since) keeps its file.
        if (!owner || process_exists(*owner)) continue;
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
        ::unlink(it->path().c_str());
    }
}

}  // namespace qv
