// The dispatcher and the channel: one reply per call, order of synchronous commands, errors as
// replies, the capability check before anything runs.

#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/builtin_commands.h"
#include "app/command_bindings.h"
#include "app/command_channel.h"

using namespace qv;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Wires a whole command path over real threads: the channel takes a call, checks it against the
// authority and passes it to the dispatcher, which runs the given bodies on `serial` or `pool`.
// Members are destroyed in reverse order, so the channel and dispatcher go before the executors,
// authority and state they were built on. Keep new members in that order.
struct Harness {
    AppState app;
    RuntimeState runtime;
    OrderedExecutor serial{"test-serial"};
    ThreadExecutor pool{4, "test-pool"};
    CommandAuthority authority = CommandAuthority::build();
    std::unique_ptr<CommandDispatcher> dispatcher;
    std::unique_ptr<CommandChannel> channel;

    explicit Harness(CommandBodies bodies) {
        CommandContext ctx;
        ctx.app_state = &app;
        ctx.runtime = &runtime;
        dispatcher = std::make_unique<CommandDispatcher>(ctx, std::move(bodies), serial, pool);
        channel = std::make_unique<CommandChannel>(authority, *dispatcher);
    }
    // This body runs before any member is destroyed, so jobs still running finish while the
    // dispatcher, the bodies and both state objects exist.
    ~Harness() {
        serial.shutdown(5s);
        pool.shutdown(5s);
    }

    // Turns the callback interface into a blocking one and checks the one-reply rule on every use.
    // The callback refers to locals of this function, so the function must not return while a
    // reply can still come.
    Result<json> call(const std::string& name, json payload = json::object(),
                      CallOrigin origin = {}) {
        std::promise<Result<json>> done;
        auto f = done.get_future();
        std::atomic<int> replies{0};
        Payload p;
        p.value = std::move(payload);
        channel->call(name, std::move(p), origin, [&](Result<json> r) {
            // Only the first reply fulfils the promise, since a second `set_value` would throw on
            // the replying thread. Later replies are just counted, and the check below then
            // reports them.
            if (replies++ == 0) done.set_value(std::move(r));
        });
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready) << name;
        auto r = f.get();
        // Leaves a surplus reply a moment to arrive; without the pause the count would be read
        // right after the first one.
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(replies.load(), 1) << name;
        return r;
    }
};

}  // namespace

TEST(Dispatcher, BuiltinBodiesAnswerWhateverThePayload) {
    Harness h(all_command_bodies());
    for (json payload : {json::object(), json{{"unrelated", 1}}, json::array()}) {
        auto r = h.call("tos_version", payload);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, json(kTosVersion));
        // Whether it is installed depends on the machine running the test, so only the type of the
        // answer is checked.
        auto n = h.call("n8n_is_installed", payload);
        ASSERT_TRUE(n);
        EXPECT_TRUE(n->is_boolean());
    }
}

// With no bodies at all, a name the channel accepts still gets a reply. It is an error that names
// the command, not silence and not the ACL refusal.
TEST(Dispatcher, CommandsWithoutABodyYetSayTheyAreNotAvailable) {
    Harness h(CommandBodies{});
    auto r = h.call("list_agents");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("list_agents"), std::string::npos);
    EXPECT_NE(r.error().find("not available"), std::string::npos);
}

// Three ways a body can fail, each ending as an error reply: a returned error keeps its text, an
// exception gives its `what()`, and a value of the wrong type is refused although the body itself
// succeeded.
TEST(Dispatcher, BodyErrorsAndExceptionsBecomeRejections) {
    CommandBodies bodies;
    bodies.add("list_agents", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return make_error("poisoned lock: another task failed inside");
    });
    bodies.add("profile_metrics", [](CommandContext&, const BoundArgs&) -> Result<json> {
        throw std::runtime_error("boom");
    });
    bodies.add("read_soul_file", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return json(5);  // declared to reply text
    });
    Harness h(std::move(bodies));
    auto a = h.call("list_agents");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "poisoned lock: another task failed inside");
    auto b = h.call("profile_metrics");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "boom");
    EXPECT_FALSE(h.call("read_soul_file"));
}

