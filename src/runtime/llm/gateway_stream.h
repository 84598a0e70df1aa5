#pragma once
// The reader of a gateway's streamed chat answer (server-sent events: "event:" and "data:" lines,
// comments, blank lines). Every data line goes to the page as an event the moment its line feed
// arrives; the answer's visible text and its reasoning text are accumulated; a cancel is noticed
// at each piece; exactly one final event ends the call.
//
// Events (payloads of "hermes-chat-<request id>"):
//   {"event": <latest event name or "">, "data": <payload>}   each data line, in line order
//   {"error": <message>}            before the data event of a line whose JSON carries an error
//   {"done": true, "status": <HTTP status>}                   the body ended
//   {"error": <text>, "done": true}                           reading the body failed, or
//                                   an answer below 400 ended without its end mark (a cut stream)
//   {"done": true, "cancelled": true}                         the request was cancelled

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "runtime/llm/chat_registry.h"

namespace qv::llm {

// Longest line the reader keeps; a longer one ends the call as a read error.
inline constexpr std::size_t kMaxStreamLineBytes = std::size_t{8} << 20;
inline constexpr const char* kStreamLineTooLong = "stream line too long";
// The read error of a body that ended before the gateway said the answer was complete.
inline constexpr const char* kStreamEndedEarly =
    "the gateway closed the stream before the answer was complete";
// How much of an error answer's body (status 400 or more) is kept to find the gateway's message.
inline constexpr std::size_t kMaxErrorBodyBytes = std::size_t{64} << 10;

// Appends what one data payload carries: from choices[0].delta, choices[0].message and the top
// level (in that order) "content" to `content` and "reasoning_content", "reasoning", "thinking"
// to `thinking`; when nothing of either was found so far, an error message goes to `thinking`.
// "[DONE]", blank and non-JSON payloads add nothing.
void parse_stream_data_line(std::string_view payload, std::string& content, std::string& thinking);

enum class StreamOutcome { Reading, Ended, ReadError, Cancelled };

class GatewayStreamReader {
  public:
    using Emit = std::function<void(const nlohmann::json& payload)>;

    GatewayStreamReader(Emit emit, std::uint16_t status, std::shared_ptr<ChatCancelToken> token);

    // One piece of the body, any bytes at any split. False once the reader has ended (a cancel
    // seen, or a line over the limit): the body need not be read further.
    bool feed(std::string_view piece);
    // The body ended: a last unterminated data line is taken, then the done event. An answer
    // below 400 whose body carried neither "data: [DONE]" nor a choice with a finish_reason was
    // cut short (a gateway that died mid-answer closes a body without length just the same):
    // it ends as the read error kStreamEndedEarly, its partial texts kept.
    void end();
    // Reading the body failed with this text (a cancel seen first wins).
    void fail(std::string_view error);
    // The request was cancelled from outside the body (the HTTP exchange was stopped).
    void cancel();

    StreamOutcome outcome() const { return outcome_; }
    const std::string& error() const { return error_; }
    const std::string& content() const { return content_; }
    const std::string& thinking() const { return thinking_; }
    // Whether the body carried the answer's end mark so far.
    bool complete() const { return complete_; }
    // For an answer of status 400 or more: the error message its body carries as JSON
    // ({"error": {"message": …}} or {"error": "…"}), else empty.
    std::string gateway_error() const;

  private:
    bool cancel_seen();
    void finish(StreamOutcome outcome, nlohmann::json event);
    void handle_line(std::string_view raw);
    void data_line(std::string_view payload, bool with_error_event);

    Emit emit_;
    std::uint16_t status_;
    std::shared_ptr<ChatCancelToken> token_;
    std::string line_buffer_;  // raw bytes not yet ended by a line feed
    std::size_t scanned_ = 0;  // bytes of line_buffer_ known to hold no line feed
    std::string sse_event_;
    std::string content_;
    std::string thinking_;
    StreamOutcome outcome_ = StreamOutcome::Reading;
    std::string error_;
    bool complete_ = false;
    std::string error_body_;  // the first bytes of an error answer's body
};

}  // namespace qv::llm
