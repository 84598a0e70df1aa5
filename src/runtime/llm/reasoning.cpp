/*
 * Turns loose effort text into one fixed word, then turns that word into a token budget and into
 * the JSON members a provider family expects. The budget function and the body writer compare
 * words exactly, so raw user text has to pass through the parser first. The writer asks for a
 * budget only in the Anthropic and Gemini forms; the other two send a word.
 */
#include "runtime/llm/reasoning.h"

#include <array>
#include <utility>

#include "core/text_util.h"
#include "core/unicode_case.h"

namespace qv::llm {

namespace {

using json = nlohmann::json;

// Compared with text already lower-cased, so a key with a capital letter would never match.
// "medium" has no row because it is also the fallback.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kEffortWords = {{
    {"0", "none"},
    {"off", "none"},
    {"none", "none"},
    {"false", "none"},
    {"disabled", "none"},
    {"min", "minimal"},
    {"minimal", "minimal"},
    {"low", "low"},
    {"high", "high"},
    {"xhigh", "xhigh"},
    {"extra", "xhigh"},
    {"extrahigh", "xhigh"},
    {"extra-high", "xhigh"},
    {"max", "max"},
}};

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string parse_reasoning_effort(std::string_view effort) {
    // Outer blanks go before the quotes, since a blank in front would hide the quote from the
    // strip: '"High"' with spaces around it ends as high.
    const std::string word = unicode_lower(strip_quotes(trim_unicode_view(effort)));
    if (word == "ultra") return "max";
    for (const auto& [from, to] : kEffortWords) {
        if (from == word) return std::string(to);
    }
    return "medium";
}

std::uint32_t thinking_budget_tokens(std::string_view effort) {
    if (effort == "low" || effort == "minimal") return 1024;
    if (effort == "high") return 8192;
    if (effort == "xhigh" || effort == "max" || effort == "ultra") return 16384;
    return 4096;
}

void apply_reasoning_fields(json& body, std::string_view provider_id, std::string_view effort) {
    if (effort.empty()) return;
    const bool off = effort == "none";
    // Tested first and as a substring, so an id that merely contains "deepseek" takes this form
    // whatever else is in it.
    if (provider_id.find("deepseek") != std::string_view::npos) {
        body["thinking"] = json{{"type", off ? "disabled" : "enabled"}};
        if (!off) {
            // "xhigh" goes out as "max", while "low" or "max" itself passes unchanged.
            const bool strongest = effort == "xhigh" || effort == "ultra";
            body["reasoning_effort"] = strongest ? std::string("max") : std::string(effort);
        }
    } else if (provider_id == "minimax" || provider_id == "anthropic") {
        body["thinking"] =
            off ? json{{"type", "disabled"}}
                : json{{"type", "enabled"}, {"budget_tokens", thinking_budget_tokens(effort)}};
    } else if (provider_id.find("gemini") != std::string_view::npos) {
        json& config = body["generationConfig"];
        // Indexing a missing member creates a null one, which becomes an object here; an existing
        // object keeps its other settings.
        if (!config.is_object()) config = json::object();
        config["thinkingConfig"] = off ? json{{"thinkingBudget", 0}}
                                       : json{{"thinkingBudget", thinking_budget_tokens(effort)},
                                              {"includeThoughts", true}};
    } else {
        body["reasoning_effort"] = std::string(effort);
    }
}

}  // namespace qv::llm
