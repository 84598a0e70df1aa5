/*
 * Sends one chat over loopback HTTP to an agent's gateway and shapes the answer into the reply.
 * hermes_chat_proxy finds the agent's port, starts the master when needed, registers the request
 * id, ties the exchange to its token and then waits in http_send. In stream mode the callbacks
 * feed a GatewayStreamReader that emits events on the way, and its outcome picks the reply;
 * otherwise the body is returned whole. The registration has to come before the send, or a cancel
 * would find no token.
 */
#include "runtime/llm/chat_relay.h"

#include <optional>

#include "commands/dispatcher.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/runtime_home.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/gateways.h"
#include "runtime/hermes/hermes.h"
#include "runtime/llm/agent_llm_config.h"
#include "runtime/llm/chat_registry.h"
#include "runtime/llm/gateway_stream.h"
#include "runtime/llm/llm_http.h"
#include "runtime/profiles/profiles.h"

namespace qv::llm {

namespace {

using json = nlohmann::json;

std::string request_body(const ChatRelayArgs& args, bool stream) {
    json body{{"messages", args.messages}, {"model", "hermes-agent"}, {"stream", stream}};
    if (args.model_options && args.model_options->is_object()) {
        body["model_options"] = *args.model_options;
    }
    // A plain dump throws on invalid UTF-8 in the messages; this handler writes replacement
    // characters instead.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

void start_master_when_down(const ChatRelayServices& services, RuntimeState& state,
                            const std::string& slug, std::uint16_t port) {
    const bool master = profiles::is_master_agent_id(slug) || port == gateways::kMasterGatewayPort;
    // The test for the master comes first, so chats with other agents cost no health probe.
    if (!master || gateways::loopback_health_ok(port)) return;
    const fs::path home = hermes_home();
    // A runtime that is not ready is not started; the chat is still sent, and a dead port shows up
    // as the "gateway" reply.
    if (!hermes::readiness_ok(hermes::hermes_readiness(home.string()))) return;
    if (services.start_master) services.start_master(state, services.store, home);
}

json whole_answer(const platform::HttpResponse& response) {
    const std::string text = response.ok() ? sanitize_utf8(response.body) : std::string();
    auto parsed = parse_json_text(text);
    // An answer that is not JSON is kept as text under "raw".
    json body = parsed ? std::move(parsed).value() : json{{"raw", text}};
    return json{
        {"body", std::move(body)}, {"ok", response.status < 400}, {"status", response.status}};
}

}  // namespace

std::string default_chat_request_id(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since = now.time_since_epoch();
    std::uint64_t nanos = 1;
    if (since >= since.zero()) {
        const auto secs = duration_cast<seconds>(since);
        // Whole seconds and the rest are added as unsigned numbers. The factor below is odd, so
        // the wrapping product still differs for different clock values; a clock before 1970 gives
        // "hermes-2654435769".
        nanos = static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ull +
                static_cast<std::uint64_t>(duration_cast<nanoseconds>(since - secs).count());
    }
    return "hermes-" + std::to_string(nanos * 2654435769ull);
}

Result<json> hermes_chat_proxy(const ChatRelayServices& services, RuntimeState& state,
                               const ChatRelayArgs& args) {
    const bool stream = args.stream.value_or(true);
    const std::string slug = profiles::resolve_agent_slug(args.agent_id);
    const std::uint16_t port = gateways::agent_gateway_port(slug);
    start_master_when_down(services, state, slug, port);
    const std::string key =
        credentials::get_env_value(services.store, hermes_home(), "API_SERVER_KEY").value_or("");

    // Lives until the function returns, so each return below also removes the id from the
    // registry.
    ChatRegistration registration(args.request_id.value_or(""));
    // The token may be an older one: a second request with the same id shares it, and with it an
    // earlier cancel.
    if (registration.cancelled()) return cancelled_result();
    // Without a request id the events go out under a made-up one, which a finished stream returns
    // as "request_id". It is not registered, so such a chat cannot be cancelled by it.
    const std::string event_id = registration.registered()
                                     ? registration.id()
                                     : default_chat_request_id(std::chrono::system_clock::now());
    const std::string event_name = "hermes-chat-" + event_id;
    auto emit = [&](const json& payload) {
        if (services.emit) services.emit(event_name, payload);
    };

    platform::HttpRequest request =
        chat_post_request("http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions",
                          request_body(args, stream));
    if (!key.empty()) request.headers.push_back({"Authorization", "Bearer " + key});
    request.cancel = std::make_shared<platform::HttpCancel>();
    // If the cancel came after the test above, tie() cancels the exchange here, before it is sent.
    if (registration.registered()) registration.token()->tie(request.cancel);

    // Empty until the head arrives, because the reader needs the HTTP status.
    std::optional<GatewayStreamReader> reader;
    if (stream) {
        // The callbacks hold references to locals of this function, which is sound because
        // http_send returns before they go away.
        request.on_head = [&](int status, const std::vector<platform::HttpHeader>&) {
            reader.emplace(emit, static_cast<std::uint16_t>(status), registration.token());
            return true;
        };
        // Relies on on_head having run first, since the reader is not tested here. The result of
        // feed() goes back to the HTTP client.
        request.on_data = [&](std::string_view piece) { return reader->feed(piece); };
    }
    const platform::HttpResponse response = platform::http_send(request);

    // A cancel stops the exchange at once, before the answer's head as well as while the
    // gateway is silent, in either mode.
    if (response.failure == platform::HttpFailure::Cancelled) {
        if (stream) {
            // A cancel before the head left no reader; one with status 0 is made so that this case
            // ends through the same cancel() as a running stream.
            if (!reader) reader.emplace(emit, 0, registration.token());
            reader->cancel();
            // With any other outcome the code goes on, and the switch below decides the reply.
            if (reader->outcome() == StreamOutcome::Cancelled) return cancelled_result();
        } else {
            return cancelled_result();
        }
    }
    // Past this point a head has come, so in stream mode the reader is filled and is used without
    // a test.
    if (!response.head_received) {
        return json{{"detail", response.error}, {"error", "gateway"}, {"ok", false}, {"status", 0}};
    }
    if (!stream) return whole_answer(response);

    // The exchange is over but the reader has not settled: a clean finish ends it, a broken one
    // becomes a read error that carries the transport's message.
    if (reader->outcome() == StreamOutcome::Reading) {
        if (response.ok()) {
            reader->end();
        } else {
            reader->fail(response.error);
        }
    }
    switch (reader->outcome()) {
        case StreamOutcome::Cancelled:
            return cancelled_result();
        case StreamOutcome::ReadError:
            // What arrived before the cut goes back with the failure: the page keeps it, marked
            // as interrupted, instead of losing it or showing it as a finished answer.
            return json{{"content", reader->content()},
                        {"error", reader->error()},
                        {"ok", false},
                        {"status", response.status},
                        {"thinking", reader->thinking()}};
        default:
            break;
    }
    // Blank text counts as none, and thinking alone is enough to count as an answer.
    const bool has_text = !trim_unicode_view(reader->content()).empty() ||
                          !trim_unicode_view(reader->thinking()).empty();
    json error = nullptr;
    // A refusal's body names its cause ("rate limit exceeded"); that says more than a guess.
    if (std::string refusal = reader->gateway_error(); !refusal.empty()) {
        error = std::move(refusal);
    } else if (!has_text &&
               agent_llm_config(services.store, slug, std::nullopt).value("has_key", false)) {
        // Reached when no text came, the gateway named no cause and a key is stored for the
        // agent's provider. Without a stored key the error stays null.
        error = "llm_auth";
    }
    // `ok` needs both text and a status below 400, so an empty answer with status 200 is not ok
    // even where `error` is null.
    return json{{"content", reader->content()},
                {"error", std::move(error)},
                {"ok", has_text && response.status < 400},
                {"request_id", event_id},
                {"status", response.status},
                {"stream", true},
                {"thinking", reader->thinking()}};
}

}  // namespace qv::llm
