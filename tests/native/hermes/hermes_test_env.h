#pragma once
// A private home for the runtime tests: every folder variable points into a fresh temporary
// folder, PATH holds a stand-in folder and the system folders, and stand-in runtime homes are
// built with tests/tools/standin_runtime.py.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace qv::hermes::testing {

namespace fs = std::filesystem;

class HermesEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("qv-hermes-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "home");
        for (auto [name, sub] : {std::pair{"HOME", "home"},
                                 {"APPDATA", "roaming"},
                                 {"LOCALAPPDATA", "local"},
                                 {"USERPROFILE", "profile"},
                                 {"XDG_CONFIG_HOME", "xdg-config"},
                                 {"XDG_DATA_HOME", "xdg-data"}}) {
            ::setenv(name, (root_ / sub).c_str(), 1);
        }
        ::unsetenv("HERMES_HOME");
        ::unsetenv("QV_STANDIN_PIP");
        ::setenv("PATH", ((root_ / "bin").native() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const fs::path& root() const { return root_; }

    // Builds a stand-in runtime home; options as standin_runtime.py build takes them.
    fs::path build_home(const std::string& name, std::vector<std::string> options = {}) {
        fs::path home = root_ / name;
        std::vector<std::string> args{QV_SOURCE_DIR "/tests/tools/standin_runtime.py", "build",
                                      home.native()};
        args.insert(args.end(), options.begin(), options.end());
        auto run = platform::run_hidden_capture("/usr/bin/python3", args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return home;
    }

    // An executable sh script in the stand-in folder on PATH (or elsewhere).
    fs::path write_script(const fs::path& path, const std::string& body) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        return path;
    }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    fs::path root_;
};

}  // namespace qv::hermes::testing
