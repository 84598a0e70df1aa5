/*
 * Exercises the bookkeeping that commands share: names being started or dismissed, tracked child
 * processes and their start times. Each collection sits behind its own lock, reached through
 * `with`, and a lock marked broken makes the helpers skip that collection instead of failing. The
 * process tests launch real programs, track their handles and then check by pid whether the
 * release functions ended them. Releasing leaves the state usable, whereas ending also applies to
 * children tracked afterwards.
 */
#include "commands/shared_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/process.h"

using namespace qv;
using namespace std::chrono_literals;

TEST(RuntimeState, GatewayStartGuard) {
    RuntimeState s;
    EXPECT_TRUE(s.begin_gateway_start("master"));
    EXPECT_FALSE(s.begin_gateway_start("master"));
    EXPECT_TRUE(s.begin_gateway_start("Master"));  // names are compared exactly
    s.end_gateway_start("master");
    EXPECT_TRUE(s.begin_gateway_start("master"));
}

TEST(RuntimeState, DismissingNormalisesAsciiOnly) {
    RuntimeState s;
    s.dismissing.with([](auto& set) {
        set.insert("alice");
        set.insert("\xC3\x89mile");  // "Émile": non-ASCII letters are never folded
    });
    // Blanks at the ends are trimmed and ASCII letters lowered, so this becomes "alice". In the
    // next check only "MILE" is folded and the two bytes before it already match; the third
    // differs in its second byte, A9 against 89.
    EXPECT_TRUE(s.is_dismissing("  ALICE \t"));
    EXPECT_TRUE(s.is_dismissing("\xC3\x89MILE"));
    EXPECT_FALSE(s.is_dismissing("\xC3\xA9mile"));
    EXPECT_FALSE(s.is_dismissing("bob"));
}

TEST(RuntimeState, BrokenLocksAreSkippedAsDocumented) {
    RuntimeState s;
    s.starting.mark_broken();
    s.dismissing.with([](auto& set) { set.insert("alice"); });
    s.dismissing.mark_broken();
    EXPECT_TRUE(s.begin_gateway_start("master"));  // answers true without recording
    EXPECT_TRUE(s.begin_gateway_start("master"));
    EXPECT_FALSE(s.is_dismissing("alice"));

    auto h = platform::spawn_detached("sleep", {"3600.77"});
    ASSERT_TRUE(h);
    s.track_child("master", *h);
    // Marked only after the child is in the map, so the release has something to kill and must
    // pass it by.
    s.children.mark_broken();
    EXPECT_TRUE(release_tracked_children(s).empty());  // skipped: nothing killed
    EXPECT_TRUE(platform::is_process_alive(*h));
    (void)platform::kill_process_tree(*h);
}

TEST(RuntimeState, AThrowingHolderMarksTheLockBroken) {
    RuntimeState s;
    // The exception still reaches the caller. Later lookups then answer with no value and do not
    // throw.
    EXPECT_THROW(s.children.with([](auto&) { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_TRUE(s.children.broken());
    EXPECT_FALSE(s.tracked_child("master").has_value());
}

TEST(ReleaseTrackedChildren, KillsEveryTreeAndEmptiesTheMap) {
    RuntimeState s;
    // The shell stays as the parent of a background `sleep`, which makes this a tree of two
    // processes.
    auto gw = platform::spawn_detached("sh", {"-c", "sleep 3600.55 & wait"});
    auto bridge = platform::spawn_detached("sleep", {"3600.56"});
    // Exits at once, so after the pause below the release meets a process that has already ended
    // and must not count it as a failure.
    auto ended = platform::spawn_detached("true", {});
    ASSERT_TRUE(gw && bridge && ended);
    s.track_child("master", *gw);
    s.track_child("bridge", *bridge);
    s.track_child("old", *ended);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(release_tracked_children(s).empty());
    EXPECT_FALSE(platform::is_process_alive(gw->pid));
    EXPECT_FALSE(platform::is_process_alive(bridge->pid));
    // `with` wraps its result because a broken lock gives none, hence the `value()`.
    EXPECT_EQ(s.children.with([](auto& m) { return m.size(); }).value(), 0u);
    // The other collections are not touched.
    s.record_gateway_start_time("master");
    release_tracked_children(s);
    EXPECT_EQ(s.started_at.with([](auto& m) { return m.size(); }).value(), 1u);
}

TEST(ReleaseTrackedChildren, AtTheEndAChildTrackedLaterIsEndedAtOnce) {
    // A start still under way when the window closed launches after the clean-up: what it tracks
    // then must not outlive the program.
    RuntimeState s;
    auto early = platform::spawn_detached("sleep", {"3600.57"});
    ASSERT_TRUE(early);
    s.track_child("master", *early);
    EXPECT_TRUE(end_tracked_children(s).empty());
    EXPECT_FALSE(platform::is_process_alive(early->pid));

    auto late = platform::spawn_detached("sh", {"-c", "sleep 3600.58 & wait"});
    ASSERT_TRUE(late);
    // After the final clean-up, tracking a child ends it before the call returns and leaves no
    // entry behind.
    s.track_child("ada", *late);
    EXPECT_FALSE(platform::is_process_alive(late->pid));
    EXPECT_FALSE(s.tracked_child("ada").has_value());
}

TEST(RuntimeState, ForgetRemovesTheNameFromChildrenAndStartTimes) {
    RuntimeState s;
    // A made-up handle is enough, as the test looks only at the entries in the two maps.
    s.track_child("ada", platform::ProcessHandle{12345, 1});
    s.record_gateway_start_time("ada");
    s.forget_tracked_gateway("ada");
    EXPECT_FALSE(s.tracked_child("ada"));
    EXPECT_EQ(s.started_at.with([](auto& m) { return m.count("ada"); }).value(), 0u);
}
