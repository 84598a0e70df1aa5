// Direct provider calls: the three request shapes byte for byte, the reply forms, and the
// exchange against a scripted loopback provider (cancel, body limit, redirect, send failures).

#include "runtime/llm/provider_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "support/scripted_server.h"

using json = nlohmann::json;
using namespace qv;
using namespace qv::llm;

namespace {

// The key holds + and / so that escaping shows: it becomes k%2B%2Fy in the Gemini URL and stays
// k+/y in a header. The effort is left unset, so a test that wants thinking has to ask for it.
PlainChatRequest request_for(std::string provider, std::vector<PlainChatMessage> messages) {
    PlainChatRequest r;
    r.provider = std::move(provider);
    r.base_url = "https://api.example.test";
    r.messages = std::move(messages);
    r.model = "m-1";
    r.api_key = "k+/y";
    r.temperature = 0.2;
    r.max_tokens = 4096;
    return r;
}

// The name is compared with its exact case. nullopt means the header is absent, which the key
// tests need to tell from one sent with an empty value.
std::optional<std::string> header(const platform::HttpRequest& r, std::string_view name) {
    for (const auto& h : r.headers) {
        if (h.name == name) return h.value;
    }
    return std::nullopt;
}

}  // namespace

// The match is exact, so "Gemini" or "anthropic " with a space falls through to the OpenAI chat
// shape without an error. Ids have to be normalised before they get here.
TEST(ProviderRequest, ShapeFollowsTheExactProviderId) {
    EXPECT_EQ(request_shape("gemini"), RequestShape::Gemini);
    EXPECT_EQ(request_shape("anthropic"), RequestShape::Anthropic);
    EXPECT_EQ(request_shape("minimax"), RequestShape::Anthropic);
    for (const char* other : {"Gemini", "google", "deepseek", "custom", "", "anthropic "}) {
        EXPECT_EQ(request_shape(other), RequestShape::OpenAiChat) << other;
    }
}

TEST(ProviderRequest, BuildsEachShapeByteForByte) {
    // The turns are chosen to stress the mapping: an assistant turn comes before any user turn,
    // two system turns stand apart, and "System" with a capital is not the system role.
    const std::vector<PlainChatMessage> convo = {
        {"system", "S1"}, {"assistant", "a"}, {"System", "s"}, {"system", "S2"}, {"user", "u"}};
    struct Case {
        const char* provider;
        const char* base;
        const char* effort;
        const char* url;
        // Null means that just the URL is checked for that row.
        const char* body;
    };
    // The OpenAI shape keeps the turns as they are. The other two join the system turns with a
    // blank line and send "System" as a user turn. Anthropic puts a "." user turn in front when
    // the first one is the assistant's, and leaves the temperature out; Gemini renames assistant
    // to model and adds no turn. A version already in the base URL is not repeated: /v1 gives
    // /v1/messages, and /v1beta anywhere in a Gemini path is kept.
    const Case cases[] = {
        {"deepseek", "https://api.example.test", "", "https://api.example.test/chat/completions",
         R"({"max_tokens":4096,"messages":[{"content":"S1","role":"system"},{"content":"a","role":"assistant"},{"content":"s","role":"System"},{"content":"S2","role":"system"},{"content":"u","role":"user"}],"model":"m-1","temperature":0.2})"},
        {"anthropic", "https://api.example.test", "", "https://api.example.test/v1/messages",
         R"({"max_tokens":4096,"messages":[{"content":".","role":"user"},{"content":"a","role":"assistant"},{"content":"s","role":"user"},{"content":"u","role":"user"}],"model":"m-1","system":"S1\n\nS2"})"},
        {"minimax", "https://api.example.test/v1", "", "https://api.example.test/v1/messages",
         nullptr},
        {"anthropic", "https://api.example.test/v1beta", "",
         "https://api.example.test/v1beta/v1/messages", nullptr},
        {"gemini", "https://api.example.test", "",
         "https://api.example.test/v1beta/models/m-1:generateContent?key=k%2B%2Fy",
         R"({"contents":[{"parts":[{"text":"a"}],"role":"model"},{"parts":[{"text":"s"}],"role":"user"},{"parts":[{"text":"u"}],"role":"user"}],"generationConfig":{"maxOutputTokens":4096,"temperature":0.2},"systemInstruction":{"parts":[{"text":"S1\n\nS2"}]}})"},
        {"gemini", "https://h.test/x/v1beta/y", "",
         "https://h.test/x/v1beta/y/models/m-1:generateContent?key=k%2B%2Fy", nullptr},
        // A chat at the strongest effort: the thinking budget leaves room for the answer.
        {"anthropic", "https://api.example.test", "xhigh", "https://api.example.test/v1/messages",
         R"({"max_tokens":16384,"messages":[{"content":".","role":"user"},{"content":"a","role":"assistant"},{"content":"s","role":"user"},{"content":"u","role":"user"}],"model":"m-1","system":"S1\n\nS2","thinking":{"budget_tokens":15360,"type":"enabled"}})"},
    };
    for (const auto& c : cases) {
        auto r = request_for(c.provider, convo);
        r.base_url = c.base;
        r.reasoning_effort = c.effort;
        // The thinking budget comes out of max_tokens: of 16384 tokens, 15360 go to thinking and
        // 1024 are left for the answer.
        if (std::string_view(c.effort) == "xhigh") r.max_tokens = 16384;
        const auto http = provider_http_request(r);
        EXPECT_EQ(http.method, "POST");
        EXPECT_EQ(http.url, c.url) << c.provider;
        if (c.body) {
            // Comparing whole strings works because nlohmann::json writes object members in sorted
            // order, so the same request gives the same bytes.
            EXPECT_EQ(http.body, c.body) << c.provider;
        }
        EXPECT_EQ(header(http, "Content-Type"), "application/json");
    }
}

