// The sign-in listener on its fixed port: these run in a private network namespace only
// (ctest -R cloud_callback_listener).
#include "cloud/callback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "cloud/browser_login.h"

namespace qv::cloud {
namespace {

using namespace std::chrono_literals;

// Collects what a listener reports. The lock and the condition variable let the sink be called on
// another thread while the test waits.
struct Events {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, json>> seen;

    // The sink keeps a plain pointer to this object, so the Events must outlive every listener
    // that was given it.
    CallbackEventSink sink() {
        return [this](const std::string& name, const json& payload) {
            std::lock_guard lock(mu);
            seen.emplace_back(name, payload);
            cv.notify_all();
        };
    }
    // Waits until at least n events have come in since construction, not since the last call,
    // which is why a later call asks for a higher number. Running out of time is no error: the
    // copy is then shorter, and callers check its size.
    std::vector<std::pair<std::string, json>> wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, 10s, [&] { return seen.size() >= n; });
        return seen;
    }
};

// One request to the listener; the whole reply, or "" when nobody listens.
std::string request(const std::string& bytes) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    std::error_code ec;
    s.connect({asio::ip::address_v4::loopback(), kBrowserCallbackPort}, ec);
    if (ec) return "";
    asio::write(s, asio::buffer(bytes), ec);
    // Only the sending side is closed, which tells the listener that no more bytes follow while
    // the reply can still be read. request("") depends on this, as it sends nothing at all.
    s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::string reply;
    char buf[4096];
    for (;;) {
        // The bytes are added before the error is looked at. The end of the stream also arrives as
        // an error, so it is the normal way out of the loop.
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        reply.append(buf, n);
        if (ec) return reply;
    }
}

std::string get(const std::string& target) {
    return request("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The authorize URL carries the state inside an encoded redirect address, as "state%3D" (8
// characters), the callback URL plainly as "state=" (6). A state has 43 characters, the length of
// 32 random bytes in base64url without padding. Without either spelling the result is "".
std::string state_of(const std::string& url) {
    auto at = url.find("state%3D");
    if (at != std::string::npos) return url.substr(at + 8, 43);
    at = url.find("state=");
    return at == std::string::npos ? "" : url.substr(at + 6, 43);
}

// The descriptors of this process whose socket is bound to the callback port: the listening one
// (first) and the connections it accepted (second).
std::pair<int, std::vector<int>> callback_port_sockets() {
    int listening = -1;
    std::vector<int> accepted;
    // The listener runs in this process, so its sockets show up among our own descriptors. Those
    // that are not sockets, such as the one reading this folder, fail getsockname and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in at{};
        socklen_t len = sizeof at;
        // getsockname gives the local end. An accepted connection has the callback port there,
        // while the test's client sockets have it only as their peer, so they are not counted.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0 ||
            at.sin_family != AF_INET || ntohs(at.sin_port) != kBrowserCallbackPort) {
            continue;
        }
        int accepting = 0;
        socklen_t size = sizeof accepting;
        // SO_ACCEPTCONN is set only on a listening socket. Connections that still wait in the
        // kernel's queue have no descriptor and are missing from the count.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting) {
            listening = fd;
        } else {
            accepted.push_back(fd);
        }
    }
    return {listening, accepted};
}

// Whether the listener has closed this client connection (its end reads as ended).
bool closed_by_listener(asio::ip::tcp::socket& s) {
    pollfd p{s.native_handle(), POLLIN, 0};
    // With a timeout of 0 this never blocks; a connection with nothing to read counts as still
    // open.
    if (::poll(&p, 1, 0) != 1) return false;
    char byte = 0;
    // 0 means an orderly close and a negative result a reset. A connection with data waiting gives
    // 1 and counts as open, at the cost of that byte.
    return ::recv(s.native_handle(), &byte, 1, MSG_DONTWAIT) <= 0;
}

// All tests here use the one fixed port, so they cannot run at the same time in one network
// namespace.
class CallbackListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Any value enables the tests, even an empty one. After a skip TearDown still runs, so it
        // must cope with nothing having been started.
        if (std::getenv("QV_CALLBACK_TESTS") == nullptr) {
            GTEST_SKIP() << "runs in a private network namespace only";
        }
    }
    // Ends a listener begun through app_ while events_, which its sink points to, still exists.
    void TearDown() override { cancel_browser_callback(app_); }
    AppState app_;
    Events events_;
};

