// The reader of a gateway's streamed chat answer, fed byte pieces.

#include "runtime/llm/gateway_stream.h"

#include <gtest/gtest.h>

#include <random>

using namespace qv::llm;
using json = nlohmann::json;

namespace {

struct ReadResult {
    std::vector<json> events;
    std::string content;
    std::string thinking;
    StreamOutcome outcome = StreamOutcome::Reading;
    std::string error;
};

// Feeds the pieces, then ends the body (or fails it with `failure`).
ReadResult read_pieces(const std::vector<std::string>& pieces, std::uint16_t status = 200,
                       const char* failure = nullptr,
                       std::shared_ptr<ChatCancelToken> token = nullptr) {
    ReadResult run;
    GatewayStreamReader reader([&](const json& e) { run.events.push_back(e); }, status, token);
    for (const auto& piece : pieces) {
        if (!reader.feed(piece)) break;
    }
    if (failure != nullptr) {
        reader.fail(failure);
    } else {
        reader.end();
    }
    run.content = reader.content();
    run.thinking = reader.thinking();
    run.outcome = reader.outcome();
    run.error = reader.error();
    return run;
}

ReadResult read_body(const std::string& body, std::uint16_t status = 200) {
    return read_pieces({body}, status);
}

json data_event(const char* data, const char* event = "") {
    return json{{"data", data}, {"event", event}};
}

const json kDone200 = json{{"done", true}, {"status", 200}};
// The final event of an answer whose body ended without its end mark.
const json kCut = json{{"done", true}, {"error", kStreamEndedEarly}};
const json kCancelledEvent = json{{"cancelled", true}, {"done", true}};

}  // namespace

TEST(GatewayStream, LinesToEvents) {
    struct Case {
        const char* body;
        std::vector<json> events;  // before the final event
        json final_event = kCut;   // a body without the answer's end mark was cut short
    } cases[] = {
        // No blank after the colon is still a data line; other letter case or leading blanks
        // are not.
        {"data:x\nDATA: y\n data: z\n", {data_event("x")}},
        // An event name holds for the data lines after it until a blank line; "event:" alone
        // clears it, and so does a line that is only a carriage return.
        {"event: reasoning\ndata: a\ndata: b\n\ndata: c\n",
         {data_event("a", "reasoning"), data_event("b", "reasoning"), data_event("c")}},
        {"event: r\nevent:\ndata: a\n", {data_event("a")}},
        {"event: r\r\n\r\ndata: a\r\n", {data_event("a")}},
        // One carriage return comes off a line; a second stays in the payload.
        {"data: a\r\r\n", {data_event("a\r")}},
        // Comments send nothing; "[DONE]" and non-JSON payloads are forwarded all the same.
        {": keep-alive\ndata: [DONE]\ndata: not json\n",
         {data_event("[DONE]"), data_event("not json")},
         kDone200},
        // Trailing blanks stay in the payload, leading ones go.
        {"data:   {\"a\":1}  \n", {data_event("{\"a\":1}  ")}},
        {"data:\n", {data_event("")}},
        // A last data line without a line feed is taken at the end (with its carriage return);
        // other leftover text is dropped.
        {"data: a\ndata: tail\r", {data_event("a"), data_event("tail\r")}},
        {"data: a\nevent: x", {data_event("a")}},
        {"", {}},
    };
    for (const auto& c : cases) {
        ReadResult run = read_body(c.body);
        std::vector<json> expected = c.events;
        expected.push_back(c.final_event);
        EXPECT_EQ(run.events, expected) << c.body;
        EXPECT_EQ(run.outcome,
                  c.final_event == kCut ? StreamOutcome::ReadError : StreamOutcome::Ended);
    }
}

TEST(GatewayStream, OnlyAMarkedAnswerEnds) {
    const std::string partial = "data: {\"choices\":[{\"delta\":{\"content\":\"Hal\"}}]}\n";
    struct Case {
        std::string body;
        std::uint16_t status;
        json final_event;
    } cases[] = {
        {partial + "data: [DONE]\n\n", 200, kDone200},
        // the mark as the last line, without its line feed, and with blanks around it
        {partial + "data:  [DONE] ", 200, kDone200},
        // a choice that says why it finished, the mark missing
        {partial + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n", 200,
         kDone200},
        {partial + "data: {\"choices\":[{\"index\":1},{\"finish_reason\":\"length\"}]}\n", 200,
         kDone200},
        // a finish_reason of null or "" says nothing; "[DONE]" inside a text is no mark
        {partial + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":null}]}\n", 200, kCut},
        {partial + "data: {\"choices\":[{\"finish_reason\":\"\"}]}\n", 200, kCut},
        {partial + "data: \"[DONE]x\"\n: [DONE]\n", 200, kCut},
        {partial, 200, kCut},
        {partial, 204, kCut},
        // a refusal is no answer: it ends as it is, whatever its body
        {partial, 500, json{{"done", true}, {"status", 500}}},
    };
    for (const auto& c : cases) {
        ReadResult run = read_pieces({c.body}, c.status);
        EXPECT_EQ(run.events.back(), c.final_event) << c.body;
        EXPECT_EQ(run.content, "Hal") << c.body;
        EXPECT_EQ(run.outcome, c.final_event.contains("error") ? StreamOutcome::ReadError
                                                               : StreamOutcome::Ended);
    }
}

