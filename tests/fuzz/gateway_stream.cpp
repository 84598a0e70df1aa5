// The reader of a gateway's streamed answer takes the body in whatever pieces the network
// delivers: the events it sends to the page do not depend on where the body was cut, every event
// can be sent (its texts are UTF-8), exactly one final event ends the call and nothing follows it.
//
// Input: one byte choosing the size of the pieces (1 to 13 bytes, 1 being byte by byte), then
// the body. The body is read once whole and once in such pieces: a reading per line costs a JSON
// parse, so each further fixed cut would cost as much as the first while the fuzzer already
// varies the cut. 512 bytes hold several whole events, the final one among them; longer bodies
// only add more lines of the same kinds.
// fuzz-options: -max_len=512

#include "runtime/llm/gateway_stream.h"

#include <string>

#include "core/text_util.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace qv;

struct Run {
    std::string events;  // each event's JSON text on a line of its own
    bool ended = false;  // the last event was the final one
    std::string content;
    std::string thinking;
};

// Feeds the body in pieces of `piece` bytes (0: all at once), then ends it.
Run read_body(std::string_view body, std::size_t piece) {
    Run run;
    llm::GatewayStreamReader reader(
        [&run](const nlohmann::json& event) {
            fuzz::require(!run.ended, "an event follows the final one");
            // dump() throws on text that is not UTF-8: the page could not be sent this event.
            // Its text escapes line breaks, so one line holds one event.
            std::string text;
            try {
                text = event.dump();
            } catch (const nlohmann::json::exception&) {
                fuzz::require(false, "an event holds text that is not UTF-8");
            }
            run.ended = text.find("\"done\":true") != std::string::npos;
            run.events.append(text).push_back('\n');
        },
        200, nullptr);
    if (piece == 0) piece = body.size() + 1;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (!reader.feed(body.substr(at, piece))) break;
    }
    reader.end();
    fuzz::require(reader.outcome() == llm::StreamOutcome::Ended ||
                      reader.outcome() == llm::StreamOutcome::ReadError,
                  "a body that ended left the reader reading");
    fuzz::require(run.ended, "the body ended without a final event");
    run.content = reader.content();
    run.thinking = reader.thinking();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 13;
    const std::string_view body = fuzz::as_text(data + 1, size - 1);
    const Run whole = read_body(body, 0);
    const Run pieces = read_body(body, piece);
    fuzz::require(pieces.events == whole.events, "the events depend on where the body was cut");
    fuzz::require(pieces.content == whole.content && pieces.thinking == whole.thinking,
                  "the answer's text depends on where the body was cut");
    // One payload on its own, as the reader hands it over (decoded): never a crash, and the
    // texts found stay UTF-8.
    std::string content, thinking;
    llm::parse_stream_data_line(sanitize_utf8(body), content, thinking);
    fuzz::require(is_valid_utf8(content) && is_valid_utf8(thinking),
                  "a payload's texts are not UTF-8");
    return 0;
}