// Each shape has one place for the key: a bearer header, x-api-key, or the URL. A key in a second
// place could reach a log or a host that has no use for it.
TEST(ProviderRequest, KeysTravelOnlyWhereTheShapePutsThem) {
    auto openai = provider_http_request(request_for("deepseek", {{"user", "u"}}));
    EXPECT_EQ(header(openai, "Authorization"), "Bearer k+/y");
    EXPECT_EQ(header(openai, "x-api-key"), std::nullopt);

    auto anthropic = provider_http_request(request_for("anthropic", {{"user", "u"}}));
    EXPECT_EQ(header(anthropic, "x-api-key"), "k+/y");
    EXPECT_EQ(header(anthropic, "anthropic-version"), "2023-06-01");
    EXPECT_EQ(header(anthropic, "Authorization"), std::nullopt);

    auto gemini = provider_http_request(request_for("gemini", {{"user", "u"}}));
    EXPECT_EQ(gemini.headers.size(), 1u);  // Content-Type only: the key is in the URL

    // An empty key must leave the header out altogether; "Bearer " with nothing after it is not
    // the same as no credentials.
    for (const char* p : {"deepseek", "anthropic", "gemini"}) {
        auto r = request_for(p, {});
        r.api_key.clear();
        auto http = provider_http_request(r);
        EXPECT_EQ(header(http, "Authorization"), std::nullopt) << p;
        EXPECT_EQ(header(http, "x-api-key"), std::nullopt) << p;
    }
    // With no turns at all, the "." user turn still goes in, so the Anthropic message list is not
    // empty.
    auto anthropic_empty = request_for("anthropic", {});
    EXPECT_EQ(json::parse(provider_http_request(anthropic_empty).body)["messages"],
              json::parse(R"([{"content":".","role":"user"}])"));
    // Blank system turns are dropped, and with none left the systemInstruction member is left out
    // instead of being sent empty. Gemini gets no filler turn, so contents is an empty array.
    auto gemini_empty = request_for("gemini", {{"system", " "}, {"system", ""}});
    auto body = json::parse(provider_http_request(gemini_empty).body);
    EXPECT_EQ(body["contents"], json::array());
    EXPECT_FALSE(body.contains("systemInstruction"));
}

// JSON has no NaN, and nlohmann::json writes a non-finite number as null, so the body still
// parses.
TEST(ProviderRequest, NonFiniteTemperatureGoesOutAsNull) {
    auto r = request_for("deepseek", {{"user", "u"}});
    r.temperature = std::nan("");
    EXPECT_TRUE(json::parse(provider_http_request(r).body)["temperature"].is_null());
}

