// The sign-in listener's reading of one request from the browser: any bytes give a page, never a
// crash; the target holds no white space; only a request carrying the flow's own state can hand
// over a code or end the wait; every event and page can be sent (UTF-8), and the reply's
// Content-Length is the length of its page.
//
// Input: one byte choosing the flow (even: the browser sign-in, odd: a tool's authorisation),
// then the request's bytes.

#include "cloud/callback_request.h"

#include <string>

#include "core/text_util.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    if (size == 0) return 0;
    const cloud::CallbackFlow flow = (data[0] % 2 == 0)
                                         ? cloud::CallbackFlow{"google", "st4te-1", "v3rifier"}
                                         : cloud::CallbackFlow{"composio", "st4te-2", ""};
    const std::string_view request = fuzz::as_text(data + 1, size - 1);

    const std::string target = cloud::request_target(request);
    fuzz::require(is_valid_utf8(target), "the target is not UTF-8");
    fuzz::require(target.find_first_of(" \t\r\n") == std::string::npos,
                  "the target holds white space");
    const auto query = cloud::parse_query_string(target);
    for (const auto& [key, value] : query) {
        fuzz::require(!key.empty() && is_valid_utf8(key) && is_valid_utf8(value),
                      "a query member is empty or not UTF-8");
    }

    const auto outcome = cloud::decide_callback(flow, request);
    const auto state = query.find("state");
    const bool own_state = state != query.end() && state->second == flow.state;
    const std::string path_prefix = flow.kind == "google" ? "/auth/callback" : "/composio/callback";
    const bool own_path = target.rfind(path_prefix, 0) == 0;
    fuzz::require((outcome.status == 404) == !own_path, "a page for the wrong path, or none");
    fuzz::require(!outcome.ends || (own_path && own_state), "another's request ends the wait");
    if (outcome.event) {
        fuzz::require(own_path, "an event for the wrong path");
        const bool hands_over =
            outcome.event->name == "oauth-code" || outcome.event->name == "composio-callback";
        fuzz::require(!hands_over || own_state, "a request without the state hands something over");
        try {
            (void)outcome.event->payload.dump();
        } catch (const nlohmann::json::exception&) {
            fuzz::require(false, "an event holds text that is not UTF-8");
        }
    }

    const std::string reply = cloud::callback_reply(outcome);
    const std::size_t head_end = reply.find("\r\n\r\n");
    fuzz::require(head_end != std::string::npos && is_valid_utf8(reply), "a malformed reply");
    const std::string length_field = "Content-Length: ";
    const std::size_t at = reply.find(length_field);
    fuzz::require(at != std::string::npos && at < head_end, "a reply without its length");
    const std::string length =
        reply.substr(at + length_field.size(), reply.find("\r\n", at) - at - length_field.size());
    fuzz::require(length == std::to_string(reply.size() - head_end - 4),
                  "the reply's length is not its page's");
    return 0;
}
