// The process helpers against real child processes and process trees.

#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/proc_table.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv::platform;

namespace {

struct TempDir : qv::test::TempDir {
    TempDir() : qv::test::TempDir("qv-proc-") {}
};

void write_script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
}

// Waits up to 5 s for cond.
template <class F>
bool eventually(F cond) {
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

std::vector<ProcInfo> tree_of(std::uint32_t pid) {
    return descendants_of(static_cast<pid_t>(pid), ::geteuid(), list_processes());
}

// A unique, recognisable sleep duration so tests find their own processes by command line.
std::string unique_sleep_arg() {
    std::random_device rd;
    return "3600." + std::to_string(rd() % 1000000 + 1);
}

}  // namespace

TEST(RunHiddenCapture, CapturesOutputExitCodeAndReplacesInvalidUtf8) {
    auto r = run_hidden_capture("sh", {"-c", "printf 'ok \\377 done'; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "ok \xEF\xBF\xBD done");
}

TEST(RunHiddenCapture, PassesArgumentsIntactAndFeedsInput) {
    RunOptions options;
    options.input = std::string(200000, 'x');  // larger than a pipe buffer: no deadlock
    options.env["QV_PROBE"] = "it's \"quoted\"";
    auto r = run_hidden_capture(
        "sh", {"-c", "printf '%s|' \"$1\" \"$QV_PROBE\"; wc -c", "sh", "a b 'c' \"d\""}, options);
    EXPECT_EQ(r.out, "a b 'c' \"d\"|it's \"quoted\"|200000\n");
}

TEST(RunHiddenCapture, MissingProgramIsNotStarted) {
    auto r = run_hidden_capture("qv-no-such-program-xyz", {"x"});
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.start_error.empty());
}

TEST(RunHiddenCapture, DeadlineKillsTheWholeTree) {
    const std::string arg = unique_sleep_arg();
    RunOptions options;
    options.deadline = 300ms;
    auto started = std::chrono::steady_clock::now();
    // The shell's background child keeps the output pipe open: only a tree kill ends the wait.
    auto r = run_hidden_capture("sh", {"-c", "sleep " + arg + " & sleep " + arg}, options);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(eventually([&] {
        for (const auto& p : list_processes()) {
            auto cmd = read_cmdline(p.pid);
            if (!p.ended() && cmd && cmd->find(arg) != std::string::npos) return false;
        }
        return true;
    }));
}

TEST(KillProcessTree, KillsEveryDescendantAndReportsSuccess) {
    const std::string arg = unique_sleep_arg();
    auto h =
        spawn_detached("sh", {"-c", "sleep " + arg + " & sh -c 'sleep " + arg + " & wait' & wait"});
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE(eventually([&] { return tree_of(h->pid).size() >= 3; }));
    auto tree = tree_of(h->pid);
    ASSERT_TRUE(is_process_alive(*h));

    auto killed = kill_process_tree(*h);
    EXPECT_TRUE(killed) << killed.error();
    EXPECT_FALSE(is_process_alive(h->pid));
    for (const auto& p : tree)
        EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(p.pid))) << p.pid;
}

TEST(KillProcessTree, LeavesAProcessWhoseStartTimeDiffers) {
    auto h = spawn_detached("sleep", {unique_sleep_arg()});
    ASSERT_TRUE(h);
    // As if the tracked process had ended and its pid had been reused by this one.
    auto stale = *h;
    stale.start += 1;
    EXPECT_TRUE(kill_process_tree(stale));
    EXPECT_TRUE(is_process_alive(*h));
    EXPECT_TRUE(kill_process_tree(*h));
    EXPECT_FALSE(is_process_alive(h->pid));
}

TEST(KillProcessTree, RefusesWhatItMustNeverKill) {
    EXPECT_TRUE(kill_process_tree(0));  // nothing to do
    EXPECT_FALSE(kill_process_tree(1));
    EXPECT_FALSE(kill_process_tree(static_cast<std::uint32_t>(::getpid())));
    EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(::getpid())));
}

