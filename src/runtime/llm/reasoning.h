#pragma once
// The reasoning effort travels as one normalised word and becomes provider request members only
// when a request body is built. Pure functions; none fails.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qv::llm {

// One of "none", "minimal", "low", "medium", "high", "xhigh", "max" for any effort text: blanks
// and any mix of quotes around it are dropped and letters lower-cased; synonyms fold ("off",
// "false", "0", "disabled" → "none"; "min"; "extra", "extrahigh", "extra-high"; "ultra"), and
// everything else, the empty text included, reads as "medium".
std::string parse_reasoning_effort(std::string_view effort);

// Token budget of an effort word for providers that take one (exact, case-sensitive): 1024 for
// "low" / "minimal", 8192 for "high", 16384 for "xhigh" / "max" / "ultra", else 4096.
std::uint32_t thinking_budget_tokens(std::string_view effort);

// Writes the reasoning members for a runtime provider id into the request body: nothing for an
// empty effort; otherwise the DeepSeek form ("thinking" and "reasoning_effort"), the Anthropic
// form for exactly "minimax" / "anthropic" ("thinking" with a budget), the Gemini form
// ("generationConfig"."thinkingConfig") or the OpenAI form ("reasoning_effort"). Existing
// members of those names are replaced; the rest of "generationConfig" stays.
void apply_reasoning_fields(nlohmann::json& body, std::string_view provider_id,
                            std::string_view effort);

}  // namespace qv::llm
