// Whether an agent can talk: its gateway (a stand-in peer registered for the agent) and its
// profile's model settings, on a private runtime home with an in-memory credential store.

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "native/gateways/loopback_server.h"
#include "platform/credential_store.h"
#include "runtime/credentials/env_file.h"
#include "runtime/gateways/health.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace qv;

namespace {

class AgentHealth : public qv::test::TempHome {
  protected:
    // The probe is never given this path: it gets only the store and an agent id, so it has to
    // arrive at the same folder by itself.
    fs::path home() const { return local_dir() / "hermes"; }
    // Registers the agent "writer" with its gateway on `port`.
    void register_writer(std::uint16_t port) {
        // The id is stored as "Writer" while the profile folder is "writer", so matching has to
        // ignore case. The document holds this one agent only, and each call points it at a new
        // port.
        ASSERT_TRUE(write_json_pretty(
            data_dir() / "agents_registry.json",
            json{{"agents", json::array({{{"id", "Writer"},
                                          {"gateway_api_url",
                                           "http://127.0.0.1:" + std::to_string(port)}}})}}));
    }

    // GoogleTest builds a new fixture for each test, so the store starts empty there, but a key
    // set by one table row is still present in the next unless it is removed.
    platform::MemoryCredentialStore store_;
};

// The blank line ends the headers. No Content-Length is sent, so under HTTP/1.0 the body runs
// until the connection closes.
constexpr const char* kUp = "HTTP/1.0 200 OK\r\n\r\n{\"status\":\"ok\"}";

}  // namespace

