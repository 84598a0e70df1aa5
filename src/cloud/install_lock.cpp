/*
 * Hands out one mutex per folder path, made on first request and kept in a map with its own guard.
 */
#include "cloud/install_lock.h"

#include <map>
#include <memory>
#include <string>

namespace qv::cloud {

std::timed_mutex& install_lock(const std::filesystem::path& folder) {
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<std::timed_mutex>> locks;
    std::lock_guard lock(mu);
    // The key is the path as spelled, so callers must build a folder's path the same way each
    // time.
    auto& slot = locks[folder.string()];
    if (!slot) slot = std::make_unique<std::timed_mutex>();
    return *slot;
}

}  // namespace qv::cloud
