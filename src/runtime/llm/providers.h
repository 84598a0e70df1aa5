#pragma once
// The three names of an LLM provider: the app's id (what the user typed, folded), the runtime's
// id (what config.yaml holds) and the environment-key name under which its API key is stored.
// Pure functions; none fails.

#include <string>
#include <string_view>

#include "core/deployment.h"

namespace qv::llm {

// The local OpenAI-compatible server of the "custom" (ollama) provider.
inline constexpr std::string_view kLocalProviderBaseUrl = "http://127.0.0.1:11434/v1";

// Trimmed, lower-cased (full Unicode), aliases folded: "gemini" → "google", "custom" →
// "ollama", "alibaba" / "alibaba-coding-plan" → "dashscope", "openai-api" / "openai-codex" →
// "openai", "kimi-coding" / "kimi-coding-cn" / "kimi-for-coding" → "kimi".
std::string normalize_provider_id(std::string_view provider);

// The runtime's id of a provider text: "deepseek" for none, "zai", "alibaba", "kimi-coding",
// "openai-api", "gemini", "custom" for their app ids; any other app id as it is.
std::string hermes_provider_id(std::string_view provider);

// The provider's default API base URL: "https://<host><path>" with the host from the deployment
// record's provider hosts, chosen by the runtime id (hermes_provider_id of the text); the local
// server for "custom"; empty for a provider without a default (or a record without its host).
std::string default_base_url(const DeploymentRecord& record, std::string_view provider);

// The API-key name: fixed names found by substring tests on the lower-cased (untrimmed) text,
// else the text with "-" and " " as "_", upper-cased, "_API_KEY" appended ("LLM_API_KEY" for
// the empty text).
std::string provider_env_key(std::string_view provider);

// Providers that run locally and need no key ("ollama", and "custom" which folds into it).
bool is_keyless_provider(std::string_view provider);

}  // namespace qv::llm
