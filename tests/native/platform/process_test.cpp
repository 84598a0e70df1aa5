// The process helpers against real child processes and process trees.

#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Gives the shared helper a default constructor with this suite's folder prefix.
struct TempDir : qv::test::TempDir {
    TempDir() : qv::test::TempDir("qv-proc-") {}
};

void write_script(const fs::path& p, const std::string& body) {
    // The stream is a temporary and closes at the end of this statement. A script still open for
    // writing could not be executed.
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
    // One last look, as the condition may have come true during the final sleep.
    return cond();
}

// Covers this user's processes below pid, not pid itself: a shell with one sleep gives a size of
// 1.
std::vector<ProcInfo> tree_of(std::uint32_t pid) {
    return descendants_of(static_cast<pid_t>(pid), ::geteuid(), list_processes());
}

// A unique, recognisable sleep duration so tests find their own processes by command line.
std::string unique_sleep_arg() {
    std::random_device rd;
    // The random part goes behind the decimal point, so the sleep stays about an hour long
    // whatever number is drawn.
    return "3600." + std::to_string(rd() % 1000000 + 1);
}

}  // namespace

TEST(RunHiddenCapture, CapturesOutputExitCodeAndReplacesInvalidUtf8) {
    // Octal 377 is the byte FF, which never occurs in valid UTF-8. It comes back as U+FFFD, the
    // three bytes EF BF BD.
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
    // The "sh" after the script is $0, so the quoted text is $1. wc prints its count only at end
    // of input, so the helper must write all 200000 bytes and then close the pipe.
    auto r = run_hidden_capture(
        "sh", {"-c", "printf '%s|' \"$1\" \"$QV_PROBE\"; wc -c", "sh", "a b 'c' \"d\""}, options);
    EXPECT_EQ(r.out, "a b 'c' \"d\"|it's \"quoted\"|200000\n");
}

TEST(RunHiddenCapture, MissingProgramIsNotStarted) {
    // A program that cannot be started is told apart by started and start_error, not by an exit
    // code.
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
    // Searches all processes by command line, because children whose shell has been killed get a
    // new parent and can no longer be found below the old pid.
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
    // Waits for all three descendants: the first sleep, the inner shell and that shell's sleep.
    // Killing earlier could miss one not yet started.
    ASSERT_TRUE(eventually([&] { return tree_of(h->pid).size() >= 3; }));
    // Noted before the kill, since the parent links are gone afterwards.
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
    // A handle is a pid with its start time. One changed digit makes it name a process that no
    // longer exists, so the call succeeds with nothing to do and the living process stays.
    stale.start += 1;
    EXPECT_TRUE(kill_process_tree(stale));
    EXPECT_TRUE(is_process_alive(*h));
    EXPECT_TRUE(kill_process_tree(*h));
    EXPECT_FALSE(is_process_alive(h->pid));
}