// Arguments are bound before the body is called, so a bad payload leaves `runs` at 0. Port "8642"
// is a string and is refused, while the number 8642 is accepted.
TEST(Dispatcher, BindingFailuresNeverRunTheBody) {
    std::atomic<int> runs{0};
    CommandBodies bodies;
    bodies.add("probe_local_health", [&](CommandContext&, const BoundArgs&) -> Result<json> {
        ++runs;
        return json::object();
    });
    bodies.add("cloud_fetch", [&](CommandContext&, const BoundArgs&) -> Result<json> {
        ++runs;
        return json::object();
    });
    Harness h(std::move(bodies));
    EXPECT_FALSE(h.call("probe_local_health", {{"port", "8642"}}));
    EXPECT_FALSE(h.call("cloud_fetch", {{"url", "u"}, {"method", "GET"}}));  // async task rejects
    EXPECT_EQ(runs.load(), 0);
    // The same body with a good payload runs once, which shows that the zero above came from the
    // binding and not from a body that could not be reached.
    EXPECT_TRUE(h.call("probe_local_health", {{"port", 8642}}));
    EXPECT_EQ(runs.load(), 1);
}

TEST(Dispatcher, SynchronousCommandsRunOneAtATimeInArrivalOrderAsyncOnesBeside) {
    std::mutex mu;
    std::vector<std::string> order;
    std::atomic<int> concurrent{0}, most{0};
    std::promise<void> release;
    // A shared future can be waited on again after it is ready; a plain one allows a single `get`.
    auto gate = release.get_future().share();
    CommandBodies bodies;
    auto record = [&](std::string tag) {
        // The tag is copied because the parameter is gone once `record` returns. The rest is
        // captured by reference and lives in the test, which outlasts the harness.
        return [&, tag](CommandContext&, const BoundArgs&) -> Result<json> {
            int now = ++concurrent;
            // The count rises on entry and falls on exit, so `most` keeps the peak number of these
            // bodies inside at once.
            most = std::max(most.load(), now);
            // The wait comes before the lock. The asynchronous body needs `mu` to note itself
            // while "first" is held, and would be stuck if the mutex were taken here.
            if (tag == "first") gate.wait();
            {
                std::lock_guard lock(mu);
                order.push_back(tag);
            }
            --concurrent;
            return json(nullptr);
        };
    };
    bodies.add("clear_session", record("first"));
    bodies.add("save_settings", record("second"));
    bodies.add("save_session", record("third"));
    bodies.add("llm_plain_complete", [&](CommandContext&, const BoundArgs&) -> Result<json> {
        std::lock_guard lock(mu);
        order.push_back("async");
        return json::object();
    });
    Harness h(std::move(bodies));
    std::vector<std::future<Result<json>>> pending;
    auto send = [&](const std::string& name, json payload) {
        // The promise is shared with the callback because `send` returns long before the reply
        // arrives.
        auto done = std::make_shared<std::promise<Result<json>>>();
        pending.push_back(done->get_future());
        Payload p;
        p.value = std::move(payload);
        h.channel->call(name, std::move(p), CallOrigin{},
                        [done](Result<json> r) { done->set_value(std::move(r)); });
    };
    send("clear_session", json::object());
    send("save_settings", {{"settings", 1}});
    send("save_session", {{"session", 2}});
    // The asynchronous command completes while the first synchronous one still holds the line.
    send("llm_plain_complete", {{"prompt", "p"}});
    // Index 3 is the fourth send. Its answer must be ready before the gate opens, which proves it
    // did not queue behind the three synchronous commands.
    ASSERT_EQ(pending[3].wait_for(5s), std::future_status::ready);
    release.set_value();
    for (auto& f : pending) ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    // "async" comes first because it was noted while the gate was shut; the others follow in the
    // order they were sent.
    EXPECT_EQ(order, (std::vector<std::string>{"async", "first", "second", "third"}));
    EXPECT_EQ(most.load(), 1);
}

