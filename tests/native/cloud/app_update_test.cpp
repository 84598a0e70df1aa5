#include "cloud/app_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace qv::cloud {
namespace {

TEST(AppUpdate, InstallFolderOfAPackagedProgramOnly) {
    test::TempDir tmp;
    fs::create_directories(tmp.path / "build" / "tests");
    std::ofstream(tmp.path / "build" / "CMakeCache.txt") << "";
    fs::create_directories(tmp.path / "opt" / "q");
    struct Case {
        fs::path program;
        std::optional<fs::path> install;
    } cases[] = {
        {tmp.path / "opt" / "q" / "quorvinelda", tmp.path / "opt" / "q"},
        {tmp.path / "build" / "quorvinelda", std::nullopt},
        {tmp.path / "build" / "tests" / "qv_invoke", std::nullopt},
        {"/home/u/proj/Target/Release/quorvinelda", std::nullopt},
        {"/home/u/proj/target\\debug/quorvinelda", std::nullopt},
        {"/home/u/target/releases/quorvinelda", fs::path("/home/u/target/releases")},
        {"quorvinelda", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_install_dir(c.program), c.install) << c.program;
}

class UpdateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", tmp_.path.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    std::string log() {
        std::ifstream in(tmp_.path / "quorvinelda-update.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    test::TempDir tmp_;
    std::optional<std::string> saved_;
};

TEST_F(UpdateFiles, LogLinesAreAppended) {
    append_update_log("first");
    append_update_log("second with  blanks");
    EXPECT_TRUE(std::regex_match(log(), std::regex("unix=[0-9]+ first\nunix=[0-9]+ second with  blanks\n")))
        << log();
}

TEST_F(UpdateFiles, AScriptThatNeverSaysItRunsIsStoppedAndReported) {
    fs::create_directories(tmp_.path / "updates");
    fs::path script = tmp_.path / "silent.sh";
    fs::path pid_file = tmp_.path / "pid";
    std::ofstream(script) << "echo $$ > '" << pid_file.string() << "'; exec sleep 60\n";
    UpdaterStart start{script, tmp_.path / "p.zip", tmp_.path / "install", "/bin/true", 1,
                       "payload", tmp_.path / "updates", tmp_.path / "staged"};
    auto r = spawn_updater(start);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to start updater (sh)");
    EXPECT_TRUE(fs::is_regular_file(tmp_.path / "updates" / "apply_app_update.sh"));
    EXPECT_NE(log().find(" sh spawn failed: "), std::string::npos) << log();
    std::ifstream in(pid_file);
    std::uint32_t pid = 0;
    in >> pid;
    ASSERT_NE(pid, 0u);
    EXPECT_FALSE(platform::is_process_alive(pid));
}

}  // namespace
}  // namespace qv::cloud
