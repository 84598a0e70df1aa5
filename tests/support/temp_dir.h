#pragma once
// A fresh temporary folder for one test, removed with everything in it at the end.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace qv::test {

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "qv-test-") {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace qv::test
