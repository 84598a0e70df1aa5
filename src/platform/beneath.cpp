#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::platform {

namespace {

// A rename elsewhere on the system during the lookup makes the kernel answer EAGAIN rather than
// risk a wrong answer; a few fresh tries settle it.
constexpr int kLookupTries = 8;

std::string errno_text(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

int openat2_beneath(int dir, const std::string& name) {
    open_how how{};
    // O_NONBLOCK: opening a pipe must not wait for a writer before it is found to be no file.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how));
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::optional<std::vector<std::string>> beneath_components(std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view part = relative.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

OpenedBeneath open_beneath(const std::filesystem::path& root, std::string_view relative) {
    OpenedBeneath out;
    auto parts = beneath_components(relative);
    if (!parts) {
        out.status = BeneathStatus::Refused;
        out.error = "a name with \"..\" or NUL is refused";
        return out;
    }
    if (parts->empty()) {
        out.status = BeneathStatus::Refused;
        out.error = "the folder itself is no file";
        return out;
    }
    std::string name;
    for (const auto& p : *parts) {
        if (!name.empty()) name += '/';
        name += p;
    }

    FileDescriptor dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        int err = errno;
        out.status =
            err == ENOENT || err == ENOTDIR ? BeneathStatus::Missing : BeneathStatus::Failed;
        out.error = errno_text(root.c_str(), err);
        return out;
    }
    int fd = -1;
    int err = 0;
    for (int i = 0; i < kLookupTries; ++i) {
        fd = openat2_beneath(dir.get(), name);
        err = errno;
        if (fd >= 0 || (err != EAGAIN && err != EINTR)) break;
    }
    if (fd < 0) {
        switch (err) {
            case EXDEV:
            case ELOOP:
                out.status = BeneathStatus::Refused;
                break;
            case ENOENT:
            case ENOTDIR:
                out.status = BeneathStatus::Missing;
                break;
            default:
                out.status = BeneathStatus::Failed;
        }
        out.error = errno_text(name.c_str(), err);
        return out;
    }
    FileDescriptor file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        out.error = errno_text(name.c_str(), errno);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.status = BeneathStatus::NotAFile;
        out.error = name + ": not a regular file";
        return out;
    }
    out.status = BeneathStatus::Opened;
    out.fd = std::move(file);
    return out;
}

ReadBeneath read_beneath(const std::filesystem::path& root, std::string_view relative,
                         std::size_t max_bytes) {
    ReadBeneath out;
    OpenedBeneath opened = open_beneath(root, relative);
    out.status = opened.status;
    out.error = std::move(opened.error);
    if (opened.status != BeneathStatus::Opened) return out;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(opened.fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            out.status = BeneathStatus::Failed;
            out.error = errno_text("read", errno);
            out.bytes.clear();
            return out;
        }
        if (out.bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            out.status = BeneathStatus::Failed;
            out.error = "file larger than " + std::to_string(max_bytes) + " bytes";
            out.bytes.clear();
            return out;
        }
        out.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace qv::platform
