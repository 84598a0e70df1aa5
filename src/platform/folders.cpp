/*
 * Works out per-user folders from environment variables with fallbacks, and finds the running
 * executable through /proc/self/exe. The folder lookups neither create a folder nor check that it
 * exists. Those that fall back on the home folder return none when that is unknown too.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace qv::platform {

// The work is on the text alone, so links are not resolved. "/a/./b/../c/" becomes "/a/c/" and
// then "/a/c", while the root keeps its single slash.
std::string folder_text(const fs::path& folder) {
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, so the next fallback is tried.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

namespace {

// `home_rel` is appended to the home folder only; a variable's value is taken as it stands.
std::optional<fs::path> first_of(const char* primary, const char* xdg, const char* home_rel) {
    if (auto v = env_text(primary)) return fs::path(*v);
    if (auto v = env_text(xdg)) return fs::path(*v);
    if (auto h = home_dir()) return *h / home_rel;
    return std::nullopt;
}

}  // namespace

// A session started without HOME still belongs to someone: writing into whatever folder it was
// started in would scatter the user's documents.
std::optional<fs::path> home_dir() {
    if (auto h = env_text("HOME")) return fs::path(*h);
    // sysconf returns -1 when the system states no limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so `found` is tested as well. Its
    // strings lie in `buffer`, and the returned path copies them before that goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> roaming_data_dir() {
    return first_of("APPDATA", "XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> local_data_dir() {
    return first_of("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> user_profile_dir() {
    if (auto v = env_text("USERPROFILE")) return fs::path(*v);
    return home_dir();
}

fs::path temp_dir() {
    if (auto v = env_text("TMPDIR")) return fs::path(*v);
    return fs::path("/tmp");
}

// Unlike roaming_data_dir(), this does not look at APPDATA.
std::optional<fs::path> autostart_dir() {
    if (auto v = env_text("XDG_CONFIG_HOME")) return fs::path(*v) / "autostart";
    if (auto h = home_dir()) return *h / ".config" / "autostart";
    return std::nullopt;
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    // With the error_code overload a failed read gives none instead of an exception.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

Result<fs::path> executable_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error(ec.message());
    if (exe.empty()) return make_error("the program's path is unknown");
    return exe;
}

}  // namespace qv::platform
