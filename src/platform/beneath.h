#pragma once
// Opening a file that outside input names beneath a folder (a picture the page asks for, a text
// a document names, a file inside a pack), so that no name and no link can reach a file outside
// that folder. The name is split and checked first (no ".." component, no NUL), then opened
// relative to a descriptor of the folder with the kernel refusing every step out of it
// (openat2 with RESOLVE_BENEATH: links that stay inside still work, links out fail), the opened
// descriptor must be a regular file, and only that descriptor is read: nothing is looked up by
// name a second time, so a folder swapped for a link between check and use changes nothing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// An open file descriptor, closed when it goes.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

  private:
    int fd_ = -1;
};

// Why a name was not opened. `Refused`: the name or a link in it leads out of the folder (or
// names the folder itself); `Missing`: nothing by that name; `NotAFile`: a folder, pipe or
// device; `Failed`: any other error (permissions, I/O, a file over the size limit).
enum class BeneathStatus { Opened, Refused, Missing, NotAFile, Failed };

// The components of a relative name: separated by "/", empty and "." components dropped. None
// when a component is ".." or the name holds a NUL byte. A leading "/" is taken as part of the
// separation (the name stays relative to the folder).
std::optional<std::vector<std::string>> beneath_components(std::string_view relative);

struct OpenedBeneath {
    BeneathStatus status = BeneathStatus::Failed;
    FileDescriptor fd;  // valid only when status is Opened
    std::string error;  // what went wrong, for logs and error texts
};

// Opens `relative` (already decoded) beneath `root` for reading. `root` itself is trusted: it
// may be reached through links.
OpenedBeneath open_beneath(const std::filesystem::path& root, std::string_view relative);

struct ReadBeneath {
    BeneathStatus status = BeneathStatus::Failed;
    std::string bytes;  // the whole file when status is Opened
    std::string error;
};

// open_beneath, then the whole file from its descriptor; a file larger than `max_bytes` fails.
ReadBeneath read_beneath(const std::filesystem::path& root, std::string_view relative,
                         std::size_t max_bytes = std::size_t(256) << 20);

}  // namespace qv::platform