// The gateway answers in every row, so the status word can only come from the profile. A missing
// config is named before a missing key: the first row lacks both and expects "no_config".
TEST_F(AgentHealth, GatewayUpStatusWordFollowsTheProfile) {
    struct Case {
        const char* name;
        const char* config;  // nullptr: no config.yaml
        bool store_key;
        // Empty means no problem, and the expected "online" value is derived from it.
        const char* error;
        bool profile_ready;
        // The provider as reported, not as written: "custom" comes back as "ollama", and a profile
        // without a config reports "deepseek".
        const char* provider;
        // Separate from readiness: the keyless ollama row is ready although has_key is false.
        bool has_key;
    } cases[] = {
        {"no config", nullptr, false, "no_config", false, "deepseek", false},
        {"no model", "model:\n  provider: deepseek\n", true, "no_model", false, "deepseek", true},
        {"blank model", "model:\n  default: '  '\n", true, "no_model", false, "deepseek", true},
        {"no key", "model:\n  provider: deepseek\n  default: deepseek-chat\n", false, "no_key",
         false, "deepseek", false},
        {"ready", "model:\n  provider: deepseek\n  default: deepseek-chat\n", true, "", true,
         "deepseek", true},
        {"ollama keyless", "model:\n  provider: ollama\n  default: llama3\n", false, "", true,
         "ollama", false},
        {"custom keyless", "model:\n  provider: custom\n  default: local\n", false, "", true,
         "ollama", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears the config.yaml of the row before. The error code keeps a home that does not
        // exist yet, as on the first pass, from throwing.
        fs::remove_all(home(), ec);
        // Removal has to succeed even when there is no such key, which is the case on the first
        // pass.
        ASSERT_TRUE(store_.remove("Quorvinelda/env/DEEPSEEK_API_KEY").ok());
        // The folder is made even without a config, so "no_config" stands for a profile that
        // exists but lacks its file.
        fs::create_directories(home() / "profiles/writer");
        if (c.config) write(home() / "profiles/writer/config.yaml", c.config);
        if (c.store_key) {
            ASSERT_TRUE(credentials::set_env_value(store_, home(), "DEEPSEEK_API_KEY", "sk-1"));
        }
        qv::test::OneShotServer gateway(kUp);
        register_writer(gateway.port());

        // Padded and in capitals: the id must be trimmed and matched without regard to case to
        // find "Writer" in the registry.
        json r = gateways::probe_agent_health(store_, " WRITER ");
        EXPECT_EQ(r["agent_id"], "writer");  // the folder's own spelling
        EXPECT_EQ(r["error"], c.error);
        // Online needs both a gateway and a usable profile. With the gateway up, "no_key" gives
        // false and the empty error of the ollama row gives true.
        EXPECT_EQ(r["online"], std::string(c.error).empty());
        EXPECT_EQ(r["gateway_online"], true);
        // True although this home has no interpreter: a gateway that answers is enough. With the
        // gateway down, the same kind of home gives false.
        EXPECT_EQ(r["configured"], true);
        EXPECT_EQ(r["profile_ready"], c.profile_ready);
        EXPECT_EQ(r["provider"], c.provider);
        EXPECT_EQ(r["has_key"], c.has_key);
        EXPECT_EQ(r["url"], "http://127.0.0.1:" + std::to_string(gateway.port()));
        // These two fields explain a gateway that is down, so they must be absent here rather than
        // empty.
        EXPECT_FALSE(r.contains("detail"));
        EXPECT_FALSE(r.contains("reason"));
        // The space after the path makes this match /health exactly, not a longer path that starts
        // the same way.
        EXPECT_NE(gateway.request().find("GET /health "), std::string::npos);
    }
}

// The ollama profile needs no key and stays ready in both rows, so the "gateway" error cannot be
// caused by the profile.
TEST_F(AgentHealth, GatewayDownIsTheStatusWhateverTheProfile) {
    write(home() / "profiles/writer/config.yaml", "model:\n  provider: ollama\n  default: x\n");
    struct Case {
        const char* name;
        std::string reply;   // empty: nothing listens
        const char* detail;  // nullptr: the connection's own error text
    } cases[] = {
        {"refused", "", nullptr},
        {"503", "HTTP/1.0 503 Service Unavailable\r\n\r\n", "HTTP 503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the condition so that the server lives until the row's checks are done.
        std::optional<qv::test::OneShotServer> gateway;
        if (!c.reply.empty()) gateway.emplace(c.reply);
        register_writer(gateway ? gateway->port() : qv::test::closed_port());
        json r = gateways::probe_agent_health(store_, "writer");
        EXPECT_EQ(r["online"], false);
        EXPECT_EQ(r["gateway_online"], false);
        EXPECT_EQ(r["configured"], false);  // no runtime installed in this home
        EXPECT_EQ(r["error"], "gateway");
        EXPECT_EQ(r["reason"], "not_installed");
        EXPECT_EQ(r["profile_ready"], true);
        // Asserted before the text is read, since get<std::string>() throws on a null value.
        ASSERT_TRUE(r["detail"].is_string());
        if (c.detail) {
            EXPECT_EQ(r["detail"], c.detail);
        } else {
            // The wording of a refused connection is not fixed here, so it only has to be present.
            EXPECT_FALSE(r["detail"].get<std::string>().empty());
        }
    }
}

TEST_F(AgentHealth, GatewayDownSaysWhy) {
    // An installed runtime: its interpreter and config.yaml.
    write(home() / "hermes-agent/venv/bin/python3", "");
    // This config belongs to the home, not to the profile. The loop clears only "profiles", so the
    // runtime stays configured in every row.
    write(home() / "config.yaml", "model:\n  provider: custom\n  default: local\n");
    const char* ready = "model:\n  provider: deepseek\n  default: deepseek-chat\n";
    struct Case {
        const char* name;
        const char* config;  // nullptr: no config.yaml in the profile
        bool store_key;
        bool other_listens;  // another program answers on the gateway's port
        // Profile problems come before the port: the last row has both a missing model and a held
        // port, and expects "no_model". Empty means that no cause was found.
        const char* reason;
    } cases[] = {
        {"no config", nullptr, true, false, "no_config"},
        {"no model", "model:\n  provider: deepseek\n", true, false, "no_model"},
        {"no key", ready, false, false, "no_key"},
        {"port held", ready, true, true, "port_held"},
        {"nothing known", ready, true, false, ""},
        {"a profile problem first", "model:\n  provider: deepseek\n", true, true, "no_model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(home() / "profiles", ec);
        fs::create_directories(home() / "profiles/writer");
        if (c.config) write(home() / "profiles/writer/config.yaml", c.config);
        ASSERT_TRUE(store_.remove("Quorvinelda/env/DEEPSEEK_API_KEY").ok());
        if (c.store_key) {
            ASSERT_TRUE(credentials::set_env_value(store_, home(), "DEEPSEEK_API_KEY", "sk-1"));
        }
        std::optional<qv::test::OneShotServer> other;
        // A 404 shows that something holds the port without being a healthy gateway, so the error
        // stays "gateway" and only the reason changes.
        if (c.other_listens) other.emplace("HTTP/1.0 404 Not Found\r\n\r\n");
        register_writer(other ? other->port() : qv::test::closed_port());
        json r = gateways::probe_agent_health(store_, "writer");
        EXPECT_EQ(r["error"], "gateway");
        EXPECT_EQ(r["configured"], true);
        EXPECT_EQ(r["reason"], c.reason);
    }
}

TEST_F(AgentHealth, ApiInfoNamesTheGatewayKeyAndHome) {
    ASSERT_TRUE(credentials::set_env_value(store_, home(), "API_SERVER_KEY", "srv-key"));
    // Nothing listens on this port. The address is taken from the registry, with no need for the
    // gateway to answer.
    register_writer(8901);
    json writer = gateways::hermes_api_info(store_, std::string("  writer "));
    EXPECT_EQ(writer["url"], "http://127.0.0.1:8901");
    EXPECT_EQ(writer["api_key"], "srv-key");
    EXPECT_EQ(writer["hermes_root"], home().string());
    EXPECT_EQ(writer["configured"], false);  // no runtime there

    // No agent named: the current agent, the master by default.
    json master = gateways::hermes_api_info(store_, std::nullopt);
    // The registry has no entry for the master, so this address is the default. The key is the
    // home's, the same as for the writer.
    EXPECT_EQ(master["url"], "http://127.0.0.1:8642");
    EXPECT_EQ(master["api_key"], "srv-key");
}
