// The ordered executor: jobs on one thing keep their call order, jobs on other things never wait
// behind them, and a job held on a slow thing holds nothing else.

#include "commands/ordered_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Records the order in which jobs ran; a job may be held until the test lets it go on.
struct Recorder {
    std::mutex mu;
    std::vector<std::string> ran;

    std::function<void()> job(std::string tag, std::shared_future<void> gate = {}) {
        return [this, tag, gate] {
            if (gate.valid()) gate.wait();
            std::lock_guard lock(mu);
            ran.push_back(tag);
        };
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mu);
        return ran;
    }
};

// A job that says when it has started and ends only when released.
struct Held {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();

    std::function<void()> job(Recorder& rec, std::string tag) {
        return [this, &rec, tag] {
            started.set_value();
            gate.wait();
            std::lock_guard lock(rec.mu);
            rec.ran.push_back(tag);
        };
    }
};

// Posts a job that fulfils the returned future once it has run.
std::future<void> post_marker(OrderedExecutor& ex, std::vector<std::string> keys) {
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    ex.post(std::move(keys), [done] { done->set_value(); });
    return f;
}

}  // namespace

TEST(OrderKeys, ConflictTable) {
    struct Row {
        const char* a;
        const char* b;
        bool conflict;
    };
    const Row rows[] = {
        {"documents", "documents", true},
        {"documents", "keyring", false},
        {"gateway:master", "gateway:master", true},
        {"gateway:master", "gateway:ada", false},
        {"gateway:*", "gateway:ada", true},
        {"gateway:ada", "gateway:*", true},
        {"gateway:*", "gateway:*", true},
        {"gateway:*", "gateways", false},  // only keys of the family
        {"gateway:*", "documents", false},
        {"appearance:*", "appearance:city", true},
        {"appearance:city", "appearance:forest", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(order_keys_conflict(row.a, row.b), row.conflict) << row.a << " ~ " << row.b;
    }
}

TEST(OrderedExecutor, JobsOnOneThingRunInCallOrderOthersPassAHeldOne) {
    OrderedExecutor ex("test-ordered");
    Recorder rec;
    Held master;
    ex.post({"gateway:master"}, master.job(rec, "master-start"));
    ASSERT_EQ(master.started.get_future().wait_for(5s), std::future_status::ready);
    ex.post({"gateway:master"}, rec.job("master-stop"));
    // Nothing on the master's key holds these back: they run while the start is still held.
    auto profile = post_marker(ex, {"gateway:ada"});
    ex.post({"gateway:*"}, rec.job("stop-all"));
    auto documents = post_marker(ex, {"documents"});
    auto probe = post_marker(ex, {});
    EXPECT_EQ(documents.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(probe.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(profile.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(rec.snapshot().empty());
    master.release.set_value();
    auto after = post_marker(ex, {"gateway:master"});
    ASSERT_EQ(after.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"master-start", "master-stop", "stop-all"}));
}

TEST(OrderedExecutor, AFamilyKeyWaitsForEveryMemberAndHoldsLaterOnesBack) {
    OrderedExecutor ex("test-ordered");
    Recorder rec;
    Held ada;
    ex.post({"gateway:ada"}, ada.job(rec, "ada"));
    ASSERT_EQ(ada.started.get_future().wait_for(5s), std::future_status::ready);
    ex.post({"gateway:*", "bridge"}, rec.job("stop-all"));
    ex.post({"gateway:bea"}, rec.job("bea"));  // after the stop in call order
    ex.post({"bridge"}, rec.job("bridge"));
    auto keyring = post_marker(ex, {"keyring"});
    EXPECT_EQ(keyring.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(rec.snapshot().empty());
    ada.release.set_value();
    auto last = post_marker(ex, {"gateway:*", "bridge"});
    ASSERT_EQ(last.wait_for(5s), std::future_status::ready);
    auto ran = rec.snapshot();
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran[0], "ada");
    EXPECT_EQ(ran[1], "stop-all");
    // bea and bridge share no key with each other: either may come first, both after the stop.
    EXPECT_TRUE((ran[2] == "bea" && ran[3] == "bridge") || (ran[2] == "bridge" && ran[3] == "bea"));
}

TEST(OrderedExecutor, ManyHeldThingsNeverHoldTheDocuments) {
    // Every gateway, the keyring and a download held at once: the documents still answer.
    OrderedExecutor ex("test-ordered", 64);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 20; ++i) {
        ex.post({"gateway:p" + std::to_string(i)}, [&started, gate] {
            ++started;
            gate.wait();
        });
    }
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(post_marker(ex, {"documents"}).wait_for(5s), std::future_status::ready);
    }
    release.set_value();
    EXPECT_EQ(post_marker(ex, {"gateway:*"}).wait_for(5s), std::future_status::ready);
    EXPECT_EQ(started.load(), 20);
}

TEST(OrderedExecutor, ShutDownDropsWhatHasNotStartedAndLetsTheRunningEnd) {
    auto ex = std::make_unique<OrderedExecutor>("test-ordered");
    Recorder rec;
    Held first;
    ex->post({"documents"}, first.job(rec, "first"));
    ASSERT_EQ(first.started.get_future().wait_for(5s), std::future_status::ready);
    // The queued job tells when it is destroyed; the running one is let go only after that, so
    // the second can never have started.
    struct OnDrop {
        std::promise<void> dropped;
        ~OnDrop() { dropped.set_value(); }
    };
    auto marker = std::make_shared<OnDrop>();
    auto dropped = marker->dropped.get_future();
    ex->post({"documents"}, [marker, &rec] { rec.job("second")(); });
    marker.reset();
    std::thread releaser([&] {
        dropped.wait();
        first.release.set_value();
    });
    EXPECT_TRUE(ex->shutdown(5s));
    releaser.join();
    EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"first"}));
    ex->post({"documents"}, rec.job("late"));  // refused after the shut-down
    ex.reset();
    EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"first"}));
}