TEST_F(CallbackListenerTest, GoogleCallbackAfterStrayRequests) {
    auto reply = start_google_login(app_, events_.sink(), "https://p.backend.test/");
    ASSERT_TRUE(reply) << reply.error();
    std::string state = state_of(reply->at("authorize_url"));
    ASSERT_EQ(state.size(), 43u);
    // The lambda copies the login out so that it can be examined outside with(). There are two
    // layers to check: what with() returns, and whether a login is pending inside it.
    auto pending = app_.pending_login.with([](auto& p) { return p; });
    ASSERT_TRUE(pending && *pending);
    EXPECT_EQ((*pending)->kind, "google");
    EXPECT_EQ((*pending)->state, state);
    // 64 characters are what random_urlsafe_token(48) gives.
    EXPECT_EQ((*pending)->verifier.size(), 64u);

    // rfind with position 0 finds a match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(get("/favicon.ico").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    // A wrong state gets the refusal page and raises an error event, but the listener keeps
    // waiting; the valid callback further down depends on that.
    std::string refused = get("/auth/callback?code=abc&state=wrong");
    EXPECT_NE(refused.find(std::string(kSignInRefusedTitle)), std::string::npos);
    CallbackOutcome stray;
    stray.status = 404;
    stray.title = std::string(kCallbackDefaultTitle);
    // A connection that closes without sending a byte is answered just like an unknown path.
    EXPECT_EQ(request(""), callback_reply(stray));
    std::string done = get("/auth/callback?code=abc&state=" + state);
    EXPECT_NE(done.find("window.close()"), std::string::npos);
    EXPECT_EQ(get("/auth/callback?code=abc&state=" + state), "");  // the listener has ended

    // The two 404 replies raise no event, so the list holds just the refusal and then the code.
    auto seen = events_.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "oauth-error");
    EXPECT_EQ(seen[1].first, "oauth-code");
    EXPECT_EQ(seen[1].second.at("code"), "abc");
    // The verifier handed over with the code must hash to the challenge sent in the authorize URL.
    // "code_challenge=" has 15 characters and the challenge 43, a SHA-256 of 32 bytes in
    // base64url.
    EXPECT_EQ(
        pkce_challenge(seen[1].second.at("code_verifier").get<std::string>()),
        reply->at("authorize_url")
            .get<std::string>()
            .substr(reply->at("authorize_url").get<std::string>().find("code_challenge=") + 15,
                    43));
}

TEST_F(CallbackListenerTest, ToolCallbackReplacesSignInAndCancelFreesThePort) {
    // This sign-in is left running on purpose: the next start has to end it and take over both the
    // port and the pending slot.
    ASSERT_TRUE(start_google_login(app_, events_.sink(), "https://p.backend.test"));
    auto reply = start_composio_callback(app_, events_.sink());
    ASSERT_TRUE(reply) << reply.error();
    std::string url = reply->at("callback_url");
    EXPECT_EQ(url.rfind("http://127.0.0.1:39147/composio/callback?state=", 0), 0u);
    auto pending = app_.pending_login.with([](auto& p) { return p; });
    ASSERT_TRUE(pending && *pending);
    EXPECT_EQ((*pending)->kind, "composio");
    EXPECT_EQ((*pending)->verifier, "");

    // Only the tool listener runs: a Google callback gets the default page.
    EXPECT_EQ(get("/auth/callback?code=abc&state=x").rfind("HTTP/1.1 404", 0), 0u);
    cancel_browser_callback(app_);
    EXPECT_EQ(get("/composio/callback?status=success&connected_account_id=a"), "");
    auto none = app_.pending_login.with([](auto& p) { return p.has_value(); });
    // The comparison with false also fails if with() returned nothing, so it shows both that the
    // lock works and that no login is pending.
    EXPECT_EQ(none, false);
    // Neither the replaced sign-in, the 404 nor the cancelling is reported as an event.
    EXPECT_TRUE(events_.seen.empty());

    // Started again at once on the same port.
    reply = start_composio_callback(app_, events_.sink());
    ASSERT_TRUE(reply);
    std::string state = state_of(reply->at("callback_url"));
    get("/composio/callback?state=" + state + "&status=success&connected_account_id=a1");
    auto seen = events_.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::pair<std::string, json>{"composio-callback",
                                                     {{"connected_account_id", "a1"}}}));
}

