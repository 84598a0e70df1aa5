#pragma once
// The agent chat relay: one chat from the interface to an agent's gateway (the runtime's local
// API server) and back, whole or streamed as "hermes-chat-<request id>" events. The master's
// gateway is started first when it is down and the runtime is ready. A chat with a request id
// can be stopped at any moment through the chat registry.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/shared_state.h"
#include "core/result.h"
#include "platform/credential_store.h"

namespace qv::llm {

struct ChatRelayArgs {
    std::optional<std::string> agent_id;  // absent: the current agent
    nlohmann::json messages;              // sent unchanged
    std::optional<bool> stream;           // absent: true
    std::optional<std::string> request_id;
    std::optional<nlohmann::json> model_options;  // sent only when an object
};

// Starts the master gateway for the runtime home and waits for it (the outcome is not looked at).
using MasterGatewayStart = std::function<void(RuntimeState& state, platform::CredentialStore& store,
                                              const std::filesystem::path& home)>;

struct ChatRelayServices {
    platform::CredentialStore& store;
    EventSink emit;
    MasterGatewayStart start_master;
};

// "hermes-" and the clock's nanoseconds since 1970 (1 before it) times 2654435769, wrapping at
// 2^64, in decimal.
std::string default_chat_request_id(std::chrono::system_clock::time_point now);

// The reply: {ok: false, error: "gateway", detail, status: 0} when no answer head came;
// {ok, status, body} for a whole answer (its JSON, or {raw: text}); {ok, status, stream: true,
// request_id, content, thinking, error: null | "llm_auth"} for a streamed answer that ended;
// {ok: false, error, status} when reading the stream failed; {ok: false, error: "cancelled"}.
Result<nlohmann::json> hermes_chat_proxy(const ChatRelayServices& services, RuntimeState& state,
                                         const ChatRelayArgs& args);

}  // namespace qv::llm
