#include "core/file_edit_lock.h"

#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace qv {

namespace {

// The same file reached by two spellings of its path shares one lock; entries stay for the life
// of the program (a few files are ever edited).
std::recursive_mutex& mutex_of(const std::filesystem::path& file) {
    static std::mutex table_mu;
    static std::map<std::string, std::unique_ptr<std::recursive_mutex>> table;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    const std::string key = (ec ? file : absolute).lexically_normal().string();
    std::lock_guard lock(table_mu);
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

}  // namespace

FileEditLock::FileEditLock(const std::filesystem::path& file) : lock_(mutex_of(file)) {}

}  // namespace qv
