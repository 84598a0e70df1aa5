#pragma once
// Whether a path names a folder or a regular file (links followed); an error reads as no.

#include <filesystem>
#include <system_error>

namespace qv::profiles {

inline bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

inline bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace qv::profiles
