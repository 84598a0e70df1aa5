// The marks of the program's children against real processes: which marked processes a later
// run takes back (a run that ended, this data folder, the top of each tree) and which it leaves.

#include "platform/child_marks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/proc_table.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv::platform;

namespace {

template <class F>
bool eventually(F cond) {
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

// The marks a run that has ended would have given: the run is a process started and ended here.
std::map<std::string, std::string> marks_of_ended_run(const std::string& name,
                                                      const fs::path& folder) {
    auto run = spawn_detached("true", {});
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(eventually([&] { return !is_process_alive(*run); }));
    return {{kChildNameVariable, name},
            {kChildOfVariable,
             std::to_string(run->pid) + ":" + std::to_string(run->start) + " " + folder.string()}};
}

ProcessHandle start(const std::map<std::string, std::string>& env, const std::string& script) {
    SpawnOptions options;
    options.env = env;
    auto h = spawn_detached("/bin/sh", {"-c", script}, options);
    EXPECT_TRUE(h.ok()) << h.error();
    return h.ok() ? *h : ProcessHandle{};
}

}  // namespace

TEST(ChildMarks, ALaterRunFindsWhatAnEndedRunLeftForItsFolderTopOfEachTreeOnly) {
    qv::test::TempDir t("qv-marks-");
    const fs::path folder = t.path / "data";
    const fs::path other = t.path / "other";
    // Left by an ended run: a gateway launcher with the child it started (same marks).
    const ProcessHandle launcher = start(marks_of_ended_run("alpha", folder), "sleep 600 & wait");
    const ProcessHandle bridge =
        start(marks_of_ended_run("bridge", folder.string() + "/"), "sleep 600");
    // Not to be taken: another data folder's, a running copy's (this process), nobody's.
    const ProcessHandle foreign = start(marks_of_ended_run("alpha", other), "sleep 600");
    const ProcessHandle running = start(child_marks("beta", folder), "sleep 600");
    const ProcessHandle unmarked = start({}, "sleep 600");
    ASSERT_TRUE(eventually([&] {
        return descendants_of(static_cast<pid_t>(launcher.pid), ::geteuid(), list_processes())
                   .size() == 1;
    }));

    auto left = left_children(folder);
    std::sort(left.begin(), left.end(),
              [](const LeftChild& a, const LeftChild& b) { return a.name < b.name; });
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].name, "alpha");
    EXPECT_EQ(left[0].handle, launcher);
    EXPECT_EQ(left[1].name, "bridge");
    EXPECT_EQ(left[1].handle, bridge);
    EXPECT_TRUE(left_children(t.path / "nobody").empty());

    for (const auto& h : {launcher, bridge, foreign, running, unmarked}) {
        (void)kill_process_tree(h);
    }
}

TEST(ChildMarks, ACopyStartedWithMarksDoesNotHandThemOn) {
    ::setenv(kChildNameVariable, "alpha", 1);
    ::setenv(kChildOfVariable, "1:1 /somewhere", 1);
    forget_inherited_child_marks();
    auto child = spawn_detached("/bin/sh", {"-c", "sleep 600"});
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(read_environ_value(static_cast<pid_t>(child->pid), kChildNameVariable));
    EXPECT_FALSE(read_environ_value(static_cast<pid_t>(child->pid), kChildOfVariable));
    (void)kill_process_tree(*child);
}
