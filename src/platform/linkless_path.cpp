#include "platform/linkless_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/json_io.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct Opened {
    int fd = -1;
    int error = 0;  // errno of the failed open
};

// A descriptor of root/relative opened with `flags`, or the error.
Opened open_linkless(const fs::path& root, std::string_view relative, int flags) {
    if (relative.find('\0') != std::string_view::npos) return {-1, EINVAL};
    Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return {-1, errno};
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string name = relative.empty() ? std::string(".") : std::string(relative);
    // EAGAIN: a rename elsewhere raced the resolution; a few retries, then the error stands.
    long fd = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = ::syscall(SYS_openat2, dir.fd, name.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) break;
    }
    return fd < 0 ? Opened{-1, errno} : Opened{static_cast<int>(fd), 0};
}

bool has_type(const fs::path& root, std::string_view relative, mode_t type) {
    Fd fd(open_linkless(root, relative, O_PATH).fd);
    struct stat st {};
    return fd.fd >= 0 && ::fstat(fd.fd, &st) == 0 && (st.st_mode & S_IFMT) == type;
}

}  // namespace

bool is_linkless_file(const fs::path& root, std::string_view relative) {
    return has_type(root, relative, S_IFREG);
}

bool is_linkless_folder(const fs::path& root, std::string_view relative) {
    return has_type(root, relative, S_IFDIR);
}

Result<std::string> read_linkless_file(const fs::path& root, std::string_view relative,
                                       std::size_t max_bytes) {
    const fs::path shown = root / std::string(relative);
    // Non-blocking, so a pipe under the name cannot stall the reader; read_open_file then
    // accepts only a regular file.
    const Opened opened = open_linkless(root, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    Fd fd(opened.fd);
    if (fd.fd < 0) {
        const char* why = opened.error == ELOOP   ? "a symbolic link is on the way"
                          : opened.error == EXDEV ? "it leads out of its folder"
                                                  : std::strerror(opened.error);
        return make_error("cannot read " + shown.string() + ": " + why);
    }
    return read_open_file(fd.fd, shown, max_bytes);
}

}  // namespace qv::platform