TEST(Channel, RefusesNamesOutsideTheTableAndOtherWindowsOrOrigins) {
    Harness h(all_command_bodies());
    // Names are matched exactly, so a change of case is refused just like a name that does not
    // exist.
    for (const char* name : {"load_Settings", "LOAD_SETTINGS", "no_such_command_here", "x"}) {
        auto r = h.call(name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Command ") + name + " not allowed by ACL");
    }
    CallOrigin other_window;
    // The label is case-sensitive too: the default origin passes for this command elsewhere in
    // these tests, "Main" does not. The refusal has the same text whatever the cause, so it does
    // not tell the caller which check failed.
    other_window.window_label = "Main";
    EXPECT_EQ(h.call("tos_version", json::object(), other_window).error(),
              "Command tos_version not allowed by ACL");
    CallOrigin remote;
    remote.local = false;
    remote.url = "https://example.test/";
    EXPECT_EQ(h.call("tos_version", json::object(), remote).error(),
              "Command tos_version not allowed by ACL");
}

// Without the channel in front, `dispatch` returns false for an unknown name and leaves the
// callback alone. Answering is then up to the caller.
TEST(Dispatcher, UnknownNamesAreNotHandled) {
    AppState app;
    RuntimeState runtime;
    OrderedExecutor serial("t");
    ThreadExecutor pool(1, "t");
    CommandContext ctx;
    CommandDispatcher d(ctx, CommandBodies{}, serial, pool);
    bool replied = false;
    EXPECT_FALSE(
        d.dispatch(Call{"load_Settings", Payload{}, [&](Result<json>) { replied = true; }}));
    EXPECT_FALSE(replied);
}

TEST(Dispatcher, CancelledResultIsExactlyOkFalseCancelled) {
    EXPECT_EQ(cancelled_result(), json::parse(R"({"ok": false, "error": "cancelled"})"));
}

// The first call occupies the executor and the second waits behind it. Shutting down discards the
// second, whose caller must still get one reply, and that reply must be an error.
TEST(Dispatcher, DroppedJobsStillGetOneReply) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    CommandBodies bodies;
    bodies.add("clear_session", [gate](CommandContext&, const BoundArgs&) -> Result<json> {
        gate.wait();
        return json(nullptr);
    });
    AppState app;
    RuntimeState runtime;
    auto serial = std::make_unique<OrderedExecutor>("t");
    ThreadExecutor pool(1, "t");
    CommandContext ctx;
    CommandDispatcher d(ctx, std::move(bodies), *serial, pool);
    std::atomic<int> first{0}, second{0};
    std::string second_error;
    d.dispatch(Call{"clear_session", Payload{}, [&](Result<json>) { ++first; }});
    d.dispatch(Call{"clear_session", Payload{}, [&](Result<json> r) {
                        // Written before the counter goes up. Had the second body run after all,
                        // its null result would leave this empty and fail the last check.
                        second_error = r ? "" : r.error();
                        ++second;
                    }});
    // `shutdown` blocks this thread until the running job ends, so another thread has to open the
    // gate. The delay lets the shutdown drop the queue first; opened earlier, the second call
    // could start.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release.set_value();
    });
    serial->shutdown(5s);  // drops the queued second call
    releaser.join();
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);
    EXPECT_FALSE(second_error.empty());
}

TEST(Dispatcher, ACommandWaitingOnAGatewayHoldsBackOnlyCommandsOnThatGateway) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> start_began;
    std::atomic<int> starts{0};
    std::mutex mu;
    std::vector<std::string> order;
    auto note = [&](const std::string& tag) {
        std::lock_guard lock(mu);
        order.push_back(tag);
    };
    CommandBodies bodies;
    bodies.add(
        "start_master_gateway",
        [&](CommandContext&, const BoundArgs&) -> Result<json> {
            // A promise can be set only once, and this body runs again at the end of the test.
            if (starts++ == 0) start_began.set_value();
            gate.wait();
            note("start");
            return json{{"ok", true}, {"run", starts.load()}};
        },
        order::joining(order::on({order::kMasterGateway})));
    bodies.add(
        "stop_session_gateways",
        [&](CommandContext&, const BoundArgs&) -> Result<json> {
            note("stop");
            return json{{"ok", true}};
        },
        order::on({order::kAllGateways}));
    bodies.add("load_settings", [&](CommandContext&, const BoundArgs&) -> Result<json> {
        return json::object();
    });
    Harness h(std::move(bodies));
    std::vector<std::future<Result<json>>> pending;
    auto send = [&](const std::string& name) {
        auto done = std::make_shared<std::promise<Result<json>>>();
        pending.push_back(done->get_future());
        h.channel->call(name, Payload{}, CallOrigin{},
                        [done](Result<json> r) { done->set_value(std::move(r)); });
    };
    send("start_master_gateway");
    // Wait until the body is really running, so that the calls below surely meet a start under
    // way.
    ASSERT_EQ(start_began.get_future().wait_for(5s), std::future_status::ready);
    send("start_master_gateway");  // joins the start under way
    send("stop_session_gateways");
    send("start_master_gateway");  // joins too: the first start has not answered yet
    // The documents answer while the master's start waits.
    EXPECT_TRUE(h.call("load_settings"));
    // A zero wait only polls: neither the joined calls nor the stop may have an answer yet.
    for (auto& f : pending) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
    release.set_value();
    for (auto& f : pending) ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    const json first = *pending[0].get();
    // Three start calls share run 1. The last was sent after the stop, yet joined the start and
    // did not queue behind the stop.
    EXPECT_EQ(first, (json{{"ok", true}, {"run", 1}}));
    EXPECT_EQ(*pending[1].get(), first);
    EXPECT_EQ(*pending[3].get(), first);
    EXPECT_TRUE(pending[2].get());
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"start", "stop"}));
    // Once answered, the next call starts again.
    EXPECT_EQ(*h.call("start_master_gateway"), (json{{"ok", true}, {"run", 2}}));
}