TEST_F(CallbackListenerTest, PortTakenIsReportedAndTimeOutEndsTheWait) {
    asio::io_context io;
    // Occupies the port first, so that the listener cannot open it.
    asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), kBrowserCallbackPort});
    auto reply = start_google_login(app_, events_.sink(), "https://p.backend.test");
    ASSERT_TRUE(reply);  // the start itself succeeds
    // The failure comes through the sink rather than as the result of the start.
    auto seen = events_.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "oauth-error");
    // Only the beginning is compared, since the system's own reason follows the colon.
    EXPECT_EQ(seen[0].second.at("error").get<std::string>().rfind(
                  "無法開啟登入 callback :39147（可能被其他程式使用）: ", 0),
              0u);
    // The port has to be free again before the next listener starts, or that one would report the
    // same error instead of timing out.
    taken.close();

    ListenerOptions brief;
    brief.lifetime = 1ms;
    // Started directly, without app_, because the options are passed here.
    auto listener = CallbackListener::start({"google", "s", "v"}, events_.sink(), brief);
    EXPECT_TRUE(listener->wait(10s));
    // The event of the taken port is still in the list, so the time-out is the second one.
    seen = events_.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].second, (json{{"error", kSignInTimedOut}}));
}

// Idle connections cannot use up the descriptors nor keep the browser out: past the most the
// listener holds, each new one takes the place of the oldest idle one, and the browser's own
// callback, arriving last, is answered.
TEST_F(CallbackListenerTest, IdleConnectionsMakeRoomForTheCallback) {
    ListenerOptions patient;
    patient.per_connection = 10min;  // the idle ones stay unless made room for
    auto listener = CallbackListener::start({"google", "s", "v"}, events_.sink(), patient);
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> idle;
    // 12 more than the listener holds, so exactly the first 12 must be dropped.
    constexpr std::size_t kIdle = kMostCallbackConnections + 12;
    for (std::size_t i = 0; i < kIdle; ++i) {
        // connect can succeed as soon as the kernel has queued the connection, before the listener
        // has accepted it. The drops therefore need the waiting loop below.
        idle.emplace_back(io).connect({asio::ip::address_v4::loopback(), kBrowserCallbackPort});
    }
    auto dropped = [&] {
        std::size_t n = 0;
        for (auto& s : idle) n += closed_by_listener(s) ? 1 : 0;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Ends at the deadline even if too few were dropped; the exact check after the loop then
    // reports it.
    while (dropped() < kIdle - kMostCallbackConnections &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // The oldest ones made room; the newest are still held.
    EXPECT_EQ(dropped(), kIdle - kMostCallbackConnections);
    // With 12 dropped in all and none of them among the newest, the dropped ones must be the 12
    // oldest.
    for (std::size_t i = kIdle - kMostCallbackConnections; i < kIdle; ++i) {
        EXPECT_FALSE(closed_by_listener(idle[i])) << i;
    }
    // Counted on the listener's side, this shows that the dropped connections gave their
    // descriptors back.
    EXPECT_EQ(callback_port_sockets().second.size(), kMostCallbackConnections);

    EXPECT_NE(get("/auth/callback?code=c&state=s").find("window.close()"), std::string::npos);
    EXPECT_TRUE(listener->wait(10s));
    auto seen = events_.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    // The idle connections raise no event, neither when dropped nor when the listener ends.
    EXPECT_EQ(seen[0], (std::pair<std::string, json>{"oauth-code",
                                                     {{"code", "c"}, {"code_verifier", "v"}}}));
}

// A listening socket that fails ends the listener with an error the page shows, instead of
// leaving it waiting for a callback that can no longer arrive.
TEST_F(CallbackListenerTest, AFailingListeningSocketIsReported) {
    auto listener = CallbackListener::start({"composio", "s", ""}, events_.sink());
    // Relies on start() having opened the listening socket by the time it returns; otherwise this
    // is -1 and the next check fails.
    const int listening = callback_port_sockets().first;
    ASSERT_GE(listening, 0);
    ASSERT_EQ(::shutdown(listening, SHUT_RDWR), 0);  // accepting now fails (EINVAL)
    EXPECT_TRUE(listener->wait(10s));
    auto seen = events_.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "oauth-error");
    EXPECT_EQ(seen[0].second.at("error").get<std::string>().rfind(
                  "登入 callback :39147 已停止接收連線，請返回 Quorvinelda 後重新登入: ", 0),
              0u)
        << seen[0].second;
}

TEST_F(CallbackListenerTest, PoisonedLockRefusesTheStart) {
    // With the lock on the pending login broken, the start must fail by its own result, unlike a
    // taken port, which is reported as an event.
    app_.pending_login.mark_broken();
    auto reply = start_google_login(app_, events_.sink(), "https://p.backend.test");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kPoisonedLock);
    EXPECT_EQ(get("/auth/callback"), "");  // no listener was started
}

}  // namespace
}  // namespace qv::cloud
