// Unpacking any archive into a folder: an error or files, never a crash; nothing is written
// outside the destination; what is written is only plain files and folders (no link, no special
// file) and never more bytes than the limit allows.
//
// Input: the archive.
//
// The folders stay from one run to the next and each run checks and empties the destination in
// one walk through descriptors: making and removing the whole tree and walking it twice with
// the standard library's iterators took most of each run's time.

#include "cloud/zip_extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/beneath.h"
#include "platform/folder_writer.h"

namespace {

namespace fs = std::filesystem;
using qv::platform::FileDescriptor;

// Above the extractor's 64 KiB pieces, so that the limit falls inside a piece and between two,
// yet small enough that an input unpacking to the limit costs little.
constexpr std::uint64_t kLimit = std::uint64_t{256} << 10;

// The names in an open folder, "." and ".." left out. Read with getdents64 into one buffer
// rather than opendir, whose own 32 KiB buffer per folder the sanitizer's allocator makes dear.
std::vector<std::string> names_in(int dir) {
    static std::array<char, 32768> buffer;
    std::vector<std::string> names;
    qv::fuzz::require(::lseek(dir, 0, SEEK_SET) == 0, "cannot read a folder");
    for (;;) {
        const ssize_t n = ::getdents64(dir, buffer.data(), buffer.size());
        qv::fuzz::require(n >= 0, "cannot read a folder");
        if (n == 0) return names;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
            at += entry->d_reclen;
        }
    }
}

FileDescriptor open_folder(int at, const char* name) {
    FileDescriptor fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    qv::fuzz::require(fd.valid(), "cannot open a folder");
    return fd;
}

// Checks everything below the folder and removes it; returns the bytes of the plain files.
std::uint64_t check_and_empty(int dir) {
    std::uint64_t written = 0;
    for (const auto& name : names_in(dir)) {
        struct stat st {};
        qv::fuzz::require(::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0,
                          "cannot look at what was unpacked");
        if (S_ISDIR(st.st_mode)) {
            written += check_and_empty(open_folder(dir, name.c_str()).get());
            qv::fuzz::require(::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0,
                              "cannot remove an unpacked folder");
            continue;
        }
        qv::fuzz::require(S_ISREG(st.st_mode), "a link or special file was made");
        const mode_t perms = st.st_mode & 07777;
        qv::fuzz::require(perms == 0644 || perms == 0755,
                          "a file was made with other permissions than 0644 or 0755");
        written += static_cast<std::uint64_t>(st.st_size);
        qv::fuzz::require(::unlinkat(dir, name.c_str(), 0) == 0, "cannot remove an unpacked file");
    }
    return written;
}

// The archive, the destination and the folders on the way, made once.
struct Tree {
    fs::path archive;
    fs::path dest;
    FileDescriptor archive_fd;
    // Each folder from the private home down to the destination and the one name it may hold.
    std::vector<std::pair<FileDescriptor, std::set<std::string>>> above;
    FileDescriptor dest_fd;

    Tree() {
        const fs::path root = qv::fuzz::private_home() / "zip";
        archive = root / "pack.zip";
        dest = root / "skins" / "pack" / "current";
        fs::create_directories(dest);
        archive_fd =
            FileDescriptor(::open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        qv::fuzz::require(archive_fd.valid(), "cannot make the archive");
        above.emplace_back(open_folder(AT_FDCWD, root.c_str()),
                           std::set<std::string>{"pack.zip", "skins"});
        above.emplace_back(open_folder(AT_FDCWD, (root / "skins").c_str()),
                           std::set<std::string>{"pack"});
        above.emplace_back(open_folder(AT_FDCWD, (root / "skins" / "pack").c_str()),
                           std::set<std::string>{"current"});
        dest_fd = open_folder(AT_FDCWD, dest.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    static Tree tree;
    fuzz::require(::ftruncate(tree.archive_fd.get(), 0) == 0 &&
                      ::lseek(tree.archive_fd.get(), 0, SEEK_SET) == 0 &&
                      platform::write_all(tree.archive_fd.get(), fuzz::as_text(data, size)).ok(),
                  "cannot write the archive");

    (void)cloud::extract_pack_zip(tree.archive, tree.dest,
                                  {.keep_exec_bits = true, .max_total_bytes = kLimit});

    // Outside the destination: only what was there before.
    for (const auto& [folder, expected] : tree.above) {
        const auto names = names_in(folder.get());
        fuzz::require(std::set<std::string>(names.begin(), names.end()) == expected,
                      "something was written outside the destination");
    }
    fuzz::require(check_and_empty(tree.dest_fd.get()) <= kLimit,
                  "more was unpacked than the limit allows");
    return 0;
}
