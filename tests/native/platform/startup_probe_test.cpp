// The start-up record: calls in arrival order with their replies, a call still pending at the
// usable moment shown as such, and a late or stray reply changing nothing.

#include "platform/startup_probe.h"

#include <gtest/gtest.h>

using qv::platform::StartupProbe;

TEST(StartupProbe, RecordsCallsInOrderAndLeavesPendingOnesOpen) {
    StartupProbe probe;
    probe.note("load finished");
    const auto settings = probe.call_arrived("load_settings");
    const auto gateway = probe.call_arrived("start_master_gateway");
    probe.call_replied(settings, true);
    probe.call_replied(settings, false);  // a second reply for the same call is not a reply
    probe.call_replied(99, true);         // no such call

    const auto report = probe.report(123, {{"now_ms", 4.5}});
    EXPECT_EQ(report["usable_ns"], 123);
    EXPECT_EQ(report["page"]["now_ms"], 4.5);
    ASSERT_EQ(report["milestones"].size(), 1u);
    EXPECT_EQ(report["milestones"][0]["name"], "load finished");
    ASSERT_EQ(report["calls"].size(), 2u);
    EXPECT_EQ(report["calls"][0]["name"], "load_settings");
    EXPECT_TRUE(report["calls"][0]["ok"]);
    EXPECT_GE(report["calls"][0]["reply_ns"].get<std::int64_t>(),
              report["calls"][0]["arrive_ns"].get<std::int64_t>());
    EXPECT_EQ(report["calls"][1]["name"], "start_master_gateway");
    EXPECT_TRUE(report["calls"][1]["reply_ns"].is_null());
    EXPECT_FALSE(report["calls"][1]["ok"]);
    (void)gateway;
}