TEST(GatewayStream, ARefusalNamesTheGatewaysMessage) {
    struct Case {
        std::vector<std::string> pieces;
        std::uint16_t status;
        const char* message;
    } cases[] = {
        {{"{\"error\": {\"message\": \" rate limit ", "exceeded\", \"type\": \"x\"}}"},
         500,
         "rate limit exceeded"},
        {{"{\"error\": \"overloaded\"}\n"}, 503, "overloaded"},
        {{"<html>bad gateway</html>"}, 502, ""},
        {{"{\"error\": {\"code\": 7}}"}, 500, ""},
        // below 400 the body is the answer, never a refusal's message
        {{"{\"error\": \"not mine\"}"}, 200, ""},
        // a message beyond the part of the body that is kept is not guessed at
        {{"{\"pad\": \"" + std::string(kMaxErrorBodyBytes, ' ') + "\", \"error\": \"late\"}"},
         500,
         ""},
    };
    for (const auto& c : cases) {
        GatewayStreamReader reader([](const json&) {}, c.status, nullptr);
        for (const auto& piece : c.pieces) reader.feed(piece);
        reader.end();
        EXPECT_EQ(reader.gateway_error(), c.message) << c.pieces[0].substr(0, 40);
    }
}

TEST(GatewayStream, AccumulatesContentAndThinking) {
    struct Case {
        const char* payload;
        const char* content;
        const char* thinking;
    } cases[] = {
        {R"({"choices":[{"delta":{"content":"Hi","reasoning_content":"hm"}}]})", "Hi", "hm"},
        // Delta, message and top level each add, in that order; every reasoning member adds.
        {R"({"choices":[{"delta":{"content":"a"},"message":{"content":"b"}}],"content":"c"})",
         "abc", ""},
        {R"({"reasoning_content":"1","reasoning":"2","thinking":"3"})", "", "123"},
        // Members of other types add nothing.
        {R"({"choices":[{"delta":{"content":5,"reasoning":["x"]}}],"thinking":{}})", "", ""},
        {R"({"choices":{"0":{"delta":{"content":"obj"}}}})", "obj", ""},
        // An error message becomes the thinking text only while both texts are empty.
        {R"({"error":{"message":"quota"}})", "", "quota"},
        {R"({"error":"   "})", "", "   "},
        {R"({"error":{"message":""}})", "", ""},
        {"[DONE]", "", ""},
        {"   ", "", ""},
        {"{broken", "", ""},
    };
    for (const auto& c : cases) {
        std::string content;
        std::string thinking;
        parse_stream_data_line(c.payload, content, thinking);
        EXPECT_EQ(content, c.content) << c.payload;
        EXPECT_EQ(thinking, c.thinking) << c.payload;
    }
    std::string content = "so far";
    std::string thinking;
    parse_stream_data_line(R"({"error":{"message":"late"}})", content, thinking);
    EXPECT_EQ(content, "so far");
    EXPECT_EQ(thinking, "");
}

TEST(GatewayStream, ErrorMessagesAreForwardedTwice) {
    ReadResult run = read_body(
        "data: {\"error\":{\"message\":\" quota \"}}\n"
        "data: {\"error\":\"   \"}\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"error\":\"later\"}\n"
        "data: {\"error\":{\"message\":\"tail\"}}");
    EXPECT_EQ(run.events, (std::vector<json>{
                              json{{"error", " quota "}},
                              data_event("{\"error\":{\"message\":\" quota \"}}"),
                              data_event("{\"error\":\"   \"}"),
                              json{{"error", "later"}},
                              data_event("{\"choices\":[{\"delta\":{\"content\":\"x\"}}],"
                                         "\"error\":\"later\"}"),
                              // no error event for the last unterminated line
                              data_event("{\"error\":{\"message\":\"tail\"}}"),
                              kCut,
                          }));
    EXPECT_EQ(run.thinking, " quota ");
    EXPECT_EQ(run.content, "x");
}

