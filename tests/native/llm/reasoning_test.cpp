// Effort words and the reasoning members of provider requests.

#include "runtime/llm/reasoning.h"

#include <gtest/gtest.h>

using namespace qv::llm;
using json = nlohmann::json;

// Outer blanks go first, then the quotes around the text, and the rest is compared without regard
// to case. So " 'Extra-High' " is reduced to "extra-high" and gives "xhigh". Blanks uncovered by
// removing the quotes are not trimmed again. Unknown or empty text gives "medium", so a caller
// gets a usable word even for nonsense.
TEST(Reasoning, ParseEffort) {
    struct Case {
        const char* input;
        const char* word;
    } cases[] = {
        {" 'Extra-High' ", "xhigh"},
        {"\"false\"", "none"},
        {"'\"off\"'", "none"},
        {"0", "none"},
        {"DISABLED", "none"},
        {"min", "minimal"},
        {"Minimal", "minimal"},
        {"low", "low"},
        {"\xE3\x80\x80high ", "high"},
        {"extra", "xhigh"},
        {"extrahigh", "xhigh"},
        {"xhigh", "xhigh"},
        {"ultra", "max"},
        {"MAX", "max"},
        {"medium", "medium"},
        {"", "medium"},
        {"'  '", "medium"},
        {"very high", "medium"},
        {"' low '", "medium"},  // blanks inside the quotes stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_reasoning_effort(c.input), c.word) << c.input;
    }
}

// The lookup expects words as parse_reasoning_effort returns them and does no folding itself.
// Whatever it does not know gets 4096, and that includes "none": a budget from here does not
// switch thinking off, which apply_reasoning_fields has to do separately.
TEST(Reasoning, BudgetIsCaseSensitive) {
    EXPECT_EQ(thinking_budget_tokens("low"), 1024u);
    EXPECT_EQ(thinking_budget_tokens("minimal"), 1024u);
    EXPECT_EQ(thinking_budget_tokens("high"), 8192u);
    // "HIGH" is not recognised, so it gets the fallback of 4096 and not the 8192 of "high".
    EXPECT_EQ(thinking_budget_tokens("HIGH"), 4096u);
    EXPECT_EQ(thinking_budget_tokens("ultra"), 16384u);
    EXPECT_EQ(thinking_budget_tokens("max"), 16384u);
    EXPECT_EQ(thinking_budget_tokens("none"), 4096u);
    EXPECT_EQ(thinking_budget_tokens(""), 4096u);
}

// The provider picks the shape of the members. The deepseek style sends an effort word plus a
// thinking switch and turns "xhigh" into "max"; minimax and gemini send token budgets; the
// remaining ids with an effort here get the plain word unchanged. "minimax-cn" falls into that
// last group, while "deepseek-gemini" still gets the deepseek shape.
TEST(Reasoning, MembersByProviderStyle) {
    struct Case {
        const char* provider;
        const char* effort;
        const char* body;  // the members added to {"model": "m"}
    } cases[] = {
        {"deepseek", "", R"({"model":"m"})"},
        {"deepseek", "none", R"({"model":"m","thinking":{"type":"disabled"}})"},
        {"deepseek", "low",
         R"({"model":"m","reasoning_effort":"low","thinking":{"type":"enabled"}})"},
        {"deepseek", "xhigh",
         R"({"model":"m","reasoning_effort":"max","thinking":{"type":"enabled"}})"},
        {"deepseek-gemini", "max",
         R"({"model":"m","reasoning_effort":"max","thinking":{"type":"enabled"}})"},
        {"anthropic", "none", R"({"model":"m","thinking":{"type":"disabled"}})"},
        {"minimax", "high", R"({"model":"m","thinking":{"budget_tokens":8192,"type":"enabled"}})"},
        {"minimax-cn", "high", R"({"model":"m","reasoning_effort":"high"})"},
        {"gemini", "none",
         R"({"generationConfig":{"thinkingConfig":{"thinkingBudget":0}},"model":"m"})"},
        {"gemini", "minimal",
         R"({"generationConfig":{"thinkingConfig":{"includeThoughts":true,"thinkingBudget":1024}},"model":"m"})"},
        {"custom", "low", R"({"model":"m","reasoning_effort":"low"})"},
        {"openai-api", "none", R"({"model":"m","reasoning_effort":"none"})"},
        {"openai-api", "xhigh", R"({"model":"m","reasoning_effort":"xhigh"})"},
    };
    for (const auto& c : cases) {
        // A fresh body for each row keeps members added for one provider from showing up in the
        // next comparison.
        json body{{"model", "m"}};
        apply_reasoning_fields(body, c.provider, c.effort);
        // Parsed values are compared, not text, so the order of members in the expected string
        // does not matter.
        EXPECT_EQ(body, json::parse(c.body)) << c.provider << " " << c.effort;
    }
}

TEST(Reasoning, GeminiKeepsGenerationConfigAndReplacesThinking) {
    // The siblings in generationConfig must survive, while thinkingConfig is replaced as a whole,
    // so "x" disappears. The top-level "thinking" stays because the gemini style writes only below
    // generationConfig.
    json body{{"generationConfig",
               {{"temperature", 0.3}, {"maxOutputTokens", 100}, {"thinkingConfig", {{"x", 1}}}}},
              {"thinking", "old"}};
    apply_reasoning_fields(body, "gemini", "high");
    EXPECT_EQ(body, json::parse(R"({"generationConfig":{"maxOutputTokens":100,"temperature":0.3,
        "thinkingConfig":{"includeThoughts":true,"thinkingBudget":8192}},"thinking":"old"})"));
    json deepseek{{"reasoning_effort", "low"}};
    apply_reasoning_fields(deepseek, "deepseek", "none");
    // "none" writes only the thinking member; an earlier effort member is left as it was.
    EXPECT_EQ(deepseek,
              json::parse(R"({"reasoning_effort":"low","thinking":{"type":"disabled"}})"));
}
