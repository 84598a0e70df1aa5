/*
 * Maps a free-form provider text to its ids, default base URL and API-key name by scanning
 * constant tables. The ids come in two steps: normalize_provider_id folds the text to the app's
 * id, and hermes_provider_id maps that to the runtime's id, which default_base_url then uses to
 * find its row. provider_env_key stands apart: it searches the raw text for known words and does
 * not use the folded ids.
 */
#include "runtime/llm/providers.h"

#include <array>
#include <utility>

#include "core/text_util.h"
#include "core/unicode_case.h"

namespace qv::llm {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Keys must be lower case and trimmed, as the text is folded before the lookup. The table is
// passed through once, so a value on the right must not need folding itself.
constexpr std::array kAliases = {
    Row{"gemini", "google"},        Row{"custom", "ollama"},
    Row{"alibaba", "dashscope"},    Row{"alibaba-coding-plan", "dashscope"},
    Row{"openai-api", "openai"},    Row{"openai-codex", "openai"},
    Row{"kimi-coding", "kimi"},     Row{"kimi-coding-cn", "kimi"},
    Row{"kimi-for-coding", "kimi"},
};

// Looked up with the app's id after the aliases are folded, so "openai-codex" gets here as
// "openai" and leaves as "openai-api". An id without a row is kept.
constexpr std::array kRuntimeIds = {
    Row{"", "deepseek"},
    Row{"zai", "zai"},
    Row{"glm", "zai"},
    Row{"qwen", "alibaba"},
    Row{"dashscope", "alibaba"},
    Row{"kimi", "kimi-coding"},
    Row{"moonshot", "kimi-coding"},
    Row{"openai", "openai-api"},
    Row{"google", "gemini"},
    Row{"gemini", "gemini"},
    Row{"ollama", "custom"},
};

struct BaseUrlRow {
    std::string_view runtime_id;
    // A pointer to member, because the table is constant while the host is known only once a
    // deployment record is at hand.
    std::string_view ProviderHosts::*host;
    std::string_view path;
};

// Keyed by runtime id, hence "alibaba" and not "dashscope". Anthropic's path is empty because
// provider_http_request adds "/v1/messages" itself. "custom" has no row, as default_base_url
// answers it earlier.
constexpr std::array kBaseUrls = {
    BaseUrlRow{"xai", &ProviderHosts::xai, "/v1"},
    BaseUrlRow{"zai", &ProviderHosts::zai, "/api/paas/v4"},
    BaseUrlRow{"groq", &ProviderHosts::groq, "/openai/v1"},
    BaseUrlRow{"gemini", &ProviderHosts::gemini, "/v1beta"},
    BaseUrlRow{"alibaba", &ProviderHosts::alibaba, "/compatible-mode/v1"},
    BaseUrlRow{"minimax", &ProviderHosts::minimax, "/anthropic"},
    BaseUrlRow{"deepseek", &ProviderHosts::deepseek, "/v1"},
    BaseUrlRow{"anthropic", &ProviderHosts::anthropic, ""},
    BaseUrlRow{"openai-api", &ProviderHosts::openai, "/v1"},
    BaseUrlRow{"openrouter", &ProviderHosts::openrouter, "/api/v1"},
    BaseUrlRow{"kimi-coding", &ProviderHosts::kimi, "/v1"},
};

struct KeyRule {
    std::array<std::string_view, 3> needles;  // any of them in the text decides; "" = unused
    std::string_view env_key;
};

// In this order: the first rule with a needle in the text wins ("deepseek via openrouter" is a
// DeepSeek key).
constexpr std::array kKeyRules = {
    KeyRule{{"deepseek", "", ""}, "DEEPSEEK_API_KEY"},
    KeyRule{{"openrouter", "", ""}, "OPENROUTER_API_KEY"},
    KeyRule{{"anthropic", "claude", ""}, "ANTHROPIC_API_KEY"},
    KeyRule{{"google", "gemini", ""}, "GOOGLE_API_KEY"},
    KeyRule{{"groq", "", ""}, "GROQ_API_KEY"},
    KeyRule{{"openai", "", ""}, "OPENAI_API_KEY"},
    KeyRule{{"dashscope", "qwen", "alibaba"}, "DASHSCOPE_API_KEY"},
    KeyRule{{"mistral", "", ""}, "MISTRAL_API_KEY"},
    KeyRule{{"xai", "grok", ""}, "XAI_API_KEY"},
    KeyRule{{"ollama", "", ""}, "OLLAMA_API_KEY"},
    KeyRule{{"kimi", "moonshot", ""}, "KIMI_API_KEY"},
    KeyRule{{"minimax", "", ""}, "MINIMAX_API_KEY"},
    KeyRule{{"zai", "glm", ""}, "GLM_API_KEY"},
};

// The result is a view of the table or of the caller's fallback. Callers here pass a local string
// as fallback, so they must copy the result before that string goes away.
template <std::size_t N>
std::string_view lookup(const std::array<Row, N>& table, std::string_view key,
                        std::string_view fallback) {
    for (const auto& [from, to] : table) {
        if (from == key) return to;
    }
    return fallback;
}

}  // namespace

std::string normalize_provider_id(std::string_view provider) {
    const std::string id = unicode_lower(trim_unicode(provider));
    return std::string(lookup(kAliases, id, id));
}

// Stable for the ids it returns: "alibaba" becomes "dashscope" and then "alibaba" again, so a
// value read from config.yaml can be passed through it.
std::string hermes_provider_id(std::string_view provider) {
    const std::string id = normalize_provider_id(provider);
    return std::string(lookup(kRuntimeIds, id, id));
}

std::string default_base_url(const DeploymentRecord& record, std::string_view provider) {
    const std::string id = hermes_provider_id(provider);
    if (id == "custom") return std::string(kLocalProviderBaseUrl);
    for (const auto& row : kBaseUrls) {
        if (row.runtime_id != id) continue;
        const std::string_view host = record.providers.*row.host;
        // Without this test a missing host would give an address with a scheme and path only.
        // plain_chat answers the empty text with "no_llm".
        if (host.empty()) return {};
        std::string url = "https://";
        url.append(host).append(row.path);
        return url;
    }
    return {};
}

std::string provider_env_key(std::string_view provider) {
    const std::string lower = unicode_lower(provider);
    for (const auto& rule : kKeyRules) {
        for (std::string_view needle : rule.needles) {
            // Unused slots must be skipped, since an empty needle is found in every text and would
            // make the first rule win each time.
            if (!needle.empty() && lower.find(needle) != std::string::npos) {
                return std::string(rule.env_key);
            }
        }
        // The bare word "custom" is the local server's other name; "my-custom" is not.
        if (rule.env_key == "OLLAMA_API_KEY" && lower == "custom") return std::string(rule.env_key);
    }
    // Starts from the original text, untrimmed: "My Lab-x" gives "MY_LAB_X_API_KEY", and a leading
    // space turns into a leading "_".
    std::string derived(provider);
    for (char& c : derived) {
        if (c == '-' || c == ' ') c = '_';
    }
    return (derived.empty() ? std::string("LLM") : unicode_upper(derived)) + "_API_KEY";
}

bool is_keyless_provider(std::string_view provider) {
    return normalize_provider_id(provider) == "ollama" || hermes_provider_id(provider) == "custom";
}

}  // namespace qv::llm
