#include "runtime/llm/plain_chat.h"

#include <algorithm>
#include <charconv>

#include "commands/dispatcher.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/runtime_home.h"
#include "runtime/credentials/credentials.h"
#include "runtime/llm/chat_registry.h"
#include "runtime/llm/providers.h"
#include "runtime/llm/reasoning.h"
#include "runtime/llm/yaml_lines.h"
#include "runtime/profiles/profiles.h"

namespace qv::llm {

namespace {

using json = nlohmann::json;

constexpr std::uint64_t kCompletionSecs = 90;
constexpr std::uint64_t kChatSecs = 180;

json refusal(const char* error) {
    return {{"error", error}, {"ok", false}};
}

std::optional<double> parse_decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::string read_config_text(const fs::path& folder) {
    auto bytes = read_file_bytes(folder / "config.yaml");
    return bytes ? std::move(bytes).value() : std::string();
}

}  // namespace

Result<json> plain_chat(const PlainChatServices& services, const PlainChatArgs& args) {
    // Registered for the whole call, so a cancel at any point is seen; removed on every way out.
    ChatRegistration registration(args.request_id.value_or(""));
    if (registration.cancelled()) return cancelled_result();

    const bool has_prompt =
        std::any_of(args.messages.begin(), args.messages.end(),
                    [](const auto& m) { return !trim_unicode_view(m.content).empty(); });
    if (!has_prompt) return refusal("empty prompt");

    // An id that is no plain folder name names no folder: nothing is read for it.
    const auto folder =
        profiles::agent_profile_dir(profiles::normalize_agent_id(args.agent_id.value_or("hermes")));
    if (!folder) return refusal("invalid agent id");
    const std::string config = read_config_text(*folder);

    const std::string provider = read_yaml_value(config, "provider");
    const std::string model = read_yaml_value(config, "default");
    std::string base_url = read_yaml_value(config, "base_url");
    if (base_url.empty()) base_url = default_base_url(services.deployment, provider);

    // Checked before the key is looked up: a configuration that cannot run never waits on the
    // keyring.
    if (trim_unicode_view(model).empty() || trim_unicode_view(base_url).empty()) {
        return json{{"error", "no_llm"}, {"model", model}, {"ok", false}, {"provider", provider}};
    }
    // The key is always the runtime home's, also for a profile agent.
    const std::string provider_id = hermes_provider_id(provider);
    auto key =
        credentials::get_env_value(services.store, hermes_home(), provider_env_key(provider));
    // A custom (usually local) server may need no key at all, so a keyring that cannot be asked
    // does not stop it: the request goes without one, and a server that wants one says so.
    if (!key && provider_id != "custom") return std::move(key).take_error();
    std::string api_key = key ? std::move(key).value() : std::string();
    if (api_key.empty() && provider_id != "custom") {
        return json{{"error", "no_api_key"}, {"ok", false}, {"provider", provider}};
    }

    PlainChatRequest request;
    request.provider = provider_id;
    request.model = model;
    request.api_key = std::move(api_key);
    request.time_limit_secs = args.time_limit_secs;
    request.temperature = parse_decimal(read_yaml_value(config, "temperature"))
                              .value_or(args.is_completion ? 0.3 : 0.7);
    if (!args.is_completion) {
        std::string effort = trim_unicode(args.reasoning_effort.value_or(""));
        if (effort.empty()) effort = read_yaml_section_value(config, "agent", "reasoning_effort");
        if (!effort.empty()) request.reasoning_effort = parse_reasoning_effort(effort);
    }
    const bool effortless = request.reasoning_effort.empty() || request.reasoning_effort == "none";
    request.max_tokens = args.is_completion ? 2048 : effortless ? 4096 : 16384;
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    request.base_url = std::move(base_url);
    request.messages = args.messages;
    if (args.is_completion) {
        request.messages.insert(request.messages.begin(), {"system", kCompletionSystemPrompt});
    }

    ProviderTransport transport = services.transport;
    if (registration.token()) {
        transport.cancel = std::make_shared<platform::HttpCancel>();
        registration.token()->tie(transport.cancel);
    }
    auto result = plain_llm_completion(request, transport);
    // A cancel wins over whatever the provider produced, also one that came just after it.
    if (registration.cancelled()) return cancelled_result();
    return result;
}

Result<json> llm_plain_complete(const PlainChatServices& services,
                                const std::optional<std::string>& agent_id,
                                const std::string& prompt) {
    const std::string trimmed = trim_unicode(prompt);
    if (trimmed.empty()) return refusal("empty prompt");
    PlainChatArgs args;
    args.messages = {{"user", trimmed}};
    args.agent_id = agent_id;
    args.time_limit_secs = kCompletionSecs;
    args.is_completion = true;
    return plain_chat(services, args);
}

Result<json> llm_plain_chat(const PlainChatServices& services,
                            const std::optional<std::string>& agent_id,
                            std::vector<PlainChatMessage> messages,
                            const std::optional<std::string>& request_id,
                            const std::optional<std::string>& reasoning_effort) {
    PlainChatArgs args;
    args.messages = std::move(messages);
    args.agent_id = agent_id;
    args.time_limit_secs = kChatSecs;
    args.request_id = request_id;
    args.reasoning_effort = reasoning_effort;
    return plain_chat(services, args);
}

}  // namespace qv::llm
