/*
 * Checks which running processes count as gateways of one home folder and are ended with it. One
 * test covers the path comparison alone. The other starts real Python processes that differ in
 * arguments, HERMES_HOME and working folder, calls stop_home_gateways once, and then looks at
 * which of them still run. The processes expected to survive are killed by the test itself.
 */
#include "runtime/gateways/home_gateways.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qv::gateways {
namespace {

namespace fs = std::filesystem;

// A shared text prefix is not enough: /a/home2/x begins with /a/home but lies in another folder.
// Dot-dot parts count as resolved, so /a/home/../other is /a/other and falls outside.
TEST(HomeGateways, PathWithinComparesWholeNames) {
    EXPECT_TRUE(path_within("/a/home", "/a/home"));
    EXPECT_TRUE(path_within("/a/home/profiles/x/", "/a/home/"));
    EXPECT_TRUE(path_within("/a/home/x/../y", "/a/home"));
    EXPECT_FALSE(path_within("/a/home2/x", "/a/home"));
    EXPECT_FALSE(path_within("/a/home/../other", "/a/home"));
    EXPECT_FALSE(path_within("/a", "/a/home"));
}

TEST(HomeGateways, OnlyProcessesMarkedForThisHome) {
    qv::test::TempDir dir;
    const fs::path home = dir.path / "home";
    fs::create_directories(home / "gateway-service");
    auto start = [](std::vector<std::string> words, std::map<std::string, std::string> env,
                    std::optional<fs::path> cwd = std::nullopt) {
        // The extra words end up in sys.argv, which this program ignores; they only shape the
        // command line that the stop looks at.
        std::vector<std::string> args{"-c", "import time; time.sleep(120)"};
        args.insert(args.end(), words.begin(), words.end());
        platform::SpawnOptions options;
        options.env = std::move(env);
        options.cwd = cwd;
        auto h = platform::spawn_detached("/usr/bin/python3", args, options);
        EXPECT_TRUE(h.ok());
        return *h;
    };
    const std::vector<std::string> gateway{"hermes_cli.main", "gateway", "run"};
    const auto by_env = start(gateway, {{"HERMES_HOME", (home / "profiles/alpha").native()}});
    // With HERMES_HOME empty, the working folder is the only link to this home.
    const auto by_folder = start(gateway, {{"HERMES_HOME", ""}}, home);
    const auto launcher = start({(home / "gateway-service/Hermes_Gateway_master.sh").native()}, {});
    const auto other_home = start(gateway, {{"HERMES_HOME", (dir.path / "home2").native()}});
    const auto other_launcher = start({(dir.path / "home2/Hermes_Gateway_master.sh").native()}, {});
    // HERMES_HOME alone must not be enough: this command line has no gateway words and names no
    // launcher.
    const auto unmarked = start({}, {{"HERMES_HOME", home.native()}});

    auto report = stop_home_gateways(home);
    EXPECT_TRUE(report.ok());
    for (const auto& h : {by_env, by_folder, launcher}) {
        EXPECT_FALSE(platform::is_process_alive(h)) << h.pid;
    }
    for (const auto& h : {other_home, other_launcher, unmarked}) {
        EXPECT_TRUE(platform::is_process_alive(h)) << h.pid;
        (void)platform::kill_process_tree(h);
    }
}

}  // namespace
}  // namespace qv::gateways
