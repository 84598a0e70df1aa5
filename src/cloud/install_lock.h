#pragma once
// One install into a folder at a time: packs and appearance series are unpacked over their folder,
// and two unpackings of one folder must never interleave.

#include <filesystem>
#include <mutex>

namespace qv::cloud {

// The lock of `folder`'s installs; the same object for the same path for the program's life.
std::timed_mutex& install_lock(const std::filesystem::path& folder);

}  // namespace qv::cloud
