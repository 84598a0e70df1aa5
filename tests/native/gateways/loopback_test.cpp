// The loopback probe against a small local server, and the health commands built on it.

#include "runtime/gateways/loopback.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json_io.h"
#include "native/gateways/loopback_server.h"
#include "runtime/gateways/health.h"
#include "runtime/gateways/ports.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::gateways;
using qv::test::closed_port;
using qv::test::DripServer;
using qv::test::OneShotServer;
using namespace std::chrono_literals;

// Status and body are read independently. 70000 does not fit the 16-bit status and reads as 0, yet
// its body is still returned, while a missing blank line leaves the body empty but keeps the
// status. A leading plus is accepted. The body stops at a second blank line, so of first and
// second only "first" comes back.
TEST(LoopbackResponse, SplitsStatusAndBody) {
    struct Case {
        std::string raw;
        std::uint16_t status;
        std::string body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"status\":\"ok\"}", 200,
         "{\"status\":\"ok\"}"},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\ndown", 503, "down"},
        {"", 0, ""},
        {"garbage", 0, ""},
        {"HTTP/1.0 200 OK\r\nno blank line", 200, ""},
        {"HTTP/1.0 200 OK\r\n\r\nfirst\r\n\r\nsecond", 200, "first"},
        {"HTTP/1.0 70000 Odd\r\n\r\nx", 0, "x"},
        {"HTTP/1.0 +204 No Content\r\n\r\n", 204, ""},
    };
    for (const auto& c : cases) {
        auto r = parse_loopback_response(c.raw);
        EXPECT_EQ(r.status, c.status) << c.raw;
        EXPECT_EQ(r.body, c.body) << c.raw;
    }
}

TEST(LoopbackGet, SendsThePlainRequestAndReadsUntilClose) {
    OneShotServer server("HTTP/1.0 200 OK\r\nX: y\r\n\r\n{\"ok\":true}");
    auto r = loopback_get(server.port(), "/health");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"ok\":true}");
    // The server thread stores the request before it sends the reply, so the text is complete once
    // the call has returned.
    EXPECT_EQ(server.request(),
              "GET /health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nConnection: close\r\n\r\n");
}

// Three ways for a peer to fail: nobody listens, the answer comes too late, or the answer never
// ends. The servers join their threads when they go out of scope, so the silent one holds the test
// for its full two seconds.
TEST(LoopbackGet, RefusedSilentAndDrippingPeersAreErrors) {
    auto refused = loopback_get(closed_port(), "/health");
    EXPECT_FALSE(refused);
    EXPECT_FALSE(loopback_health_ok(closed_port()));

    // Silent for longer than one step may wait: the answer that comes later is never taken.
    OneShotServer silent("HTTP/1.0 200 OK\r\n\r\n", 2s);
    EXPECT_FALSE(loopback_get(silent.port(), "/health"));

    // Never silent for a whole step, never done: only the deadline of the whole exchange ends it
    // (without it this call would not return).
    DripServer drip(300ms);
    EXPECT_FALSE(loopback_get(drip.port(), "/health"));
}

// Each code point is folded in as 31 times the value so far plus the code point, and the remainder
// modulo 200 is added to 8850. For "ab" that is 31 * 97 + 98 = 3105, remainder 105, port 8955.
// Blanks around the slug are dropped first, so a blank slug folds to 0 and gets 8850.
TEST(ProfileGatewayPort, FoldsTheTrimmedSlug) {
    EXPECT_EQ(profile_gateway_port(""), 8850);
    EXPECT_EQ(profile_gateway_port("   "), 8850);
    EXPECT_EQ(profile_gateway_port("a"), 8850 + 97 % 200);
    EXPECT_EQ(profile_gateway_port(" ab "), 8850 + (31 * 97 + 98) % 200);
    // Code points, not bytes: "é" is one value, 233.
    EXPECT_EQ(profile_gateway_port("\xC3\xA9"), 8850 + 233 % 200);
    // Remainders run from 0 to 199, which bounds the ports at 8850 and 9049.
    for (const char* slug : {"writer", "Researcher", "alice_2"}) {
        auto p = profile_gateway_port(slug);
        EXPECT_GE(p, 8850);
        EXPECT_LE(p, 9049);
    }
}

namespace {

class GatewayHome : public qv::test::TempHome {};

}  // namespace

// Ids match without regard to case, so "writer" meets the entry "Writer" first. An entry without a
// readable port is passed over in favour of a later one with the same id, and the plain string in
// the list must not break the lookup.
TEST_F(GatewayHome, AgentPortIsMasterRegistryEntryOrPortRule) {
    ASSERT_TRUE(write_json_pretty(data_dir() / "agents_registry.json", nlohmann::json::parse(R"({
      "agents": [
        {"id": "Slashed", "gateway_api_url": "http://127.0.0.1:8901/"},
        {"id": "Writer", "gateway_api_url": "http://127.0.0.1:8901"},
        {"id": "writer", "gateway_api_url": "http://127.0.0.1:8902"},
        {"id": "Twice", "gateway_api_url": "no port"},
        {"id": "twice", "gateway_api_url": "http://127.0.0.1:+8903"},
        "not an entry"
      ]})")));
    EXPECT_EQ(agent_gateway_port("master"), 8642);
    // Blanks and case are ignored here as well, and hermes is a second name for the master.
    EXPECT_EQ(agent_gateway_port("  HERMES "), 8642);
    EXPECT_EQ(agent_gateway_port("writer"), 8901);  // first readable entry wins
    EXPECT_EQ(agent_gateway_port("twice"), 8903);
    // The slash after 8901 makes that port unreadable, so the slug rule decides.
    EXPECT_EQ(agent_gateway_port("slashed"), profile_gateway_port("slashed"));
    EXPECT_EQ(agent_gateway_port("nobody"), profile_gateway_port("nobody"));
}

TEST_F(GatewayHome, ProbeLocalHealthAndHermesHealthReplies) {
    {
        // The body is cut to 240 characters in the reply, and a path without a leading slash gets
        // one in the request.
        OneShotServer server("HTTP/1.0 200 OK\r\n\r\n" + std::string(1000, 'x'));
        auto r = probe_local_health(server.port(), std::string("health"));
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(r["status"], 200);
        EXPECT_EQ(r["body"].get<std::string>().size(), 240u);
        EXPECT_NE(server.request().find("GET /health "), std::string::npos);
    }
    {
        OneShotServer server("HTTP/1.0 200 OK\r\n\r\n");
        probe_local_health(server.port(), std::string(""));
        EXPECT_NE(server.request().find("GET / "), std::string::npos);
    }
    // An unreachable port is reported as data, with status 0 and an error text.
    auto down = probe_local_health(closed_port(), std::nullopt);
    EXPECT_EQ(down["ok"], false);
    EXPECT_EQ(down["status"], 0);
    EXPECT_TRUE(down["error"].is_string());

    EXPECT_EQ(bridge_health(),
              nlohmann::json::parse(R"({"ok":true,"note":"probe from frontend /health"})"));

    // No runtime installed: not configured; the master's port is probed.
    auto master = probe_hermes_health(std::nullopt);
    EXPECT_EQ(master["url"], "http://127.0.0.1:8642");
    // Whether anything answers on 8642 depends on the machine, so only the fields that do not
    // depend on it are checked.
    EXPECT_EQ(master["configured"], false);
}
