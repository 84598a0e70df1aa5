// An agent's model view on a private runtime home: config.yaml of the agent's folder, the key
// looked up for the runtime home, and the custom fields document.

#include "runtime/llm/agent_llm_config.h"

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "platform/credential_store.h"
#include "runtime/credentials/env_file.h"
#include "support/result_eq.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace qv;

namespace {

class AgentLlmConfig : public qv::test::TempHome {
  protected:
    // The runtime home as the program finds it with no stored path.
    fs::path home() const { return local_dir() / "hermes"; }
    fs::path params() const { return data_dir() / "agent_profile_params.json"; }

    platform::MemoryCredentialStore store_;
};

}  // namespace

TEST_F(AgentLlmConfig, ReadsTheAgentsFolderWithDefaults) {
    write(home() / "config.yaml",
          "model:\n  provider: \"gemini\"\n  default: gemini-2.0-flash\n  temperature: 0.3\n");
    write(home() / "profiles/writer/config.yaml",
          "model:\n  default: deepseek-chat\n"
          "  temperature: warm\n");
    struct Case {
        const char* id;
        const char* provider;
        const char* model;
        double temperature;
        const char* env_name;
    } cases[] = {
        {"Hermes", "google", "gemini-2.0-flash", 0.3, "GOOGLE_API_KEY"},
        {"writer", "deepseek", "deepseek-chat", 0.7, "DEEPSEEK_API_KEY"},  // no provider line
        {"nobody", "deepseek", "", 0.7, "DEEPSEEK_API_KEY"},               // no folder
        {"../escape", "deepseek", "", 0.7, "DEEPSEEK_API_KEY"},            // names no folder
    };
    for (const auto& c : cases) {
        json v = llm::agent_llm_config(store_, c.id, std::nullopt);
        EXPECT_EQ(v["ok"], true) << c.id;
        EXPECT_EQ(v["id"], c.id);
        EXPECT_EQ(v["provider"], c.provider) << c.id;
        EXPECT_EQ(v["model"], c.model) << c.id;
        EXPECT_DOUBLE_EQ(v["temperature"].get<double>(), c.temperature) << c.id;
        EXPECT_EQ(v["env_name"], c.env_name) << c.id;
        EXPECT_EQ(v["has_key"], false) << c.id;
        EXPECT_EQ(v["extra"], json::object()) << c.id;
    }
}

TEST_F(AgentLlmConfig, TemperatureReadsOnlyWholeFiniteNumbers) {
    struct Case {
        const char* value;
        double temperature;
    } cases[] = {{"1", 1.0},          {"+1.5", 1.5}, {"'0.2'", 0.2}, {"1e-1", 0.1}, {"", 0.7},
                 {"0.5 # cool", 0.7}, {"inf", 0.7},  {"nan", 0.7},   {"+-1", 0.7},  {"-0.5", -0.5}};
    for (const auto& c : cases) {
        write(home() / "config.yaml", std::string("temperature: ") + c.value + "\n");
        json v = llm::llm_config_view(store_, home(), std::nullopt);
        EXPECT_DOUBLE_EQ(v["temperature"].get<double>(), c.temperature) << c.value;
    }
}

TEST_F(AgentLlmConfig, KeyIsSharedAndTheRequestedProviderChoosesIt) {
    write(home() / "config.yaml", "model:\n  provider: deepseek\n");
    write(home() / "profiles/writer/config.yaml", "model:\n  provider: openai-api\n");
    // A key in the profile's own .env does not count: keys belong to the runtime home.
    write(home() / "profiles/writer/.env", "OPENAI_API_KEY=sk-profile\n");
    EXPECT_EQ(llm::agent_llm_config(store_, "writer", std::nullopt)["has_key"], false);

    // A plain line in the runtime home's .env counts, and reading it moves it into the store
    // (the home holds the runtime).
    fs::create_directories(home() / "hermes-agent");
    write(home() / ".env", "OPENAI_API_KEY=sk-home\n");
    json writer = llm::agent_llm_config(store_, "writer", std::nullopt);
    EXPECT_EQ(writer["provider"], "openai");
    EXPECT_EQ(writer["env_name"], "OPENAI_API_KEY");
    EXPECT_EQ(writer["has_key"], true);
    EXPECT_EQ(credentials::read_env_file_value(home(), "OPENAI_API_KEY"), "");
    EXPECT_EQ(credentials::get_env_value(store_, home(), "OPENAI_API_KEY"), "sk-home");

    // Asking for another provider changes the key looked up, never the reported provider.
    json asked = llm::agent_llm_config(store_, "Hermes", std::string("  OpenAI  "));
    EXPECT_EQ(asked["provider"], "deepseek");
    EXPECT_EQ(asked["env_name"], "OPENAI_API_KEY");
    EXPECT_EQ(asked["has_key"], true);
    json blank = llm::agent_llm_config(store_, "Hermes", std::string("   "));
    EXPECT_EQ(blank["env_name"], "DEEPSEEK_API_KEY");
    EXPECT_EQ(blank["has_key"], false);
}

TEST_F(AgentLlmConfig, CustomFieldsByExactId) {
    ASSERT_TRUE(write_json_pretty(params(), json::parse(R"({
        "agents": {"Hermes": {"tone": "dry"}, "writer": {"style": "terse"}, "odd": 3},
        "other": true})")));
    EXPECT_EQ(llm::agent_profile_params_entry("Hermes"), json::parse(R"({"tone":"dry"})"));
    EXPECT_EQ(llm::agent_llm_config(store_, "writer", std::nullopt)["extra"],
              json::parse(R"({"style":"terse"})"));
    EXPECT_EQ(llm::agent_profile_params_entry("Writer"), json::object());  // letter case counts
    EXPECT_EQ(llm::agent_profile_params_entry("odd"), 3);                  // whatever its type

    for (const char* broken : {"{\"agents\": [1]}", "[1, 2]", "not json"}) {
        write(params(), broken);
        EXPECT_EQ(llm::read_agent_profile_params()["agents"], json::object()) << broken;
        EXPECT_EQ(llm::agent_profile_params_entry("Hermes"), json::object()) << broken;
    }
}
