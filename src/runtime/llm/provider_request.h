#pragma once
// One direct, non-streamed call to an LLM provider: the conversation goes out in the provider's
// request shape (OpenAI-compatible chat completions, Anthropic messages or Gemini content
// generation) and one result object comes back, whatever HTTP status the provider answers with.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.h"
#include "core/result.h"
#include "platform/http_client.h"

namespace qv::llm {

struct PlainChatRequest {
    std::string provider;  // the runtime's provider id; picks the shape, echoed in the result
    std::string base_url;  // without a trailing "/"
    std::vector<PlainChatMessage> messages;
    std::string model;
    std::string reasoning_effort;  // a normalised effort word, or empty
    std::string api_key;           // empty for a local provider
    double temperature = 0.7;
    std::uint64_t max_tokens = 4096;
    std::uint64_t time_limit_secs = 180;
};

enum class RequestShape { OpenAiChat, Anthropic, Gemini };

// Exactly "gemini" → Gemini; exactly "anthropic" or "minimax" → Anthropic; anything else →
// OpenAI-compatible. Compared byte by byte.
RequestShape request_shape(std::string_view provider);

// How the exchange travels, beyond what the request says. The defaults are the program's.
struct ProviderTransport {
    std::shared_ptr<platform::HttpCancel> cancel;  // ends the exchange at once, connection dropped
    // A host that never answers is given up on well before the whole exchange's limit, and
    // still long enough for a slow network (several lost handshake packets, a slow TLS peer).
    std::chrono::milliseconds connect_timeout{30'000};
    // None: a reasoning model may think for minutes between the reply's head and its body;
    // only the request's own time limit bounds the exchange.
    std::chrono::milliseconds idle_timeout{0};
    std::string extra_ca_file;  // tests: a CA made at test time
};

// A reply body larger than this counts as unreadable.
inline constexpr std::size_t kMaxProviderReplyBytes = std::size_t{32} << 20;

// The HTTP request for the provider: URL, headers and the compact body with the reasoning
// members applied. The key goes only where the shape puts it.
platform::HttpRequest provider_http_request(const PlainChatRequest& request,
                                            const ProviderTransport& transport = {});

// The result object for a reply status and document (an empty object for a body that could not
// be read or is not JSON): the success form below 400, the refusal form from 400 on.
nlohmann::json provider_result(const PlainChatRequest& request, int status,
                               const nlohmann::json& reply);

// Sends the request and reads the whole reply. An error text only when no reply status arrived
// (bad URL, no connection, TLS failure, the time limit, a cancel); it never holds the key.
Result<nlohmann::json> plain_llm_completion(const PlainChatRequest& request,
                                            const ProviderTransport& transport = {});

}  // namespace qv::llm