TEST(KillProcessTree, AnEndedProcessIsAlreadyDone) {
    auto h = spawn_detached("true", {});
    ASSERT_TRUE(h);
    ASSERT_TRUE(eventually([&] { return !is_process_alive(*h); }));
    EXPECT_TRUE(kill_process_tree(*h));
}

TEST(IsProcessAlive, ZombiesAndPidZeroCountAsEnded) {
    EXPECT_FALSE(is_process_alive(0u));
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Not reaped yet: the child is a zombie.
    EXPECT_TRUE(eventually([&] { return !is_process_alive(static_cast<std::uint32_t>(child)); }));
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(KillByCommandLine, KillsMatchesLiterallyAndNeverThisProcess) {
    const std::string arg = unique_sleep_arg();
    auto a = spawn_detached("sleep", {arg});
    auto other = spawn_detached("sleep", {unique_sleep_arg()});
    ASSERT_TRUE(a && other);

    EXPECT_TRUE(kill_by_command_line("   ").killed.empty());
    // Wildcard characters are plain characters: "*" matches nothing here.
    EXPECT_TRUE(kill_by_command_line("sleep 3600.*").killed.empty());
    EXPECT_TRUE(is_process_alive(*a));

    auto report = kill_by_command_line("  sleep " + arg + "  ");  // trimmed first
    EXPECT_TRUE(report.ok());
    ASSERT_EQ(report.killed.size(), 1u);
    EXPECT_EQ(report.killed[0], a->pid);
    EXPECT_FALSE(is_process_alive(a->pid));
    EXPECT_TRUE(is_process_alive(*other));
    (void)kill_process_tree(*other);

    // A pattern that matches this very process leaves it running.
    auto self = read_cmdline(::getpid());
    ASSERT_TRUE(self);
    auto mine = kill_by_command_line(*self);
    EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(::getpid())));
    for (auto pid : mine.killed) EXPECT_NE(pid, static_cast<std::uint32_t>(::getpid()));
}

TEST(FindOnPath, SearchesPathOnlyInOrderAndSkipsWhatIsNotAProgram) {
    TempDir t;
    fs::create_directories(t.path / "one");
    fs::create_directories(t.path / "two");
    fs::create_directories(t.path / "three/tool");  // a folder of that name
    fs::create_directories(t.path / "four");
    write_script(t.path / "one/tool", "exit 0");
    write_script(t.path / "two/tool", "exit 0");
    std::ofstream(t.path / "four/tool") << "not executable";
    write_script(t.path / "tool", "exit 0");  // in the current folder below

    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    auto old_cwd = fs::current_path();
    fs::current_path(t.path);
    std::string path = ":relative:" + (t.path / "three").string() + ":" +
                       (t.path / "one").string() + ":" + (t.path / "four").string() +
                       "::" + (t.path / "two").string() + ":.";
    ::setenv("PATH", path.c_str(), 1);

    auto hits = find_on_path("tool");
    auto resolved = resolve_program("tool");

    ::setenv("PATH", saved.c_str(), 1);
    fs::current_path(old_cwd);

    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], t.path / "one/tool");
    EXPECT_EQ(hits[1], t.path / "two/tool");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, t.path / "one/tool");
    EXPECT_TRUE(find_on_path("").empty());
    EXPECT_TRUE(find_on_path("one/tool").empty());
}

TEST(SpawnDetached, EndedChildrenAreReapedAndOutputGoesToTheLog) {
    TempDir t;
    SpawnOptions options;
    options.output_file = t.path / "out.log";
    options.env["QV_WORD"] = "hello";
    options.cwd = t.path;
    auto h = spawn_detached("sh", {"-c", "echo $QV_WORD; pwd; echo err >&2"}, options);
    ASSERT_TRUE(h);
    // Once reaped, the pid no longer appears in the process table at all.
    EXPECT_TRUE(eventually([&] { return !read_proc_info(static_cast<pid_t>(h->pid)); }));
    std::ifstream log(t.path / "out.log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "hello\n" + fs::canonical(t.path).string() + "\nerr\n");
}

TEST(SpawnDetached, MissingProgramIsAnError) {
    EXPECT_FALSE(spawn_detached("qv-no-such-program-xyz", {}));
}
