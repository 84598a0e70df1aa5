// The agent chat relay against the stand-in gateway on a free loopback port, the agent's port
// coming from the agents registry.

#include "runtime/llm/chat_relay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/json_io.h"
#include "platform/credential_store.h"
#include "runtime/credentials/credentials.h"
#include "runtime/llm/chat_registry.h"
#include "runtime/llm/gateway_stream.h"
#include "support/standin_gateway.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace qv;

namespace {

// Sends chats over HTTP to a scripted gateway and checks the three visible results: the returned
// reply, the events emitted on the way and the requests the gateway recorded. A test starts a
// gateway, registers its port for the agent and calls relay, whose callbacks append to events_ or
// count master starts. Cancel tests run relay on a second thread, so events_ is guarded by mu_,
// and they wait for a known point before cancelling. A refused, cut or cancelled chat still comes
// back as a successful Result, with the failure described inside its JSON.
struct Event {
    std::string name;
    json payload;
    // Compares name and payload, so whole event vectors can be checked at once, order included.
    bool operator==(const Event&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Event. Failures then show the name and JSON instead of raw bytes.
void PrintTo(const Event& e, std::ostream* os) {
    *os << e.name << " " << e.payload.dump();
}

// GoogleTest builds a new fixture for each test, so events_ and the start counter begin empty.
// Within a test they carry over from one relay call to the next, which is why some tests note the
// event count first.
class ChatRelay : public qv::test::TempHome {
  protected:
    fs::path home() const { return local_dir() / "hermes"; }

    // The agent "writer" answers on the port.
    void register_writer(std::uint16_t port) {
        // The port is known once a gateway has been constructed, so tests call this afterwards. A
        // failed ASSERT here leaves this helper but not the test that called it.
        ASSERT_TRUE(write_json_pretty(
            data_dir() / "agents_registry.json",
            json{{"agents",
                  {{{"id", "writer"},
                    {"gateway_api_url", "http://127.0.0.1:" + std::to_string(port)}}}}}));
    }

    Result<json> relay(const llm::ChatRelayArgs& args) {
        // The callbacks capture the fixture, so a relay running on another thread must be joined
        // before the test ends.
        const llm::ChatRelayServices services{store_,
                                              [this](const std::string& name, const json& payload) {
                                                  std::lock_guard lock(mu_);
                                                  events_.push_back({name, payload});
                                                  // Wakes wait_events, which checks the count again
                                                  // under the same mutex, so an event that arrives
                                                  // before the wait begins is not missed.
                                                  cv_.notify_all();
                                              },
                                              [this](RuntimeState&, platform::CredentialStore&,
                                                     const fs::path&) { ++master_starts_; }};
        return llm::hermes_chat_proxy(services, state_, args);
    }
    // Leaves model_options unset; tests that need them assign them afterwards. An empty stream or
    // id lets a test see the relay's own default.
    static llm::ChatRelayArgs chat(std::optional<bool> stream, std::optional<std::string> id) {
        return {std::string("writer"), json::array({{{"role", "user"}, {"content", "hi"}}}), stream,
                std::move(id), std::nullopt};
    }
    // Waits (bounded) until `n` events have arrived.
    bool wait_events(std::size_t n) {
        std::unique_lock lock(mu_);
        // Returns at once if enough events are already there, and false after 30 seconds, so a
        // relay that emits nothing fails the test instead of hanging it.
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= n; });
    }
    // Returns a copy, so callers can walk the events without holding the lock.
    std::vector<Event> events() {
        std::lock_guard lock(mu_);
        return events_;
    }

