// The shipped deployment record.

#include "app/deployment.h"

#include <gtest/gtest.h>

#include "runtime/llm/providers.h"

TEST(Deployment, EveryProviderWithADefaultHasAnHttpsAddress) {
    for (const char* provider : {"xai", "zai", "groq", "gemini", "alibaba", "minimax", "deepseek",
                                 "anthropic", "openai", "openrouter", "kimi"}) {
        const std::string url = qv::llm::default_base_url(qv::deployment(), provider);
        EXPECT_TRUE(url.starts_with("https://") && url.size() > 8) << provider << " " << url;
        EXPECT_EQ(url.find(".test"), std::string::npos) << url;
    }
}
