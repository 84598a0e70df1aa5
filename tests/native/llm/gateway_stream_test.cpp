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

}  // namespace

TEST(GatewayStream, LinesToEvents) {
    struct Case {
        const char* body;
        std::vector<json> events;  // before the final done event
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
         {data_event("[DONE]"), data_event("not json")}},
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
        expected.push_back(kDone200);
        EXPECT_EQ(run.events, expected) << c.body;
        EXPECT_EQ(run.outcome, StreamOutcome::Ended);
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
                              kDone200,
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
    EXPECT_EQ(run.events, (std::vector<json>{data_event("a\xEF\xBF\xBD\xEF\xBF\xBD"),
                                             data_event("\xEF\xBF\xBDz"),
                                             data_event("\xEF\xBF\xBD"), kDone200}));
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
    EXPECT_EQ(events,
              (std::vector<json>{data_event("a"), json{{"cancelled", true}, {"done", true}}}));
    EXPECT_EQ(reader.outcome(), StreamOutcome::Cancelled);

    // A cancel while the gateway is silent does not stop a body that simply ends.
    auto late = std::make_shared<ChatCancelToken>();
    std::vector<json> ended;
    GatewayStreamReader quiet([&](const json& e) { ended.push_back(e); }, 200, late);
    EXPECT_TRUE(quiet.feed("data: a\n"));
    late->cancel();
    quiet.end();
    EXPECT_EQ(ended, (std::vector<json>{data_event("a"), kDone200}));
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
    ReadResult fits = read_body("data: " + std::string(kMaxStreamLineBytes - 6, 'y') + "\n");
    EXPECT_EQ(fits.outcome, StreamOutcome::Ended);
    EXPECT_EQ(fits.events.size(), 2u);
}
