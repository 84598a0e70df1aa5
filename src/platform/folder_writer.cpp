/*
 * Walks from a root folder to a target one path component at a time, holding a descriptor for each
 * step. FolderWriter::open() has to succeed first, since folder() starts from the root descriptor
 * and create() uses folder() to reach the parent. The two free functions write a whole buffer and
 * swap a finished folder into place.
 */
#include "platform/folder_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::platform {

namespace {

std::string os_error(int err = errno) {
    return std::strerror(err);
}

}  // namespace

Status FolderWriter::open(const std::filesystem::path& root) {
    root_ = FileDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_.valid()) return make_error("mkdir: " + os_error());
    return {};
}

Result<FileDescriptor> FolderWriter::folder(const std::vector<std::string>& comps,
                                            std::size_t count) {
    // Working on a duplicate leaves root_ open for later calls. With a count of 0 the duplicate
    // itself is the result.
    FileDescriptor dir(::dup(root_.get()));
    if (!dir.valid()) return make_error("mkdir: " + os_error());
    for (std::size_t i = 0; i < count && i < comps.size(); ++i) {
        // An existing entry of any kind passes this test; the openat below then refuses it if it
        // is a file or a link.
        if (::mkdirat(dir.get(), comps[i].c_str(), 0755) != 0 && errno != EEXIST) {
            return make_error("mkdir: " + os_error());
        }
        FileDescriptor next(
            ::openat(dir.get(), comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return make_error("mkdir: " + os_error());
        dir = std::move(next);
    }
    return dir;
}

Result<FileDescriptor> FolderWriter::create(const std::vector<std::string>& comps, mode_t mode) {
    if (comps.empty()) return make_error("create: no name");
    auto parent = folder(comps, comps.size() - 1);
    if (!parent) return std::move(parent).take_error();
    FileDescriptor fd(::openat(parent->get(), comps.back().c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return make_error("create: " + os_error());
    // The umask can clear bits of the mode given to openat, and a file that already existed keeps
    // its old mode, so the mode is set again here.
    if (::fchmod(fd.get(), mode) != 0) return make_error("create: " + os_error());
    return fd;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A result of zero ends the loop, which could otherwise spin forever. It sets no errno,
        // hence the fixed text.
        if (n <= 0) return make_error(n < 0 ? os_error() : "nothing was written");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status exchange_into_place(const std::filesystem::path& fresh,
                           const std::filesystem::path& current) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0) {
        return {};
    }
    // ENOENT means that one of the names is missing. If it is `current`, the plain rename finishes
    // the job; if it is `fresh`, the rename fails too and reports it.
    if (errno != ENOENT) return make_error(os_error());
    if (::rename(fresh.c_str(), current.c_str()) != 0) return make_error(os_error());
    return {};
}

}  // namespace qv::platform