TEST(GatewayStream, AnySplitGivesTheSameEvents) {
    // A Chinese character, CRLF lines, an event name, a comment and a last line without a
    // line feed, cut at every byte and at random places.
    const std::string body =
        ": hi\r\nevent: reasoning\r\n"
        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"\xE6\x80\x9D\"}}]}\r\n\r\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}}]}\n\n"
        "data: [DONE]";
    const ReadResult whole = read_body(body);
    EXPECT_EQ(whole.content, "\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_EQ(whole.thinking, "\xE6\x80\x9D");
    ASSERT_EQ(whole.events.size(), 4u);

    std::vector<std::string> bytes;
    for (char c : body) bytes.emplace_back(1, c);
    const ReadResult by_byte = read_pieces(bytes);
    EXPECT_EQ(by_byte.events, whole.events);

    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < body.size();) {
            std::size_t n = std::uniform_int_distribution<std::size_t>(0, 12)(random);
            pieces.push_back(body.substr(at, n));
            at += n;
        }
        const ReadResult split = read_pieces(pieces);
        ASSERT_EQ(split.events, whole.events) << "round " << round;
        ASSERT_EQ(split.content, whole.content);
    }
}

TEST(GatewayStream, InvalidBytesBecomeReplacementCharacters) {
    // A character cut short before the line feed, and a stray continuation byte: each byte
    // that belongs to no character becomes U+FFFD.
    ReadResult run = read_pieces({"data: a\xE4\xBD", "\n", "data: \x80z\ndata: \xE4"});
    EXPECT_EQ(run.events,
              (std::vector<json>{data_event("a\xEF\xBF\xBD\xEF\xBF\xBD"),
                                 data_event("\xEF\xBF\xBDz"), data_event("\xEF\xBF\xBD"), kCut}));
}

TEST(GatewayStream, OneFinalEventPerCall) {
    // A read failure after a line.
    ReadResult failed = read_pieces({"data: a\n", "data: cut"}, 200, "transfer closed");
    EXPECT_EQ(
        failed.events,
        (std::vector<json>{data_event("a"), json{{"done", true}, {"error", "transfer closed"}}}));
    EXPECT_EQ(failed.outcome, StreamOutcome::ReadError);
    EXPECT_EQ(failed.error, "transfer closed");

    // The status of the head goes into the done event, whatever it is.
    ReadResult unauthorised = read_body("{\"error\":{\"message\":\"bad key\"}}", 401);
    EXPECT_EQ(unauthorised.events, (std::vector<json>{json{{"done", true}, {"status", 401}}}));
    EXPECT_EQ(unauthorised.thinking, "");

    // A cancel is seen at the next piece: that piece is dropped, nothing follows.
    auto token = std::make_shared<ChatCancelToken>();
    std::vector<json> events;
    GatewayStreamReader reader([&](const json& e) { events.push_back(e); }, 200, token);
    EXPECT_TRUE(reader.feed("data: a\n"));
    token->cancel();
    EXPECT_FALSE(reader.feed("data: b\n"));
    reader.end();
    reader.fail("late");
    EXPECT_EQ(events, (std::vector<json>{data_event("a"), kCancelledEvent}));
    EXPECT_EQ(reader.outcome(), StreamOutcome::Cancelled);

    // A cancel while the gateway is silent does not stop a body that simply ends whole; one
    // that ends cut short ends as the cancel the user asked for.
    for (bool whole : {true, false}) {
        auto late = std::make_shared<ChatCancelToken>();
        std::vector<json> ended;
        GatewayStreamReader quiet([&](const json& e) { ended.push_back(e); }, 200, late);
        EXPECT_TRUE(quiet.feed(whole ? "data: a\ndata: [DONE]\n" : "data: a\n"));
        late->cancel();
        quiet.end();
        const std::vector<json> expected =
            whole ? std::vector<json>{data_event("a"), data_event("[DONE]"), kDone200}
                  : std::vector<json>{data_event("a"), kCancelledEvent};
        EXPECT_EQ(ended, expected);
    }
}

TEST(GatewayStream, LineOverTheLimitIsAReadError) {
    const std::string big(kMaxStreamLineBytes / 2 + 1, 'x');
    // Unterminated and growing past the limit over two pieces, then a whole long line in one.
    for (const std::vector<std::string>& pieces :
         {std::vector<std::string>{"data: a\ndata: " + big, big},
          std::vector<std::string>{"data: a\ndata: " + big + big + "\n"}}) {
        ReadResult run = read_pieces(pieces);
        EXPECT_EQ(run.outcome, StreamOutcome::ReadError);
        ASSERT_EQ(run.events.size(), 2u);
        EXPECT_EQ(run.events[0], data_event("a"));
        EXPECT_EQ(run.events[1], (json{{"done", true}, {"error", "stream line too long"}}));
    }
    // A line of exactly the limit is still read.
    ReadResult fits =
        read_body("data: " + std::string(kMaxStreamLineBytes - 6, 'y') + "\ndata: [DONE]\n");
    EXPECT_EQ(fits.outcome, StreamOutcome::Ended);
    EXPECT_EQ(fits.events.size(), 3u);
}
