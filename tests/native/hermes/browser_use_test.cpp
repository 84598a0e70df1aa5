/*
 * Exercises finding, installing and launching the browser-use program in a temporary home, with
 * small shell scripts standing in for uv and the programs it installs. The first tests take single
 * steps: writing on change, the shim text, the search order and logged runs with a time limit. The
 * later ones call ensure_browser_use, which takes the home from the settings file, so that file is
 * written first. It then either sets up the shim and skill copies at once or leaves an install to
 * a background task, whose result appears in the status file after the task has ended.
 */
#include <fstream>
#include <thread>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "hermes_test_env.h"
#include "runtime/hermes/background_tasks.h"
#include "runtime/hermes/browser_use_files.h"
#include "runtime/hermes/browser_use_install.h"
#include "runtime/hermes/browser_use_setup.h"

namespace qv::hermes::testing {
namespace {

using BrowserUseFiles = HermesEnv;

TEST_F(BrowserUseFiles, WriteTextIfChangedWritesOnlyOnADifference) {
    const fs::path f = root() / "d/e/file.txt";
    EXPECT_EQ(write_text_if_changed(f, "").value(), false);  // missing and empty: nothing made
    EXPECT_FALSE(fs::exists(f));
    EXPECT_EQ(write_text_if_changed(f, "a\nb\n").value(), true);
    // Comparing the time stamps shows that the next call left the file alone, not merely that it
    // returned false.
    const auto stamp = fs::last_write_time(f);
    EXPECT_EQ(write_text_if_changed(f, "a\nb\n").value(), false);
    EXPECT_EQ(fs::last_write_time(f), stamp);
    EXPECT_EQ(write_text_if_changed(f, "a\r\nb\r\n").value(), true);  // other line ends
    std::ofstream(f, std::ios::binary) << "\xff\xfe";
    EXPECT_EQ(write_text_if_changed(f, "").value(), false);  // not UTF-8 reads as empty
    EXPECT_EQ(write_text_if_changed(f, "x").value(), true);
    EXPECT_EQ(read(f), "x");
}

// The quote in the first path checks the escaping inside an export line. exec replaces the shell,
// so the caller gets the interpreter's own exit status, and "$@" passes the arguments on without
// splitting them at blanks.
TEST_F(BrowserUseFiles, ShimQuotesEveryValueAndRefusesControlCharacters) {
    auto text = browser_use_shim_text("/o'k/browser-use", "/p", "/py", "/w.py");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "#!/bin/sh\n"
              "export QUORVINELDA_BROWSER_USE_BIN='/o'\\''k/browser-use'\n"
              "export QUORVINELDA_BROWSER_CDP_PORT='18765'\n"
              "export QUORVINELDA_BROWSER_PROFILE='/p'\n"
              "exec '/py' '/w.py' \"$@\"\n");
    EXPECT_FALSE(browser_use_shim_text("/a\nb", "/p", "/py", "/w.py").ok());
}

// The candidates are added from the lowest rank to the highest while the earlier ones stay in
// place, so each result shows that the new one wins: first PATH, then the uv tools folder, then
// the profile's .local/bin.
TEST_F(BrowserUseFiles, FindSkipsTheOwnShimAndPrefersUvToolsOverPath) {
    fs::path home = build_home("h");
    // This is where the home's own shim lives. Taking it for the real program would make the shim
    // call itself.
    write_script(home / "bin/browser-use", "exit 0");
    ::setenv("PATH", ((home / "bin").native() + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_FALSE(find_browser_use_exe(home).has_value());

    fs::path on_path = write_script(root() / "bin/browser-use", "exit 0");
    ::setenv("PATH", ((home / "bin").native() + ":" + (root() / "bin").native()).c_str(), 1);
    EXPECT_EQ(find_browser_use_exe(home), on_path);

    fs::path in_tools = write_script(root() / "local/uv/tools/other/bin/browser-use", "exit 0");
    EXPECT_EQ(find_browser_use_exe(home), in_tools);
    fs::path in_profile = write_script(root() / "profile/.local/bin/browser-use", "exit 0");
    EXPECT_EQ(find_browser_use_exe(home), in_profile);
}

// The interpreter is looked up before anything is written, so a failure leaves not even the bin
// folder behind.
TEST_F(BrowserUseFiles, LauncherNeedsTheRuntimesInterpreter) {
    fs::path home = build_home("novenv", {"--no-venv"});
    auto shim = write_browser_use_launcher(home, "/x/browser-use");
    ASSERT_FALSE(shim.ok());
    EXPECT_EQ(shim.error(), "找不到 hermes-agent venv python");
    EXPECT_FALSE(fs::exists(home / "bin"));
}

using BrowserUseInstall = HermesEnv;

TEST_F(BrowserUseInstall, ARunPastItsLimitIsStoppedWithEverythingItStarted) {
    const fs::path pidfile = root() / "grandchild.pid";
    // $! is the pid of the sleep started in the background, and wait keeps the shell running past
    // the limit of one second. The sleep is thus a grandchild of the test.
    fs::path prog = write_script(root() / "slow-install",
                                 "sleep 30 & echo $! >'" + pidfile.native() + "'; wait");
    auto r = run_logged_install(prog, {}, root() / "log/install.log", std::chrono::seconds(1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "browser-use install timed out");
    const auto grandchild = static_cast<std::uint32_t>(std::stoul(read(pidfile)));
    // Ending only the shell would leave this process running for the rest of its 30 seconds.
    EXPECT_FALSE(platform::is_process_alive(grandchild));
}

TEST_F(BrowserUseInstall, OutputGoesToTheLogAndProfileBinLeadsPath) {
    fs::path prog = write_script(root() / "talk", "echo out; echo err >&2; echo \"$PATH\"; exit 3");
    const fs::path log = root() / "log/install.log";
    std::ofstream(root() / "pre", std::ios::app);
    // A nonzero exit status is a normal value here; the error side is for runs such as the one
    // that timed out above.
    EXPECT_EQ(run_logged_install(prog, {}, log).value(), 3);
    EXPECT_EQ(run_logged_install(prog, {}, log).value(), 3);
    const std::string text = read(log);
    // Both output streams go to one log in the order written. The line after them is the PATH the
    // program saw, which must begin with the profile's .local/bin.
    EXPECT_NE(text.find("out\nerr\n" + (root() / "profile/.local/bin").native() + ":"),
              std::string::npos);
    EXPECT_NE(text.rfind("out\n"), text.find("out\n"));  // appended, never truncated
}

// With neither tool to try, the install fails before the log is opened.
TEST_F(BrowserUseInstall, WithoutUvOrInterpreterNothingRunsAndNoLogIsMade) {
    fs::path home = build_home("novenv", {"--no-venv"});
    auto r = install_browser_use_cli(home);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "browser-use CLI install failed");
    EXPECT_FALSE(fs::exists(browser_use_log_path()));
}

TEST_F(BrowserUseInstall, UvAttemptsTakeTheInterpreterThenFallBackToPip) {
    // The arguments begin with tool, install, --python, so index 3 is the interpreter. Without
    // one, that attempt is left out and two of the three remain.
    EXPECT_EQ(uv_install_attempts(fs::path("/py")).front()[3], "/py");
    EXPECT_EQ(uv_install_attempts(std::nullopt).size(), 2u);
    fs::path home = build_home("h");
    const fs::path calls = root() / "uv-calls";
    // Records its arguments and reports success without installing anything, so the caller has to
    // look for the program and not trust the exit status.
    write_script(root() / "bin/uv", "echo \"$*\" >>'" + calls.native() + "'; exit 0");
    ::setenv("QV_STANDIN_PIP", "browser-use", 1);
    auto r = install_browser_use_cli(home);  // uv "succeeds" but leaves nothing: pip follows
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, home / "hermes-agent/venv/bin/browser-use");
    // The recorded lines fix the order of the attempts: the runtime's own interpreter, then Python
    // 3.12, then no choice of interpreter.
    EXPECT_EQ(read(calls), "tool install --python " +
                               (home / "hermes-agent/venv/bin/python3").native() +
                               " --upgrade --force browser-use\n"
                               "tool install --python 3.12 --upgrade --force browser-use\n"
                               "tool install --upgrade --force browser-use\n");
}

using EnsureBrowserUse = HermesEnv;

TEST_F(EnsureBrowserUse, ConcurrentPassesStartExactlyOneInstall) {
    fs::path home = build_home("h");
    std::ofstream(settings_path()) << json{{"paths", {{"hermes_root", home.native()}}}}.dump();
    const fs::path calls = root() / "uv-calls";
    // The short sleep keeps the first install busy while the second pass arrives, and the failing
    // exit sends the worker through all its attempts.
    write_script(root() / "bin/uv", "echo \"$*\" >>'" + calls.native() + "'; sleep 0.3; exit 1");
    json a, b;
    // Each thread writes only its own variable, and both are read after the joins, so no lock is
    // needed.
    std::thread t1([&] { a = ensure_browser_use(); });
    std::thread t2([&] { b = ensure_browser_use(); });
    t1.join();
    t2.join();
    // Both callers are told that an install is running, including the one that did not start it.
    for (const json* r : {&a, &b}) {
        EXPECT_EQ((*r)["installing"], true);
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["cdp_port"], 18765);
    }
    // The call log and the final status are complete only when the background task has ended. A
    // second worker would have left six lines in the call log, not three.
    ASSERT_TRUE(wait_for_background_tasks(std::chrono::seconds(60)));
    EXPECT_FALSE(browser_use_installing().load());
    std::ifstream in(calls);
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_EQ(lines, 3);  // the three uv attempts of one worker
    EXPECT_EQ(read_json_value(browser_use_status_path()),
              (json{{"error", "browser-use CLI install failed"},
                    {"ok", false},
                    {"ready", false},
                    {"running", false}}));
}

// The interpreter exists but the runtime's import fails, which is treated as not installed.
// Neither the bin folder nor the status file may appear in that case.
TEST_F(EnsureBrowserUse, NotReadyWritesNothing) {
    fs::path home = build_home("broken", {"--import", "fail"});
    std::ofstream(settings_path()) << json{{"paths", {{"hermes_root", home.native()}}}}.dump();
    EXPECT_EQ(ensure_browser_use(),
              (json{{"error", "Hermes 尚未安裝"}, {"ok", false}, {"ready", false}}));
    EXPECT_FALSE(fs::exists(home / "bin"));
    EXPECT_FALSE(fs::exists(browser_use_status_path()));
}

TEST_F(EnsureBrowserUse, SkillCopiesAreRewrittenOnlyWhenTheyDiffer) {
    fs::path home = build_home("h");
    std::ofstream(settings_path()) << json{{"paths", {{"hermes_root", home.native()}}}}.dump();
    // With the program already in place, the call is ready at once and needs no install.
    write_script(root() / "profile/.local/bin/browser-use", "exit 0");
    json first = ensure_browser_use();
    EXPECT_EQ(first["ready"], true);
    EXPECT_EQ(first["skill_written"], true);
    EXPECT_EQ(ensure_browser_use()["skill_written"], false);
    // One missing copy is enough for skill_written to be true again, so each copy has to be
    // checked by itself.
    fs::remove(home / "skills/browser-use/SKILL.md");  // only the home copy missing
    json again = ensure_browser_use();
    EXPECT_EQ(again["skill_written"], true);
    EXPECT_EQ(again["helper"], (home / "bin/quorvinelda_browser_use.py").native());
    // The status file repeats the shim's path, which lies in the home's bin folder next to the
    // helper script.
    EXPECT_EQ(read_json_value(browser_use_status_path())["shim"],
              (home / "bin/browser-use").native());
}

}  // namespace
}  // namespace qv::hermes::testing
