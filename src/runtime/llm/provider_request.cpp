/*
 * Builds one HTTP POST from a conversation in one of three provider shapes and folds the reply
 * into a single result object. plain_llm_completion drives it: provider_http_request writes URL,
 * headers and body, the HTTP client sends them, and provider_result reads the status and the
 * parsed reply. The shape is chosen only on the way out. On the way back the readers try each
 * known reply layout in turn, whatever provider was asked. No state is kept between calls, and the
 * JSON pointers passed around point into the reply, so they last only as long as it does.
 */
#include "runtime/llm/provider_request.h"

#include <cmath>

#include "core/json_io.h"
#include "core/text_util.h"
#include "runtime/llm/reasoning.h"

namespace qv::llm {

namespace {

using json = nlohmann::json;

constexpr std::string_view kSystemSeparator = "\n\n";

bool is_blank(std::string_view s) {
    return trim_unicode_view(s).empty();
}

// System turns stay in the list here with their role untouched; the other two shapes take them out
// and send them in a member of their own.
json chat_messages_json(const std::vector<PlainChatMessage>& turns) {
    json out = json::array();
    for (const auto& t : turns) out.push_back({{"content", t.content}, {"role", t.role}});
    return out;
}

// The system turns' texts joined; blank contents still add their separator.
std::string system_text(const std::vector<PlainChatMessage>& turns) {
    std::string out;
    // A flag rather than a test for an empty result: after a blank first system turn the text is
    // still empty, yet the separator is due. The turns "" and "A" give two newlines and then "A".
    bool first = true;
    for (const auto& t : turns) {
        if (t.role != "system") continue;
        if (!first) out += kSystemSeparator;
        out += t.content;
        first = false;
    }
    return out;
}

// A role other than "system" and "assistant" is sent as "user", so an unknown role never reaches
// the provider.
json anthropic_messages(const std::vector<PlainChatMessage>& turns) {
    json out = json::array();
    for (const auto& t : turns) {
        if (t.role == "system") continue;
        out.push_back(
            {{"content", t.content}, {"role", t.role == "assistant" ? "assistant" : "user"}});
    }
    // The provider wants a non-empty list that opens with the user.
    const json placeholder = {{"content", "."}, {"role", "user"}};
    // A conversation of system turns alone becomes one user turn "."; one that opens with an
    // assistant turn gets that user turn in front. The empty test must come first, since front()
    // needs an element.
    if (out.empty() || out.front()["role"] == "assistant") out.insert(out.begin(), placeholder);
    return out;
}

// Assistant turns are called "model" in this shape. No placeholder is added, so a conversation of
// system turns alone yields an empty list.
json gemini_contents(const std::vector<PlainChatMessage>& turns) {
    json out = json::array();
    for (const auto& t : turns) {
        if (t.role == "system") continue;
        out.push_back({{"parts", json::array({{{"text", t.content}}})},
                       {"role", t.role == "assistant" ? "model" : "user"}});
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 character becomes several escapes: "é" gives "%C3%A9". The
    // unsigned type matters, because a negative char would make the shift below index outside
    // kHex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// A temperature from config.yaml can be infinite or NaN, since from_chars accepts those words.
// JSON has no such numbers, so null is sent.
json temperature_value(double t) {
    return std::isfinite(t) ? json(t) : json(nullptr);
}

// The provider refuses a thinking budget that is not below max_tokens; keep room for the answer.
void cap_thinking_budget(json& body) {
    auto thinking = body.find("thinking");
    if (thinking == body.end() || !thinking->is_object()) return;
    auto budget = thinking->find("budget_tokens");
    auto max_tokens = body.find("max_tokens");
    if (budget == thinking->end() || max_tokens == body.end()) return;
    const auto limit = max_tokens->get<std::uint64_t>();
    // At 1024 or less the subtraction below would reach zero or wrap around, so the budget stays
    // as it is. Above that, 1024 tokens are kept for the answer: with max_tokens 4096 a budget of
    // 8000 becomes 3072, and one of 2000 is kept.
    if (limit <= 1024) return;
    if (budget->get<std::uint64_t>() > limit - 1024) *budget = limit - 1024;
}

// Null for a missing member and also for a value that is no object, so lookups can be chained over
// any reply without throwing. A member holding JSON null still gives a pointer, which is why
// callers test the type as well.
const json* member(const json& v, std::string_view name) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
}

const json* first_message(const json& reply) {
    const json* choices = member(reply, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return nullptr;
    return member(choices->front(), "message");
}

// Takes a bare string or an object with a string "text"; anything else gives nothing and is
// skipped by the caller.
std::optional<std::string> json_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (const json* t = member(v, "text"); t && t->is_string()) return t->get<std::string>();
    return std::nullopt;
}

std::string collect_part_texts(const json& list) {
    std::string out;
    for (const auto& item : list) {
        if (auto t = json_text(item)) out += *t;
    }
    return out;
}

// Unlike collect_part_texts, bare strings in the list are ignored: ["Hel", {"text": "lo"}] gives
// "lo" here and "Hello" there. Neither puts a separator between the pieces.
std::string collect_block_texts(const json& list) {
    std::string out;
    for (const auto& item : list) {
        if (const json* t = member(item, "text"); t && t->is_string()) out += t->get<std::string>();
    }
    return out;
}

// Tries the first choice's message, then a top-level "content" as a list of blocks or a string.
// The result is trimmed, and empty when none of them holds text.
std::string parse_chat_completion(const json& reply) {
    const json* message = first_message(reply);
    const json* content = message ? member(*message, "content") : nullptr;
    // A string here is final even when blank, and the top-level "content" is then not looked at. A
    // blank list of parts does fall through to it.
    if (content && content->is_string()) return trim_unicode(content->get<std::string>());
    if (content && content->is_array()) {
        std::string joined = collect_part_texts(*content);
        if (!is_blank(joined)) return trim_unicode(joined);
    }
    const json* top = member(reply, "content");
    if (top && top->is_array()) {
        std::string joined = collect_block_texts(*top);
        if (!is_blank(joined)) return trim_unicode(joined);
    }
    if (top && top->is_string()) return trim_unicode(top->get<std::string>());
    return {};
}

// The Gemini layout is tried only after the others gave nothing. Its text is returned untrimmed,
// with the parts joined as they came.
std::string answer_text(const json& reply) {
    std::string answer = parse_chat_completion(reply);
    if (!answer.empty()) return answer;
    const json* candidates = member(reply, "candidates");
    if (candidates && candidates->is_array() && !candidates->empty()) {
        // The pointer holds the candidate's "content" first and that object's "parts" after the
        // next line.
        const json* parts = member(candidates->front(), "content");
        parts = parts ? member(*parts, "parts") : nullptr;
        if (parts && parts->is_array()) return collect_block_texts(*parts);
    }
    return answer;
}

std::string message_reasoning_text(const json& reply) {
    const json* message = first_message(reply);
    if (!message) return {};
    // The first name with non-blank text wins, so a blank "reasoning_content" does not hide a
    // filled "reasoning". Only the message of a choice is searched; replies without "choices" give
    // no reasoning text.
    for (std::string_view name : {"reasoning_content", "reasoning"}) {
        const json* v = member(*message, name);
        if (v && v->is_string() && !is_blank(v->get_ref<const std::string&>())) {
            return trim_unicode(v->get<std::string>());
        }
    }
    return {};
}

// Accepts both {"error": {"message": "x"}} and {"error": "x"}. Everything else, including the
// empty object that stands for an unreadable body, gives "provider_http".
std::string refusal_text(const json& reply) {
    const json* error = member(reply, "error");
    if (!error) return "provider_http";
    if (const json* message = member(*error, "message"); message && message->is_string()) {
        return message->get<std::string>();
    }
    if (error->is_string()) return error->get<std::string>();
    return "provider_http";
}

std::string dump_compact(const json& body) {
    // Texts from config.yaml may hold bytes that are not UTF-8; they go out replaced.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The caller must pass the folded runtime id: "google" or "Gemini" would get the OpenAI shape.
// plain_chat does so through hermes_provider_id.
RequestShape request_shape(std::string_view provider) {
    if (provider == "gemini") return RequestShape::Gemini;
    if (provider == "anthropic" || provider == "minimax") return RequestShape::Anthropic;
    return RequestShape::OpenAiChat;
}

platform::HttpRequest provider_http_request(const PlainChatRequest& request,
                                            const ProviderTransport& transport) {
    platform::HttpRequest http;
    http.method = "POST";
    http.headers = {{"Content-Type", "application/json"}};
    const std::string system = system_text(request.messages);
    // Tested on the joined text, so two empty system turns, which join to bare newlines, count as
    // no system text.
    const bool has_system = !is_blank(system);
    json body = json::object();

    switch (request_shape(request.provider)) {
        case RequestShape::OpenAiChat:
            http.url = request.base_url + "/chat/completions";
            body["max_tokens"] = request.max_tokens;
            body["messages"] = chat_messages_json(request.messages);
            body["model"] = request.model;
            body["temperature"] = temperature_value(request.temperature);
            // Without a key the header is left out altogether, as a local server may need none.
            if (!request.api_key.empty()) {
                http.headers.push_back({"Authorization", "Bearer " + request.api_key});
            }
            break;
        case RequestShape::Anthropic: {
            const std::string_view base = request.base_url;
            // A base ending in "/v1" gets only "/messages"; one ending in "/anthropic" gets
            // "/v1/messages". The temperature is not written into the body for this shape.
            const bool versioned = base.size() >= 3 && base.ends_with("/v1");
            http.url = request.base_url + (versioned ? "/messages" : "/v1/messages");
            body["max_tokens"] = request.max_tokens;
            body["messages"] = anthropic_messages(request.messages);
            body["model"] = request.model;
            if (has_system) body["system"] = system;
            http.headers.push_back({"anthropic-version", "2023-06-01"});
            if (!request.api_key.empty()) http.headers.push_back({"x-api-key", request.api_key});
            break;
        }
        case RequestShape::Gemini: {
            // The default Gemini base already carries "/v1beta" and is used as it is; a bare host
            // gets it appended. The key is escaped so that a character such as "&" cannot end the
            // query value early.
            const bool versioned = request.base_url.find("/v1beta") != std::string::npos;
            const std::string base = versioned ? request.base_url : request.base_url + "/v1beta";
            http.url = base + "/models/" + request.model +
                       ":generateContent?key=" + percent_encode(request.api_key);
            body["contents"] = gemini_contents(request.messages);
            body["generationConfig"] = {{"maxOutputTokens", request.max_tokens},
                                        {"temperature", temperature_value(request.temperature)}};
            if (has_system) {
                body["systemInstruction"] = {{"parts", json::array({{{"text", system}}})}};
            }
            break;
        }
    }
    apply_reasoning_fields(body, request.provider, request.reasoning_effort);
    // Must follow apply_reasoning_fields, as it can only lower a budget already in the body, and
    // must come before the body is turned into text.
    cap_thinking_budget(body);
    http.body = dump_compact(body);

    http.total_timeout = std::chrono::seconds(request.time_limit_secs);
    http.connect_timeout = transport.connect_timeout;
    http.idle_timeout = transport.idle_timeout;
    http.max_body = kMaxProviderReplyBytes;
    http.max_redirects = 10;
    http.cross_origin = platform::CrossOriginHeaders::DropCredentials;
    http.use_system_proxy = true;
    http.extra_ca_file = transport.extra_ca_file;
    // The handle is shared, not copied: it is the one plain_chat ties to the registration's token,
    // so a cancel there reaches this exchange.
    http.cancel = transport.cancel;
    return http;
}

json provider_result(const PlainChatRequest& request, int status, const json& reply) {
    if (status >= 400) {
        return {{"error", refusal_text(reply)},
                {"ok", false},
                {"provider", request.provider},
                {"status", status}};
    }
    std::string content = answer_text(reply);
    std::string thinking = message_reasoning_text(reply);
    // Reasoning without an answer still counts as success. A 200 with an empty object gives ok
    // false and no "error" member, so callers cannot rely on "error" being there whenever ok is
    // false.
    const bool ok = !is_blank(content) || !is_blank(thinking);
    return {{"content", std::move(content)},
            {"model", request.model},
            {"ok", ok},
            {"provider", request.provider},
            {"status", status},
            {"thinking", std::move(thinking)}};
}

Result<json> plain_llm_completion(const PlainChatRequest& request,
                                  const ProviderTransport& transport) {
    const platform::HttpResponse response =
        platform::http_send(provider_http_request(request, transport));
    using platform::HttpFailure;
    // Once the head has arrived the status is known, so losing the body to one of these four
    // failures still gives a result: a 503 reports "provider_http", a 200 reports ok false. Any
    // other failure is an error even after the head.
    const bool body_lost =
        response.failure == HttpFailure::Timeout || response.failure == HttpFailure::IdleTimeout ||
        response.failure == HttpFailure::Network || response.failure == HttpFailure::TooLarge;
    if (!response.ok() && !(response.head_received && body_lost)) {
        // The URL is named without its query: the Gemini shape carries the key there.
        return make_error("provider request to " + platform::redact_url(response.final_url) +
                          " failed: " + response.error);
    }
    // Stays an empty object when the body was lost or is not JSON, such as an HTML error page, so
    // provider_result can run on it unchanged.
    json reply = json::object();
    if (response.ok()) {
        auto parsed = parse_json_text(response.body);
        if (parsed) reply = std::move(parsed).value();
    }
    return provider_result(request, response.status, reply);
}

}  // namespace qv::llm
