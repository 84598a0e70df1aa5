#pragma once
// Writing below one folder through descriptors only: every folder on the way is created or
// opened without following links, and files are created without following one, so no name that
// outside input chose can lead a write elsewhere. And the one-step exchange of two folders.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/beneath.h"

namespace qv::platform {

class FolderWriter {
  public:
    // Fails with "mkdir: <error>" when the folder cannot be opened.
    Status open(const std::filesystem::path& root);

    // Opens the first `count` components as nested folders, creating the missing ones (0755).
    // Fails with "mkdir: <error>" (a link or a file on the way included).
    Result<FileDescriptor> folder(const std::vector<std::string>& comps, std::size_t count);

    // Creates (or truncates) the file named by the components with exactly `mode`, its folders
    // first. Fails with "mkdir: <error>" or "create: <error>".
    Result<FileDescriptor> create(const std::vector<std::string>& comps, mode_t mode);

  private:
    FileDescriptor root_;
};

// Writes all of the bytes; fails with the system's error text.
Status write_all(int fd, std::string_view bytes);

// Puts `fresh` in the place of `current` in one step: when `current` exists the two are
// exchanged (renameat2 RENAME_EXCHANGE), so `fresh` then names the old folder; otherwise
// `fresh` is renamed to `current`. Both must be on one file system.
Status exchange_into_place(const std::filesystem::path& fresh,
                           const std::filesystem::path& current);

}  // namespace qv::platform
