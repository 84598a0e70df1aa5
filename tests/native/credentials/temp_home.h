#pragma once
// A private per-user data folder and local data folder for one test, so every document and .env
// file the code touches lives in a temporary folder removed afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/credential_store.h"

namespace qv::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qv-creds-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* name : {"APPDATA", "LOCALAPPDATA"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("APPDATA", (root_ / "roaming").c_str(), 1);
        ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    // The runtime home as the program finds it with no stored path.
    fs::path home() const { return root_ / "local" / "hermes"; }
    fs::path env_file() const { return home() / ".env"; }
    fs::path fields_file() const {
        return root_ / "roaming" / "com.quorvinelda.desktop" / "managed_api_fields.json";
    }
    fs::path n8n_file() const { return root_ / "local" / "Quorvinelda" / "n8n-credentials.json"; }

    fs::path root_;
    platform::MemoryCredentialStore store_;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qv::testing
