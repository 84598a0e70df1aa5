#pragma once
// Plain chats: a conversation sent straight to the provider an agent is configured for, without
// its gateway and without tools. One body serves the one-shot JSON completion and the chat turn.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "core/deployment.h"
#include "core/result.h"
#include "runtime/llm/provider_request.h"

namespace qv::platform {
class CredentialStore;
}

namespace qv::llm {

inline constexpr const char* kCompletionSystemPrompt =
    "Reply with the requested JSON only. No tools. No markdown.";

struct PlainChatArgs {
    std::vector<PlainChatMessage> messages;
    std::optional<std::string> agent_id;
    std::uint64_t time_limit_secs = 180;
    std::optional<std::string> request_id;
    std::optional<std::string> reasoning_effort;
    bool is_completion = false;
};

struct PlainChatServices {
    platform::CredentialStore& store;
    const DeploymentRecord& deployment;
    ProviderTransport transport;  // tests: a CA made at test time
};

// The shared body: the agent's model settings and key, the early refusals ("empty prompt",
// "invalid agent id", "no_llm", "no_api_key", "cancelled"), then the provider call, raced against
// the request id's cancel when one is given.
Result<nlohmann::json> plain_chat(const PlainChatServices& services, const PlainChatArgs& args);

// The one-shot completion (JSON answer, no effort, 90 s) and the chat turn (180 s).
Result<nlohmann::json> llm_plain_complete(const PlainChatServices& services,
                                          const std::optional<std::string>& agent_id,
                                          const std::string& prompt);
Result<nlohmann::json> llm_plain_chat(const PlainChatServices& services,
                                      const std::optional<std::string>& agent_id,
                                      std::vector<PlainChatMessage> messages,
                                      const std::optional<std::string>& request_id,
                                      const std::optional<std::string>& reasoning_effort);

}  // namespace qv::llm