TEST(ProviderRequest, ReadsEveryReplyForm) {
    const auto r = request_for("deepseek", {{"user", "u"}});
    struct Case {
        int status;
        const char* reply;
        bool ok;
        // Null marks a row that expects an error reply; the last column is then the error text
        // instead of the thinking.
        const char* content;
        const char* thinking_or_error;
    };
    // A status below 400 is read as an answer, even 399, and is ok when it has content or
    // thinking. Blank reasoning_content falls through to reasoning. Text pieces are joined before
    // trimming, so "a", "b" and " " give "ab". From 400 up, error.message or a plain error string
    // is passed on, an empty one included, and other forms become provider_http.
    const Case cases[] = {
        {200, R"({"choices":[{"message":{"content":"  hi  "}}]})", true, "hi", ""},
        {200, R"({"choices":[{"message":{"content":"   "}}]})", false, "", ""},
        {200, R"({"choices":[{"message":{"content":"","reasoning_content":" why "}}]})", true, "",
         "why"},
        {200, R"({"choices":[{"message":{"content":"","reasoning_content":" ","reasoning":"r"}}]})",
         true, "", "r"},
        {200, R"({"choices":[{"message":{"content":["a",{"text":"b"},{"x":1}," "]}}]})", true, "ab",
         ""},
        // Anthropic blocks: thinking blocks carry no text.
        {200, R"({"content":[{"type":"thinking","thinking":"t"},{"type":"text","text":" x "}]})",
         true, "x", ""},
        {200, R"({"content":" top "})", true, "top", ""},
        // Gemini parts, white space kept, thought summaries with text included.
        {200,
         R"({"candidates":[{"content":{"parts":[{"text":" a"},{"inline":1},{"thought":true,"text":"b "}]}}]})",
         true, " ab ", ""},
        {399, R"(not json)", false, "", ""},
        {200, R"({"choices":[]})", false, "", ""},
        {400, R"({"error":{"message":"bad model"}})", false, nullptr, "bad model"},
        {401, R"({"error":{"message":""}})", false, nullptr, ""},
        {429, R"({"error":"slow down"})", false, nullptr, "slow down"},
        {500, R"({"error":{"message":5}})", false, nullptr, "provider_http"},
        {502, R"({})", false, nullptr, "provider_http"},
    };
    for (const auto& c : cases) {
        // Parsing runs without exceptions, and text that is not JSON is handed on as an empty
        // object, which gives empty content and ok false at status 399.
        auto parsed = json::parse(c.reply, nullptr, false);
        auto out = provider_result(r, c.status, parsed.is_discarded() ? json::object() : parsed);
        EXPECT_EQ(out["ok"], c.ok) << c.reply;
        EXPECT_EQ(out["status"], c.status);
        EXPECT_EQ(out["provider"], "deepseek");
        if (c.content) {
            EXPECT_EQ(out["content"], c.content) << c.reply;
            EXPECT_EQ(out["thinking"], c.thinking_or_error) << c.reply;
            EXPECT_EQ(out["model"], "m-1");
            // The two reply forms do not mix: an answer has no error member, even when ok is
            // false, and an error has no content.
            EXPECT_FALSE(out.contains("error"));
        } else {
            EXPECT_EQ(out["error"], c.thinking_or_error) << c.reply;
            EXPECT_FALSE(out.contains("content"));
        }
    }
}

namespace {

using test::ScriptedServer;
using test::send;

std::string http_reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// The time limit keeps a call that hangs from holding up the whole test run. The key is a plain
// word, so it can be searched for in the raw request.
PlainChatRequest local_request(const ScriptedServer& server, std::string provider) {
    auto r = request_for(std::move(provider), {{"user", "hello"}});
    r.base_url = "http://127.0.0.1:" + std::to_string(server.port());
    r.api_key = "sekret";
    r.time_limit_secs = 30;
    return r;
}

}  // namespace

