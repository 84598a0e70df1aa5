/*
 * Each test gets its own directory tree, and environment changes go through set() or unset(),
 * which record the prior state before touching it. TearDown() replays that record and then deletes
 * the tree. Tests that change a variable directly with setenv bypass the record, so its old value
 * is not put back.
 */
#pragma once
// A private per-test home: every folder variable the program reads points into a fresh
// temporary folder, restored and removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "documents/app_data.h"

namespace qv::test {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so root_ can only be taken from pattern afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        set("HOME", root_ / "home");
        set("APPDATA", root_ / "roaming");
        set("XDG_CONFIG_HOME", root_ / "config");
        set("LOCALAPPDATA", root_ / "local");
        set("XDG_DATA_HOME", root_ / "data");
        unset("QUORVINELDA_FORCE_SETUP");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // An empty optional means the variable was unset before, which differs from set but
            // empty.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        // Restores owner access in case a test removed it, since remove_all could not empty a
        // locked folder.
        fs::permissions(data_dir(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    void set(const std::string& name, const fs::path& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

    fs::path data_dir() const { return root_ / "roaming" / "com.quorvinelda.desktop"; }
    fs::path local_dir() const { return root_ / "local"; }
    const fs::path& root() const { return root_; }

    static void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    void remember(const std::string& name) {
        // Only the first change is recorded; a second set("HOME", ...) would otherwise save the
        // test's own value as the original.
        if (saved_.count(name)) return;
        const char* old = ::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }

    fs::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qv::test
