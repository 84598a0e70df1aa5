// Plain chats on a private runtime home against a scripted loopback provider: the settings the
// body takes from config.yaml, the refusals, and a cancel while the provider holds its answer.

#include "runtime/llm/plain_chat.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/credential_store.h"
#include "runtime/credentials/key_credentials.h"
#include "runtime/llm/chat_registry.h"
#include "support/scripted_server.h"
#include "support/temp_home.h"

using json = nlohmann::json;
using namespace qv;
using namespace qv::llm;
namespace fs = std::filesystem;

namespace {

const DeploymentRecord kRecord{};  // no provider hosts: no default base URLs

// Content-Length tells the client where the body ends, so the reply is complete without the
// connection being closed.
std::string http_json(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body starts four characters after the start of the blank line, past \r\n\r\n. The request
// must contain that separator.
json body_of(const std::string& request) {
    return json::parse(request.substr(request.find("\r\n\r\n") + 4));
}

class PlainChat : public test::TempHome {
  protected:
    // The base SetUp runs first to make the private home. The server has to be up before
    // configure(), because base() puts its port into config.yaml.
    void SetUp() override {
        TempHome::SetUp();
        server_ = std::make_unique<test::ScriptedServer>([](auto& s, const std::string&) {
            test::send(s, http_json(R"({"choices":[{"message":{"content":"pong"}}]})"));
        });
    }
    fs::path home() const { return local_dir() / "hermes"; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
    // The two slashes after the base URL are deliberate: the request line must still read
    // /chat/completions. Indented lines in extra continue the model block, and an unindented one
    // starts a new section.
    void configure(const fs::path& folder, const std::string& extra) {
        write(folder / "config.yaml",
              "model:\n  provider: deepseek\n  default: ds-chat\n  base_url: " + base() + "//\n" +
                  extra);
    }
    PlainChatServices services() { return PlainChatServices{store_, kRecord, {}}; }
    // Requests are numbered from 0 in order of arrival across the whole test. at() throws when
    // fewer arrived, so a call that was never sent fails the test.
    json sent(std::size_t i) { return body_of(server_->requests().at(i)); }

    platform::MemoryCredentialStore store_;
    std::unique_ptr<test::ScriptedServer> server_;
};

}  // namespace

TEST_F(PlainChat, TakesTheAgentsSettings) {
    // The key is stored once for the runtime home, and the profile agent below uses it as well.
    ASSERT_TRUE(credentials::write_env_key_credential(store_, "DEEPSEEK_API_KEY", "sk-1"));
    // The two files differ in effort and in temperature, so each body shows which file it was
    // built from.
    configure(home(), "  temperature: 0.2\nagent:\n  reasoning_effort: false\n");
    configure(home() / "profiles/writer",
              "  temperature: warm\nagent:\n  reasoning_effort: high\n");

    auto chat =
        llm_plain_chat(services(), std::nullopt, {{"user", "hi"}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ((*chat)["content"], "pong");
    EXPECT_EQ((*chat)["provider"], "deepseek");
    json body = sent(0);
    EXPECT_EQ(body["temperature"], 0.2);
    EXPECT_EQ(body["max_tokens"], 4096);  // stored "false": effort none
    EXPECT_EQ(body["thinking"], json::parse(R"({"type":"disabled"})"));
    EXPECT_NE(server_->requests().at(0).find("POST /chat/completions HTTP/1.1"), std::string::npos);
    EXPECT_NE(server_->requests().at(0).find("Authorization: Bearer sk-1"), std::string::npos);

    // A profile agent: its own config.yaml, the runtime home's key; a blank effort falls back.
    chat = llm_plain_chat(services(), "writer", {{"user", "hi"}}, std::nullopt, "  ");
    ASSERT_TRUE(chat) << chat.error();
    body = sent(1);
    // "warm" is not a number, so the chat falls back to 0.7 instead of failing. The high effort
    // also raises the token limit, 16384 against the 4096 sent with no effort.
    EXPECT_EQ(body["temperature"], 0.7);
    EXPECT_EQ(body["max_tokens"], 16384);
    EXPECT_EQ(body["reasoning_effort"], "high");

    // The home's file stores false, which gave 4096 above. An effort passed by the caller wins
    // over it, in any case, and so does "MASTER" as a name for the home.
    chat = llm_plain_chat(services(), "MASTER", {{"user", "hi"}}, std::nullopt, "HIGH");
    ASSERT_TRUE(chat);
    EXPECT_EQ(sent(2)["max_tokens"], 16384);

    // A completion: its system turn, no effort whatever is stored, its own limits.
    auto done = llm_plain_complete(services(), "writer", "  list  ");
    // The writer profile stores a high effort, so the missing reasoning_effort and the 2048 limit
    // prove that a completion ignores it. The prompt is trimmed before it is sent.
    ASSERT_TRUE(done) << done.error();
    body = sent(3);
    EXPECT_EQ(body["max_tokens"], 2048);
    EXPECT_EQ(body["temperature"], 0.3);
    EXPECT_FALSE(body.contains("reasoning_effort"));
    EXPECT_EQ(body["messages"], json::parse(R"([
        {"content":"Reply with the requested JSON only. No tools. No markdown.","role":"system"},
        {"content":"list","role":"user"}])"));
}

TEST_F(PlainChat, RefusesWithoutCallingTheProvider) {
    // A refusal comes back as its JSON object and a failed result as a JSON string, so one
    // comparison also tells which of the two it was.
    const auto chat = [&](std::optional<std::string> agent, std::vector<PlainChatMessage> m) {
        auto r = llm_plain_chat(services(), agent, std::move(m), std::nullopt, std::nullopt);
        return r ? *r : json(r.error());
    };
    // There is no config.yaml yet, so these replies show that the prompt and the agent id are
    // checked before the settings.
    EXPECT_EQ(llm_plain_complete(services(), std::nullopt, " \t").value(),
              json::parse(R"({"ok":false,"error":"empty prompt"})"));
    EXPECT_EQ(chat(std::nullopt, {}), json::parse(R"({"ok":false,"error":"empty prompt"})"));
    EXPECT_EQ(chat(std::nullopt, {{"user", " "}}),
              json::parse(R"({"ok":false,"error":"empty prompt"})"));
    EXPECT_EQ(chat("../x", {{"user", "hi"}}),
              json::parse(R"({"ok":false,"error":"invalid agent id"})"));
    EXPECT_EQ(chat(std::nullopt, {{"user", "hi"}}),
              json::parse(R"({"ok":false,"error":"no_llm","provider":"","model":""})"));
    // A provider without a model is still no_llm, but the reply now names the provider. With the
    // settings complete, the next refusal is the missing key.
    write(home() / "config.yaml", "model:\n  provider: anthropic\n");
    EXPECT_EQ(chat(std::nullopt, {{"user", "hi"}}),
              json::parse(R"({"ok":false,"error":"no_llm","provider":"anthropic","model":""})"));
    configure(home(), "");
    EXPECT_EQ(chat(std::nullopt, {{"user", "hi"}}),
              json::parse(R"({"ok":false,"error":"no_api_key","provider":"deepseek"})"));
    EXPECT_TRUE(server_->requests().empty());

    // A local server needs no key; a system turn alone is a prompt.
    write(home() / "config.yaml",
          "model:\n  provider: custom\n  default: llama\n  base_url: " + base() + "\n");
    EXPECT_EQ(chat(std::nullopt, {{"system", "only"}})["ok"], true);
    EXPECT_EQ(server_->requests().at(0).find("Authorization"), std::string::npos);

    // A keyring that cannot be asked stops a provider that needs a key, not a local server.
    store_.fail_reads("the system keyring did not answer");
    EXPECT_EQ(chat(std::nullopt, {{"user", "hi"}})["ok"], true);
    configure(home(), "");
    EXPECT_EQ(chat(std::nullopt, {{"user", "hi"}}), json("the system keyring did not answer"));
    // The two requests are the local server's, one before and one after the keyring failure; the
    // deepseek chat sent none.
    EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(PlainChat, CancelEndsTheCallWhileTheProviderHolds) {
    // The handler sets both promises from the server's side by reference. They are declared before
    // the server so that they outlive it, and each can be set once, so this server may take a
    // single request.
    std::promise<bool> closed;
    auto seen_close = closed.get_future();
    std::promise<void> arrived;
    test::ScriptedServer holding([&](auto& s, const std::string&) {
        arrived.set_value();
        closed.set_value(test::wait_for_close(s));
    });
    write(home() / "config.yaml",
          "model:\n  provider: custom\n  default: llama\n  base_url: http://127.0.0.1:" +
              std::to_string(holding.port()) + "\n");
    // The chat blocks until it is answered or cancelled, so it runs on its own thread. Its id has
    // spaces around it, and the cancel below finds it by the trimmed form.
    auto call = std::async(std::launch::async, [&] {
        return llm_plain_chat(services(), std::nullopt, {{"user", "hi"}}, " req-1 ", std::nullopt);
    });
    // Without this wait the cancel could come before the chat has registered its id or sent
    // anything.
    arrived.get_future().wait();
    EXPECT_EQ(llm_cancel_plain_chat("req-1"), json::parse(R"({"ok":true})"));
    auto out = call.get();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, json::parse(R"({"ok":false,"error":"cancelled"})"));
    // The provider saw its connection close, so the cancel ended the exchange itself and did not
    // merely stop waiting for it.
    EXPECT_TRUE(seen_close.get());

    // An id registered and cancelled already: cancelled at once, nothing sent.
    auto token = register_plain_chat_request("req-2");
    token->cancel();
    auto again = llm_plain_chat(services(), std::nullopt, {{"user", "hi"}}, "req-2", std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["error"], "cancelled");
    EXPECT_EQ(holding.requests().size(), 1u);
}