TEST(ProviderCall, SendsTheRequestAndReadsTheReply) {
    ScriptedServer server([](auto& s, const std::string&) {
        send(s, http_reply(200, R"({"choices":[{"message":{"content":"pong"}}]})"));
    });
    auto out = plain_llm_completion(local_request(server, "deepseek"));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["content"], "pong");
    const std::string req = server.requests().at(0);
    // rfind with position 0 tests for a prefix, so the request line has to be the very start of
    // the request.
    EXPECT_EQ(req.rfind("POST /chat/completions HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(req.find("\r\nAuthorization: Bearer sekret\r\n"), std::string::npos);
    // The body must begin right after the blank line and start with max_tokens, the first member
    // in sorted order.
    EXPECT_NE(req.find("\r\n\r\n{\"max_tokens\":4096,\"messages\":"), std::string::npos);
}

TEST(ProviderCall, OversizedOrBrokenRepliesCountAsUnreadable) {
    // The declared length is one byte over the limit while a single byte is sent, so the test
    // needs no huge body.
    ScriptedServer big([](auto& s, const std::string&) {
        send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kMaxProviderReplyBytes + 1) +
                    "\r\n\r\n{");
    });
    auto out = plain_llm_completion(local_request(big, "deepseek"));
    // An unreadable body is not a failed call: the status did arrive, so the result is a normal
    // reply with status 200, empty content and ok false.
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(
        *out,
        json::parse(
            R"({"content":"","model":"m-1","ok":false,"provider":"deepseek","status":200,"thinking":""})"));

    // The handler stops long before the 100 bytes it declared. The status alone still makes this
    // an error reply, and with no readable message the text falls back to provider_http.
    ScriptedServer cut([](auto& s, const std::string&) {
        send(s, "HTTP/1.1 503 X\r\nContent-Length: 100\r\n\r\n{\"error\":");
    });
    out = plain_llm_completion(local_request(cut, "gemini"));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["error"], "provider_http");
    EXPECT_EQ((*out)["status"], 503);
}

TEST(ProviderCall, FailuresBeforeAReplyNameNoKey) {
    std::uint16_t closed_port;
    {
        // The server lives just long enough to get a free port. Once it is gone nothing listens
        // there, and the connection is refused.
        ScriptedServer gone([](auto&, const std::string&) {});
        closed_port = gone.port();
    }
    // Gemini is the shape to test here because its key is part of the URL. The error should name
    // the address that failed, path included, but without the key.
    auto r = request_for("gemini", {{"user", "u"}});
    r.api_key = "very-secret";
    r.base_url = "http://127.0.0.1:" + std::to_string(closed_port);
    auto out = plain_llm_completion(r);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().find("very-secret"), std::string::npos) << out.error();
    EXPECT_NE(out.error().find("/v1beta/models/m-1:generateContent"), std::string::npos);

    r.base_url = "not a url";
    EXPECT_FALSE(plain_llm_completion(r));
}

TEST(ProviderCall, RedirectToAnotherOriginDropsTheKey) {
    // The target is started first because its port goes into the Location header of the other
    // server.
    ScriptedServer target([](auto& s, const std::string&) {
        send(s, http_reply(200, R"({"content":[{"text":"moved"}]})"));
    });
    // The name localhost and the other port make this a different origin, although both servers
    // run on the same machine. A 307 keeps the method and body, so the call is repeated in full at
    // the new address.
    const std::string location =
        "http://localhost:" + std::to_string(target.port()) + "/v1/messages";
    ScriptedServer first([&](auto& s, const std::string&) {
        send(s, "HTTP/1.1 307 X\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    });
    auto out = plain_llm_completion(local_request(first, "anthropic"));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["content"], "moved");
    EXPECT_NE(first.requests().at(0).find("x-api-key: sekret"), std::string::npos);
    const std::string second = target.requests().at(0);
    // The search covers the whole second request, so the key may not turn up in another header or
    // in the body either. Headers that hold no secret still go along, as the version header shows.
    EXPECT_EQ(second.find("sekret"), std::string::npos) << second;
    EXPECT_NE(second.find("anthropic-version: 2023-06-01"), std::string::npos);
}

TEST(ProviderCall, CancelDropsTheConnectionAtOnce) {
    std::promise<bool> closed;
    auto seen_close = closed.get_future();
    // The transport and the promise are declared before the server whose handler uses them, so
    // they outlive it. The cancel object is set before the server exists, which means the handler
    // cannot meet a null pointer.
    auto transport = ProviderTransport{};
    transport.cancel = std::make_shared<platform::HttpCancel>();
    ScriptedServer silent([&](auto& s, const std::string&) {
        transport.cancel->cancel();  // the request has arrived: stop waiting for the answer
        closed.set_value(test::wait_for_close(s));
    });
    auto out = plain_llm_completion(local_request(silent, "deepseek"), transport);
    // At this level a cancel is a failed result; llm_plain_chat is the one that turns it into a
    // reply with ok false and "cancelled".
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find("cancelled"), std::string::npos);
    EXPECT_TRUE(seen_close.get());
}