TEST(KillProcessTree, RefusesWhatItMustNeverKill) {
    EXPECT_TRUE(kill_process_tree(0));  // nothing to do
    // Pid 1 is the system's first process. It and the caller itself are refused with an error,
    // whereas pid 0 counts as success.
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
    // _exit skips the exit handlers and buffered output copied from the test program, which would
    // otherwise run or appear twice.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Not reaped yet: the child is a zombie.
    EXPECT_TRUE(eventually([&] { return !is_process_alive(static_cast<std::uint32_t>(child)); }));
    // Collects the child, so that no zombie outlives the test.
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(CommandLineMatch, PythonScriptByItsInterpreterAndFirstArgumentOnly) {
    // The returned matcher wants a Python interpreter by base name, version suffix allowed, and
    // the script's exact file name as the very next argument. So python3.11 passes and
    // python3-config does not; a script behind -m or behind another script does not count, nor
    // does a name that is merely longer at either end.
    const auto bridge = runs_python_script("quorvinelda_bridge_server.py");
    const std::string script = "/opt/tools/quorvinelda_bridge_server.py";
    const struct {
        std::vector<std::string> argv;
        bool runs;
    } cases[] = {
        {{"/home/u/hermes/venv/bin/python3", script, "--port", "8742"}, true},
        {{"python3", "quorvinelda_bridge_server.py"}, true},
        {{"/usr/bin/python3.11", "/elsewhere/quorvinelda_bridge_server.py"}, true},
        {{"python", script}, true},
        {{"tail", "-f", script}, false},
        {{"vim", script}, false},
        {{"grep", "quorvinelda_bridge_server.py"}, false},
        {{"less", script}, false},
        {{"python3", "-m", "quorvinelda_bridge_server.py"}, false},
        {{"python3", "/opt/edit.py", script}, false},
        {{"python3", script + ".bak"}, false},
        {{"python3", "/opt/tools/old_quorvinelda_bridge_server.py"}, false},
        {{"python3-config", script}, false},
        {{"python3"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.argv) shown += a + " ";
        EXPECT_EQ(bridge(c.argv), c.runs) << shown;
    }
}

TEST(CommandLineMatch, ProgramItselfOrTheInterpreterItsFirstLineNames) {
    TempDir t;
    const fs::path sh = t.path / "bin/n8n";
    const fs::path node = t.path / "node_tool";
    const fs::path with_arg = t.path / "strict";
    const fs::path binary = t.path / "binary";
    fs::create_directories(sh.parent_path());
    write_script(sh, "exit 0");
    // Through env the interpreter is node, so the running process shows node and not env as its
    // first argument.
    std::ofstream(node) << "#!/usr/bin/env node\n";
    // The option belongs to the expected command line: with -e the process matches, without it
    // not. The carriage return must not become part of the option.
    std::ofstream(with_arg) << "#!/bin/sh -e\r\n";
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    std::ofstream(binary) << "\x7f"
                             "ELF";
    fs::create_symlink(sh, t.path / "n8n-link");
    const std::string s = sh.string();
    // A process matches when it is the program itself, or when the interpreter from the file's
    // first line is followed by any option there and then the file. The link counts as the same
    // file. Another shell, an editor, or -c in front of the path does not match, and neither does
    // a binary behind sh or a file that is missing.
    const struct {
        fs::path program;
        std::vector<std::string> argv;
        bool runs;
    } cases[] = {
        {sh, {"/bin/sh", s, "start"}, true},
        {sh, {"sh", s}, true},
        {sh, {"/bin/sh", (t.path / "n8n-link").string(), "start"}, true},
        {sh, {s, "start"}, true},
        {sh, {"/bin/bash", s}, false},
        {sh, {"vim", s}, false},
        {sh, {"tail", "-f", s + ".log"}, false},
        {sh, {"tail", "-f", s}, false},
        {sh, {"/bin/sh", "-c", s}, false},
        {sh, {"/bin/sh", s + "x"}, false},
        {node, {"node", node.string(), "start"}, true},
        {node, {"/usr/bin/node", node.string()}, true},
        {node, {"python3", node.string()}, false},
        {node, {"env", "node", node.string()}, false},
        {with_arg, {"/bin/sh", "-e", with_arg.string()}, true},
        {with_arg, {"/bin/sh", with_arg.string()}, false},
        {binary, {binary.string(), "start"}, true},
        {binary, {"sh", binary.string()}, false},
        {t.path / "missing", {"sh", (t.path / "missing").string()}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.argv) shown += a + " ";
        EXPECT_EQ(runs_program(c.program)(c.argv), c.runs) << c.program << ": " << shown;
    }
}

TEST(EndProcesses, AsksFirstKillsWhatStaysWithWhatItStartedAndLeavesTheRest) {
    TempDir t;
    const fs::path polite = t.path / "polite";
    const fs::path stubborn = t.path / "stubborn";
    const fs::path said = t.path / "said";
    // Answers SIGTERM by noting it and leaving; its sleep stays behind unless killed.
    write_script(polite, "trap 'echo term >\"" + said.string() + "\"; exit 0' TERM\nsleep " +
                             unique_sleep_arg() + " &\nwait");
    // Ignores SIGTERM (and so does the sleep it starts).
    write_script(stubborn, "trap '' TERM\nsleep " + unique_sleep_arg() + " &\nwait");
    auto a = spawn_detached("/bin/sh", {polite.string()});
    auto b = spawn_detached("/bin/sh", {stubborn.string()});
    // Bystanders: a reader of each file and a process that only names one.
    auto tail = spawn_detached("tail", {"-f", polite.string()});
    auto named = spawn_detached("sh", {"-c", "sleep " + unique_sleep_arg(), stubborn.string()});
    ASSERT_TRUE(a && b && tail && named);
    // Both scripts set their trap before starting the sleep, so one visible child proves that the
    // trap is in place. A SIGTERM before that would simply end the shell and test nothing.
    ASSERT_TRUE(
        eventually([&] { return tree_of(a->pid).size() == 1 && tree_of(b->pid).size() == 1; }));
    // Noted now, because a sleep whose shell has gone is no longer listed below it.
    const auto a_children = tree_of(a->pid);
    const auto b_children = tree_of(b->pid);

    const auto ours = [&](const std::vector<std::string>& argv) {
        return runs_program(polite)(argv) || runs_program(stubborn)(argv);
    };
    // The 300 ms are the time given to leave after SIGTERM; the stubborn script outlasts them and
    // has to be killed.
    auto report = end_processes(ours, 300ms);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(report.ok()) << report.failures.front();
    std::vector<std::uint32_t> killed = report.killed;
    // The order of the report is not fixed, so both lists are sorted. Only the matched processes
    // are listed; the sleeps ended with them are checked one by one below.
    std::sort(killed.begin(), killed.end());
    std::vector<std::uint32_t> expected{a->pid, b->pid};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(killed, expected);
    for (const auto& child : a_children) EXPECT_FALSE(is_process_alive(child.pid));
    for (const auto& child : b_children) EXPECT_FALSE(is_process_alive(child.pid));
    std::string note;
    std::ifstream(said) >> note;
    // SIGKILL cannot be trapped, so the note proves that SIGTERM came first.
    EXPECT_EQ(note, "term");
    EXPECT_TRUE(is_process_alive(*tail));
    EXPECT_TRUE(is_process_alive(*named));
    (void)kill_process_tree(*tail);
    (void)kill_process_tree(*named);

    // A match that takes in this very process leaves it running.
    auto everything =
        end_processes([self = read_argv(::getpid())](
                          const std::vector<std::string>& argv) { return self && argv == *self; },
                      0ms);
    // The matcher compares with this process's own arguments, so it does match; only the rule
    // against ending oneself keeps the test running.
    EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(::getpid())));
    EXPECT_TRUE(everything.killed.empty());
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
    // Copied, because setenv may invalidate the pointer that getenv returned.
    std::string saved = old_path ? old_path : "";
    auto old_cwd = fs::current_path();
    // From here the tool in the temporary folder is what an empty entry, "." or a lookup in the
    // current folder would find.
    fs::current_path(t.path);
    // Empty entries, at the start and between the double colons, traditionally mean the current
    // folder and must be passed over, as must "relative" and ".". Folder three holds only a folder
    // of that name and four a file without execute permission, which leaves one and two, in that
    // order.
    std::string path = ":relative:" + (t.path / "three").string() + ":" +
                       (t.path / "one").string() + ":" + (t.path / "four").string() +
                       "::" + (t.path / "two").string() + ":.";
    ::setenv("PATH", path.c_str(), 1);

    auto hits = find_on_path("tool");
    auto resolved = resolve_program("tool");

    ::setenv("PATH", saved.c_str(), 1);
    // PATH and folder are put back before the first ASSERT, which would leave the test early and
    // spoil both for the tests after it.
    fs::current_path(old_cwd);

    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], t.path / "one/tool");
    EXPECT_EQ(hits[1], t.path / "two/tool");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, t.path / "one/tool");
    EXPECT_TRUE(find_on_path("").empty());
    // A name with a slash is a path, not a name to look up.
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
    // Read only after the child is gone, when everything it wrote is in the file. Both output
    // streams share the log, so the error line comes last, in the order written.
    std::ifstream log(t.path / "out.log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The shell may print the resolved folder, so the expected path is resolved as well in case
    // the temporary folder is reached through a link.
    EXPECT_EQ(all, "hello\n" + fs::canonical(t.path).string() + "\nerr\n");
}

TEST(SpawnDetached, MissingProgramIsAnError) {
    // The failure to execute must come back to the caller as an error, not as a handle to a child
    // that has already ended.
    EXPECT_FALSE(spawn_detached("qv-no-such-program-xyz", {}));
}
