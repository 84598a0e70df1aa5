#pragma once
// One file's read-modify-write edits in this process, one at a time. Commands run side by side
// when they touch different things, and some of them edit the same file: a gateway start and a
// model-settings save both rewrite the runtime's config.yaml and .env. Whoever reads a file to
// write it back holds the file's lock from the read to the rename of the new text, and never
// across a wait on anything outside the process.

#include <filesystem>
#include <mutex>

namespace qv {

class FileEditLock {
  public:
    explicit FileEditLock(const std::filesystem::path& file);

  private:
    std::unique_lock<std::recursive_mutex> lock_;  // movable: a caller may hand it on
};

}  // namespace qv