    platform::MemoryCredentialStore store_;
    RuntimeState state_;
    int master_starts_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// The shape of a forwarded data line. The event member is present even when no event name applies,
// as an empty string.
json data(const char* text, const char* event = "") {
    return json{{"data", text}, {"event", event}};
}

// The closing event of a cancelled stream. It has no status, unlike the one for a stream that ran
// to its end.
const json kCancelled{{"cancelled", true}, {"done", true}};

}  // namespace

TEST(ChatRequestId, DefaultIdFromTheClock) {
    using namespace std::chrono;
    // The id is the nanoseconds since the epoch times 2654435769, kept to 64 bits. One nanosecond
    // gives the factor itself, and a time before the epoch counts as one nanosecond. Seven seconds
    // give 18581050383000000000, which wraps to 134306309290448384.
    const system_clock::time_point epoch{};
    EXPECT_EQ(llm::default_chat_request_id(epoch + nanoseconds(1)), "hermes-2654435769");
    EXPECT_EQ(llm::default_chat_request_id(epoch - seconds(5)), "hermes-2654435769");
    EXPECT_EQ(llm::default_chat_request_id(epoch), "hermes-0");
    // 2^64 / 2654435769 is about 6.95e9 ns: the product wraps.
    EXPECT_EQ(llm::default_chat_request_id(epoch + seconds(7)),
              "hermes-" + std::to_string(7'000'000'000ull * 2654435769ull));
}

TEST_F(ChatRelay, StreamsEventsInLineOrderAndSendsTheChatUnchanged) {
    // Pieces do not follow line ends. The text "data: {\"cho" is completed by the next piece, so
    // the relay must carry an unfinished line over before it can parse it.
    qv::test::StandinGateway gateway(json::parse(R"([{"raw": [
        ": warm-up\r\n", "event: reasoning\r\n",
        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"hm\"}}]}\r\n\r\ndata: {\"cho",
        "ices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n", "data: {\"choices\":[{\"delta\":",
        {"b64": "eyJjb250ZW50Ijoi5L2g"}, {"b64": "5aW9In19XX0KZGF0YTogW0RPTkVd"}]}])"));
    ASSERT_TRUE(gateway.running());
    register_writer(gateway.port());
    write(home() / ".env", "API_SERVER_KEY=k-123\n");

    // The stream flag is left empty and the id padded with blanks. The results show that an empty
    // flag means streaming, and that the trimmed id is used in both the reply and the event name.
    llm::ChatRelayArgs args = chat(std::nullopt, std::string("  abc  "));
    args.model_options = json{{"reasoning_effort", "low"}};
    auto reply = relay(args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The content joins the text of two data lines, "Hel" and "你好", while the reasoning text is
    // collected apart from it in thinking.
    EXPECT_EQ(*reply, json::parse(R"({"ok": true, "status": 200, "stream": true,
        "request_id": "abc", "content": "Hel你好", "thinking": "hm", "error": null})"));
    const std::string name = "hermes-chat-abc";
    // The name "reasoning" applies to the first data line and is cleared by the blank line after
    // it. The comment line sends nothing, the end mark is forwarded like other data, and the done
    // event follows it.
    EXPECT_EQ(
        events(),
        (std::vector<Event>{
            {name, data(R"({"choices":[{"delta":{"reasoning_content":"hm"}}]})", "reasoning")},
            {name, data(R"({"choices":[{"delta":{"content":"Hel"}}]})")},
            {name, data("{\"choices\":[{\"delta\":{\"content\":\"你好\"}}]}")},
            {name, data("[DONE]")},
            {name, json{{"done", true}, {"status", 200}}},
        }));
    EXPECT_EQ(master_starts_, 0);

    json records = gateway.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["path"], "/v1/chat/completions");
    // The key comes from the .env file written under home() above and goes out as a bearer token.
    EXPECT_EQ(records[0]["headers"]["authorization"], "Bearer k-123");
    EXPECT_EQ(records[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(records[0]["body"], json::parse(R"({"model": "hermes-agent", "stream": true,
        "messages": [{"role": "user", "content": "hi"}],
        "model_options": {"reasoning_effort": "low"}})"));
    // The id is no longer registered: a cancel now reaches nothing.
    llm::ChatRegistration again("abc");
    EXPECT_FALSE(again.cancelled());
}

TEST_F(ChatRelay, WholeAnswersAndRequestShape) {
    // The message text picks the scripted answer: "plain" and "fail" hit their own entries, and
    // "hi" falls through to the entry without a match.
    qv::test::StandinGateway gateway(json::parse(R"([
        {"match": "plain", "raw": ["hello"], "content_type": "text/plain"},
        {"match": "fail", "status": 500, "error": "boom"},
        {"chunks": ["Hi", " there"]}])"));
    ASSERT_TRUE(gateway.running());
    register_writer(gateway.port());

    llm::ChatRelayArgs args = chat(false, std::string("id-1"));
    args.model_options = json::array({1});  // not an object: dropped
    auto whole = relay(args);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ((*whole)["ok"], true);
    EXPECT_EQ((*whole)["status"], 200);
    // Without streaming the gateway's JSON is handed back whole under body, and the two chunks
    // appear as one message.
    EXPECT_EQ((*whole)["body"]["choices"][0]["message"]["content"], "Hi there");

    args.messages = json::array({{{"role", "user"}, {"content", "plain"}}});
    // An empty object is still an object, so it is sent on, unlike the array above, which is left
    // out of the request.
    args.model_options = json::object();
    // A body that is not JSON is wrapped under raw. A failed result would become null here and so
    // fail the comparison.
    EXPECT_EQ(relay(args).value_or(json()),
              json::parse(R"({"ok": true, "status": 200, "body": {"raw": "hello"}})"));
    args.messages = json::array({{{"role", "user"}, {"content", "fail"}}});
    // The reply's ok follows the HTTP status: a 500 gives false, with the gateway's error body
    // passed through unchanged.
    EXPECT_EQ(relay(args).value_or(json()), json::parse(R"({"ok": false, "status": 500,
        "body": {"error": {"message": "boom"}}})"));
    EXPECT_TRUE(events().empty());  // no event without streaming

    json records = gateway.records();
    // Records stand in call order, so index 0 is the array case and index 1 the empty object.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_FALSE(records[0]["body"].contains("model_options"));
    EXPECT_EQ(records[0]["body"]["stream"], false);
    EXPECT_EQ(records[1]["body"]["model_options"], json::object());
    EXPECT_FALSE(records[0]["headers"].contains("authorization"));  // no key stored
}

TEST_F(ChatRelay, UnauthorisedStreamWithoutDataLinesEndsWithOneDoneEvent) {
    // This gateway demands a key and none has been stored, so it answers 401.
    qv::test::StandinGateway gateway(json::array(), 0, "right-key");
    ASSERT_TRUE(gateway.running());
    register_writer(gateway.port());

    auto reply = relay(chat(true, std::nullopt));  // no id: the default one
    ASSERT_TRUE(reply.ok());
    const std::string id = (*reply)["request_id"];
    // The prefix "hermes-" is seven characters long, so the search from index 7 checks that digits
    // alone follow it.
    EXPECT_TRUE(id.starts_with("hermes-") && id.size() > 7 &&
                id.find_first_not_of("0123456789", 7) == std::string::npos)
        << id;
    // The refusal's body has no data lines, so nothing is forwarded before the done event, which
    // carries the 401.
    EXPECT_EQ(events(),
              (std::vector<Event>{{"hermes-chat-" + id, json{{"done", true}, {"status", 401}}}}));
    EXPECT_EQ((*reply)["ok"], false);
    // The refusal's body names its cause: that is the error, not a guess.
    EXPECT_EQ((*reply)["error"], "invalid api key");
    EXPECT_EQ((*reply)["content"], "");
}

TEST_F(ChatRelay, AnAnswerWithoutTextIsBlamedOnAStoredKey) {
    qv::test::StandinGateway gateway(json::parse(R"([{"raw": ["data: [DONE]\n\n"]}])"));
    register_writer(gateway.port());
    auto reply = relay(chat(true, std::string("x")));
    ASSERT_TRUE(reply.ok());
    // A finished stream with status 200 is still not ok when it brought no text. With no key
    // stored there is nothing to blame, and the error stays null.
    EXPECT_EQ((*reply)["ok"], false);
    EXPECT_EQ((*reply)["error"], nullptr);
    // With a key stored for the agent's provider (deepseek, the default) the answer is blamed on
    // it.
    ASSERT_TRUE(credentials::write_env_key_credential(store_, "DEEPSEEK_API_KEY", "sk").ok());
    // The single scripted entry answers this second call too, so the stored key is the one thing
    // that changed.
    auto blamed = relay(chat(true, std::string("x")));
    ASSERT_TRUE(blamed.ok());
    EXPECT_EQ((*blamed)["error"], "llm_auth");
}

TEST_F(ChatRelay, ARefusalWithAJsonBodyGivesTheGatewaysOwnMessage) {
    qv::test::StandinGateway gateway(
        json::parse(R"([{"status": 500, "error": "rate limit exceeded"}])"));
    register_writer(gateway.port());
    // A stored key is what led to llm_auth in the test before. Here the gateway gives its own
    // message, and that must win over blaming the key.
    ASSERT_TRUE(credentials::write_env_key_credential(store_, "DEEPSEEK_API_KEY", "sk").ok());
    auto reply = relay(chat(true, std::string("busy")));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ((*reply)["ok"], false);
    EXPECT_EQ((*reply)["status"], 500);
    EXPECT_EQ((*reply)["error"], "rate limit exceeded");
    EXPECT_EQ(events(),
              (std::vector<Event>{{"hermes-chat-busy", json{{"done", true}, {"status", 500}}}}));
}

TEST_F(ChatRelay, GatewayDownGivesTheGatewayReplyAndNoEvent) {
    // The inner block destroys the gateway again, leaving a port number on which the test no
    // longer has a listener.
    std::uint16_t port = 0;
    {
        qv::test::StandinGateway gone(json::array());
        port = gone.port();
    }
    register_writer(port);
    for (bool stream : {true, false}) {
        auto reply = relay(chat(stream, std::string("down")));
        // A failed connection is not a failed Result. The reply carries the error, and its status
        // is 0 because no HTTP answer arrived.
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ((*reply)["error"], "gateway");
        EXPECT_EQ((*reply)["ok"], false);
        EXPECT_EQ((*reply)["status"], 0);
        EXPECT_TRUE((*reply)["detail"].is_string());
    }
    // Even the streamed call sends no done event here, so a listener learns of this failure from
    // the reply alone.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(master_starts_, 0);  // a profile's gateway is not started
}

TEST_F(ChatRelay, CutStreamEndsWithTheReadErrorAndKeepsWhatArrived) {
    // Cut inside a chunked body (the transfer fails), and a body without length that simply
    // ends at the close before the answer's end mark: both end as read errors, the partial
    // answer kept in the reply.
    qv::test::StandinGateway gateway(json::parse(R"([
        {"match": "chunked", "raw": ["data: {\"content\":\"a\",\"thinking\":\"t\"}\n",
                                     "data: {\"cont"], "chunked": true, "cut": true},
        {"raw": ["data: {\"content\":\"a\",\"thinking\":\"t\"}\n", "data: {\"cont"]}])"));
    register_writer(gateway.port());
    // The word serves as request id, message text and script selector: "chunked" matches the first
    // entry, and "close" falls to the second.
    for (const char* framing : {"chunked", "close"}) {
        // Events from the previous round are still in the list, so this round's begin at this
        // index.
        const std::size_t before = events().size();
        llm::ChatRelayArgs args = chat(true, std::string(framing));
        args.messages = json::array({{{"role", "user"}, {"content", framing}}});
        auto reply = relay(args);
        ASSERT_TRUE(reply.ok());
        // The wording of a failed transfer is not fixed here, so it need only be non-empty. The
        // body that merely ended must give the relay's own constant.
        const std::string error = (*reply).value("error", "");
        EXPECT_FALSE(error.empty()) << framing;
        if (std::string_view(framing) == "close") {
            EXPECT_EQ(error, llm::kStreamEndedEarly);
        }
        // The status stays 200 because the head arrived before the cut. Unlike the reply to a
        // finished stream, this one has no stream or request_id member.
        EXPECT_EQ(*reply, (json{{"content", "a"},
                                {"error", error},
                                {"ok", false},
                                {"status", 200},
                                {"thinking", "t"}}))
            << framing;
        // A transfer that failed drops its unfinished line; a body that ended hands it on as
        // its last data line.
        std::vector<json> expected = {data(R"({"content":"a","thinking":"t"})")};
        if (std::string_view(framing) == "close") expected.push_back(data(R"({"cont)"));
        // On a read error the closing event carries the error text in place of the status, and it
        // matches the error in the reply.
        expected.push_back(json{{"done", true}, {"error", error}});
        std::vector<json> got;
        for (std::size_t i = before; i < events().size(); ++i) got.push_back(events()[i].payload);
        EXPECT_EQ(got, expected) << framing;
    }
}

TEST_F(ChatRelay, CancelStopsTheCallWhileTheGatewayIsSilent) {
    qv::test::StandinGateway gateway(json::parse(R"([
        {"match": "head", "raw": [], "hold_before_head": true},
        {"raw": ["data: 1\n\n", {"hold": true}, "data: 2\n\n"]}])"));
    register_writer(gateway.port());

    // Silent after the first line: the cancel ends the call before the next piece.
    Result<json> reply = json();
    std::thread call([&] { reply = relay(chat(true, std::string("stop-me"))); });
    // The first event proves that the id is registered and the stream has begun. A cancel sent
    // before registration would be lost, and the call would go on waiting.
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(llm::llm_cancel_plain_chat("stop-me"), (json{{"ok", true}}));
    // The other thread writes reply without a lock, so it must be joined before reply is read.
    call.join();
    ASSERT_TRUE(reply.ok());
    // A cancelled reply has just these two members: no status and no partial text, unlike the
    // reply for a cut stream.
    EXPECT_EQ(*reply, (json{{"error", "cancelled"}, {"ok", false}}));
    EXPECT_EQ(events(), (std::vector<Event>{{"hermes-chat-stop-me", data("1")},
                                            {"hermes-chat-stop-me", kCancelled}}));
    json records = gateway.records();
    EXPECT_EQ(records[0]["pieces_sent"], 1);
    EXPECT_EQ(records[0]["client_closed"], true);  // the connection was closed

    // Before the answer's head, streamed or not.
    for (bool stream : {true, false}) {
        const std::size_t before = events().size();
        // The id "early" serves both rounds. That works because the first call's registration ends
        // with it, so the second starts with an uncancelled token.
        llm::ChatRelayArgs args = chat(stream, std::string("early"));
        args.messages = json::array({{{"role", "user"}, {"content", "head"}}});
        // The count that will include this round's request. One record exists from "stop-me", so
        // the first round waits for 2 and the second for 3.
        const int arrived = static_cast<int>(gateway.records(false).size()) + 1;
        std::thread waiting([&] { reply = relay(args); });
        (void)gateway.records(false, arrived);  // the gateway has the request
        (void)llm::llm_cancel_plain_chat("early");
        waiting.join();
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(*reply, (json{{"error", "cancelled"}, {"ok", false}}));
        auto got = events();
        // A streamed call that is cancelled before any data still sends its closing event, while
        // an unstreamed one sends none.
        if (stream) {
            ASSERT_EQ(got.size(), before + 1);
            EXPECT_EQ(got.back(), (Event{"hermes-chat-early", kCancelled}));
        } else {
            EXPECT_EQ(got.size(), before);
        }
    }
    records = gateway.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1]["client_closed"], true);
    EXPECT_EQ(records[2]["client_closed"], true);
}

TEST_F(ChatRelay, AlreadyCancelledIdIsAnsweredWithoutAPost) {
    qv::test::StandinGateway gateway(json::array());
    register_writer(gateway.port());
    // Keeps the registry entry alive with its token already cancelled. The relay trims " held " to
    // the same id, shares that token and finds itself cancelled before it begins.
    llm::ChatRegistration holder("held");
    (void)llm::llm_cancel_plain_chat("held");
    EXPECT_EQ(relay(chat(true, std::string(" held "))).value_or(json()),
              (json{{"error", "cancelled"}, {"ok", false}}));
    // Although streaming was asked for, no cancelled event is sent, because the call ends before
    // any request goes out.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(gateway.records().empty());
}
