// Writing model settings: the model block edit, both apply commands on a private runtime home
// with a scripted confirmation, and the agents' custom fields.

#include "runtime/llm/llm_settings.h"

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "platform/confirm.h"
#include "platform/credential_store.h"
#include "runtime/credentials/credentials.h"
#include "support/result_eq.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace qv;
using llm::ModelSettings;

namespace {

// Gives a scripted answer and keeps the kind of each question, so a test can check that a prompt
// was shown and also that none was.
class Answering final : public platform::Confirmer {
  public:
    bool answer = true;
    std::vector<std::string> asked;
    bool confirm(std::string_view kind) override {
        asked.emplace_back(kind);
        return answer;
    }
};

DeploymentRecord test_record() {
    DeploymentRecord record;
    record.providers.deepseek = "deepseek.test";
    record.providers.gemini = "gemini.test";
    return record;
}

class LlmSettings : public qv::test::TempHome {
  protected:
    fs::path home() const { return local_dir() / "hermes"; }
    fs::path params() const { return data_dir() / "agent_profile_params.json"; }
    // The confirmer goes in by pointer, so a test can flip confirm_.answer between two calls and
    // read confirm_.asked afterwards.
    llm::SettingsServices services() { return {store_, &confirm_, record_}; }
    // A failed read gives "<error>" and an absent key gives an empty string, so an expected ""
    // cannot be met by a store that failed.
    std::string stored(const char* key) {
        return credentials::get_env_value(store_, home(), key).value_or("<error>");
    }
    // A refusal such as a missing config.yaml is still a successful result whose JSON has ok
    // false; a failed result is a test failure here. EXPECT is used because ASSERT cannot return
    // from a function with a value, and the null JSON then fails the caller's comparison too.
    json apply_it(ModelSettings s) {
        auto reply = llm::apply_it_llm_config(services(), s);
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.value_or(json());
    }
    // Same contract as apply_it, with the agent id and the optional custom fields added. Tests
    // that expect a failed result call llm::apply_agent_llm_config directly.
    json apply_agent(std::string_view id, ModelSettings s, std::optional<json> extra) {
        auto reply = llm::apply_agent_llm_config(services(), id, s, extra);
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.value_or(json());
    }

    platform::MemoryCredentialStore store_;
    Answering confirm_;
    DeploymentRecord record_ = test_record();
};

}  // namespace

// A key already in the block is replaced where it stands, and a missing one goes in directly under
// the header, so later insertions end up above earlier ones. For the zai text, provider is
// replaced, then base_url, default and temperature stack up over it, which leaves temperature on
// top.
TEST(ModelBlock, EditsInOrderAndNamesWhatItSet) {
    const DeploymentRecord record = test_record();
    struct Case {
        const char* text;
        ModelSettings settings;
        const char* result;
        // The names come in a fixed order, base_url, provider, default, temperature, which is not
        // the order of the lines in the text.
        std::vector<std::string> applied;
    } cases[] = {
        {"",
         {" deepseek ", "", -1, ""},
         "model:\n  base_url: https://deepseek.test/v1\n  provider: deepseek",
         {"base_url", "provider"}},
        // A provider without a default address leaves base_url as it was.
        {"model:\n  base_url: http://mine\n",
         {"mistral", "", -1, ""},
         "model:\n  provider: mistral\n  base_url: http://mine\n",
         {"provider"}},
        {"model:\n  provider: zai\n",
         {"Gemini", "gemini-2.0", 0.25, ""},
         "model:\n  temperature: 0.25\n  default: gemini-2.0\n  base_url: "
         "https://gemini.test/v1beta\n  provider: gemini\n",
         {"base_url", "provider", "default", "temperature"}},
        {"x: 1\n", {"  ", "  ", 1, ""}, "x: 1\nmodel:\n  temperature: 1\n", {"temperature"}},
        {"x: 1\r\n", {"", "", -0.5, ""}, "x: 1\r\n", {}},
    };
    // The rows also fix the input rules: provider is trimmed and lower-cased, blank text sets
    // nothing, and a negative temperature means leave it alone. The last row therefore returns its
    // CRLF text unchanged, and the empty text gains a model block without a final newline.
    for (const auto& c : cases) {
        llm::ModelBlockEdit edit = llm::edit_model_block(record, c.text, c.settings);
        EXPECT_EQ(edit.text, c.result) << c.text;
        EXPECT_EQ(edit.applied, c.applied) << c.text;
    }
}

// The text is the shortest decimal that reads back as the same double, written without an
// exponent: 1e-7 becomes 0.0000001 and 1e21 is spelled out in full. Negative zero loses its sign,
// and 0.30000000000000004 keeps all its digits because 0.3 is a different double.
TEST(ModelBlock, TemperatureText) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.7, "0.7"},
                 {1, "1"},
                 {1.25, "1.25"},
                 {0, "0"},
                 {-0.0, "0"},
                 {0.1, "0.1"},
                 {2, "2"},
                 {1e21, "1000000000000000000000"},
                 {1e-7, "0.0000001"},
                 {0.30000000000000004, "0.30000000000000004"}};
    for (const auto& c : cases) EXPECT_EQ(llm::temperature_text(c.value), c.text) << c.value;
}

TEST_F(LlmSettings, MasterApplyWritesTheExactFileAndStoresTheKey) {
    // The leading comment and the agent section must come through untouched. The old default is
    // replaced in place, while the three keys the block lacks go in above it.
    write(home() / "config.yaml", "# runtime\nmodel:\n  default: old\nagent:\n  x: 1\n");
    json reply = apply_it({" deepseek ", "deepseek-chat", 0.7, " sk-secret "});
    // The key shows up in the reply under its variable name with *** for the value, and it comes
    // last, after the model lines.
    EXPECT_EQ(reply, json::parse(R"({"ok": true,
        "applied": ["base_url", "provider", "default", "temperature", "DEEPSEEK_API_KEY=***"],
        "message": "已套用：base_url, provider, default, temperature, DEEPSEEK_API_KEY=***"})"));
    EXPECT_EQ(read(home() / "config.yaml"),
              "# runtime\nmodel:\n  temperature: 0.7\n  base_url: https://deepseek.test/v1\n"
              "  provider: deepseek\n  default: deepseek-chat\nagent:\n  x: 1\n");
    // One question of kind "write" covers the whole apply; the key is stored after it, with its
    // surrounding spaces removed.
    EXPECT_EQ(confirm_.asked, std::vector<std::string>{"write"});
    EXPECT_EQ(stored("DEEPSEEK_API_KEY"), "sk-secret");
    EXPECT_EQ(reply.dump().find("sk-secret"), std::string::npos);

    // The view reads back what was written.
    json view = llm::get_it_llm_config(store_, std::nullopt);
    EXPECT_EQ(view["provider"], "deepseek");
    EXPECT_EQ(view["model"], "deepseek-chat");
    EXPECT_EQ(view["has_key"], true);
    // Asking for a provider other than the configured one looks up that provider's own key. Only
    // the deepseek key was stored, so gemini has none.
    EXPECT_EQ(llm::get_it_llm_config(store_, std::string("gemini"))["has_key"], false);
}

TEST_F(LlmSettings, MasterApplyRefusals) {
    // No config.yaml: nothing is made.
    EXPECT_EQ(apply_it({"deepseek", "", -1, ""}),
              (json{{"error", "master config.yaml 不存在"}, {"ok", false}}));
    EXPECT_FALSE(fs::exists(home()));

    // Nothing to apply: the file is written back as it was.
    write(home() / "config.yaml", "model:\r\n  default: a\r\n");
    // Spaces count as empty for the model and for the key, and -1 leaves the temperature alone, so
    // no setting is left to apply. The CRLF line ends survive because no line was edited.
    EXPECT_EQ(apply_it({"", " ", -1, "   "}),
              (json{{"error", "請至少填寫一項設定"}, {"ok", false}}));
    EXPECT_EQ(read(home() / "config.yaml"), "model:\r\n  default: a\r\n");
    EXPECT_TRUE(confirm_.asked.empty());  // a blank key never asks

    // Declined: the model lines stay written, the key is not stored.
    confirm_.answer = false;
    // The file is written before the question is asked, so a refusal stops only the key. Reporting
    // "cancelled" therefore does not mean that config.yaml is unchanged. The edit also turns the
    // CRLF line ends into LF.
    EXPECT_EQ(apply_it({"", "b", -1, "sk-no"}), (json{{"error", "cancelled"}, {"ok", false}}));
    EXPECT_EQ(read(home() / "config.yaml"), "model:\n  default: b\n");
    EXPECT_EQ(stored("LLM_API_KEY"), "");

    // A key given with an empty provider goes under the generic name, not the configured one.
    confirm_.answer = true;
    // A key alone is enough to count as a setting, so this is not the "fill in at least one"
    // refusal.
    EXPECT_EQ(apply_it({"", "", -1, "sk-generic"})["applied"], json::array({"LLM_API_KEY=***"}));
    EXPECT_EQ(stored("LLM_API_KEY"), "sk-generic");
    EXPECT_EQ(stored("DEEPSEEK_API_KEY"), "");
}

// A line break inside a value would let it add its own YAML line, such as a second provider.
// Besides \n and \r the cases cover U+2028 (E2 80 A8) and U+0085 (C2 85), which YAML 1.1 also
// reads as line breaks.
TEST_F(LlmSettings, ValuesThatWouldAddLinesAndFilesThatAreNotTextAreRefusedUnwritten) {
    write(home() / "config.yaml", "model:\n  default: a\n");
    for (const ModelSettings& s :
         {ModelSettings{"", "x\nprovider: evil", -1, ""}, ModelSettings{"deep\rseek", "", -1, ""},
          ModelSettings{"", "x\xE2\x80\xA8y", -1, ""}, ModelSettings{"", "x\xC2\x85y", -1, ""}}) {
        auto reply = llm::apply_it_llm_config(services(), s);
        ASSERT_FALSE(reply.ok());
        // The error has to name the field at fault. Only the "deep\rseek" case has an empty model,
        // so there the word to look for is provider.
        EXPECT_NE(reply.error().find(s.model.empty() ? "provider" : "model"), std::string::npos)
            << reply.error();
        // The extra is valid on its own, so the checks after the loop prove that the values are
        // tested before a profile folder or the fields document is made.
        auto agent = llm::apply_agent_llm_config(services(), "writer", s, json{{"a", "b"}});
        EXPECT_FALSE(agent.ok());
    }
    EXPECT_EQ(read(home() / "config.yaml"), "model:\n  default: a\n");
    EXPECT_FALSE(fs::exists(home() / "profiles"));
    EXPECT_FALSE(fs::exists(params()));

    // A lone E9 byte is é in Latin-1 but not valid UTF-8. Rewriting such a file could damage its
    // other bytes, so both commands fail and the file must stay byte for byte the same.
    const std::string latin1 = "model:\n  default: caf\xE9\n";
    write(home() / "config.yaml", latin1);
    EXPECT_FALSE(llm::apply_it_llm_config(services(), {"", "b", -1, ""}).ok());
    EXPECT_FALSE(llm::apply_agent_llm_config(services(), "master", {"", "b", -1, ""}, {}).ok());
    EXPECT_EQ(read(home() / "config.yaml"), latin1);
}

TEST_F(LlmSettings, AgentIdsNameTheMasterOrAPlainFolder) {
    write(home() / "config.yaml", "model:\n  default: a\n");
    // A blank id, "master" and "hermes" in any case, with or without spaces around them, mean the
    // master agent. Each edits the config.yaml of the home itself and is reported as "Hermes".
    for (const char* id : {"", "  MASTER ", "hermes", "Hermes"}) {
        json reply = apply_agent(id, {"", "m", -1, ""}, std::nullopt);
        EXPECT_EQ(reply["id"], "Hermes") << id;
        EXPECT_EQ(llm::get_agent_llm_config(store_, id, std::nullopt)["id"], "Hermes");
    }
    EXPECT_EQ(read(home() / "config.yaml"), "model:\n  default: m\n");

    // An agent id becomes a folder name under profiles, so separators of either kind, a colon and
    // the dot names are refused; with them a path could leave that folder.
    const json invalid{{"error", "invalid agent id"}, {"ok", false}};
    for (const char* id : {"../x", "a/../../x", "a:b", "/x", "\\x", "a/b", "a\\b", ".", ".."}) {
        // A full set of settings, a key and an extra go in, so a step that ran before the id check
        // would leave a trace in one of the checks below the loop.
        EXPECT_EQ(apply_agent(id, {"deepseek", "m", 1, "sk"}, json{{"a", "b"}}), invalid) << id;
        EXPECT_EQ(llm::get_agent_llm_config(store_, id, std::nullopt), invalid) << id;
    }
    EXPECT_TRUE(confirm_.asked.empty());
    EXPECT_FALSE(fs::exists(home() / "profiles"));
    EXPECT_FALSE(fs::exists(params()));
}

TEST_F(LlmSettings, AgentApplyMakesTheProfileAndKeepsTheKeyInTheHome) {
    // The id is trimmed before it names the folder. openai has no host in the record, so base_url
    // is missing from applied, and the provider is written as openai-api while its key stays under
    // OPENAI_API_KEY.
    json reply = apply_agent(" writer ", {"openai", "gpt-4o", 0.2, "sk-o"}, std::nullopt);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["id"], "writer");
    EXPECT_EQ(reply["applied"],
              json::array({"provider", "default", "temperature", "OPENAI_API_KEY=***"}));
    EXPECT_EQ(read(home() / "profiles/writer/config.yaml"),
              "model:\n  temperature: 0.2\n  default: gpt-4o\n  provider: openai-api");
    EXPECT_EQ(stored("OPENAI_API_KEY"), "sk-o");
    EXPECT_FALSE(fs::exists(home() / "profiles/writer/.env"));
    EXPECT_FALSE(fs::exists(params()));  // no extra: the document is not touched

    // Nothing given: the new folder gets an empty config.yaml and the refusal.
    EXPECT_EQ(apply_agent("empty", {"", "", -1, ""}, json(nullptr)),
              (json{{"error", "請至少填寫一項設定"}, {"ok", false}}));
    EXPECT_EQ(read(home() / "profiles/empty/config.yaml"), "");
}

TEST_F(LlmSettings, CustomFields) {
    // The other agent and the version member are there to show that a write changes one agent's
    // member and carries the rest over.
    ASSERT_TRUE(write_json_pretty(params(), json::parse(R"({"agents": {"other": {"k": "v"},
        "writer": {"old": "x"}}, "version": 3})")));
    // The new set replaces the old one, so "old" goes. Names and values are trimmed; reserved
    // names in any case (MODEL, Api_Key), values that are not strings, blank values and the empty
    // name are dropped. Tone and tone stay two fields because the names kept are case sensitive.
    json reply = apply_agent("writer", {"", "", -1, ""}, json::parse(R"({
        " Tone ": "  dry ", "MODEL": "x", "Api_Key": "y", "n": 5, "blank": "   ",
        "": "empty key", "tone": "later"})"));
    EXPECT_EQ(reply["applied"], json::array({"extra"}));
    EXPECT_EQ(reply["message"], "已套用：extra");
    EXPECT_EQ(read_json_value(params()), json::parse(R"({"agents": {"other": {"k": "v"},
        "writer": {"Tone": "dry", "tone": "later"}}, "version": 3})"));
    EXPECT_EQ(llm::get_agent_llm_config(store_, "writer", std::nullopt)["extra"],
              json::parse(R"({"Tone": "dry", "tone": "later"})"));

    // Fields that come to nothing (or an extra that is no object) remove the agent's member.
    for (const json& nothing : {json::object(), json::parse(R"({"provider": "x"})"), json(3)}) {
        // The document is written afresh for each value, because the round before has already
        // removed the writer member.
        ASSERT_TRUE(
            write_json_pretty(params(), json::parse(R"({"agents": {"writer": {"a": "b"}}})")));
        // Clearing the fields counts as a change, so "extra" is reported even though nothing is
        // left to store. The agents object itself stays, empty.
        EXPECT_EQ(apply_agent("writer", {"", "", -1, ""}, nothing)["applied"],
                  json::array({"extra"}));
        EXPECT_EQ(read_json_value(params()), json::parse(R"({"agents": {}})"));
    }

    // A document that does not parse is never replaced.
    write(params(), "{\"agents\": {\"writer\": ");
    // Replacing a truncated document would lose the other agents' fields, so this is a failed
    // result rather than a reply with ok false.
    auto broken =
        llm::apply_agent_llm_config(services(), "writer", {"", "m", -1, ""}, json{{"a", "b"}});
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "agent_profile_params.json malformed");
    EXPECT_EQ(read(params()), "{\"agents\": {\"writer\": ");
}

// Bare, "x: y" would read as a nested mapping and true as a boolean, so such values go in single
// quotes. Plain ones such as deepseek or a URL stay bare.
TEST(ModelBlock, TextValuesGoInQuotedWhereBareTheyWouldReadOtherwise) {
    const DeploymentRecord record = test_record();
    llm::ModelBlockEdit edit =
        llm::edit_model_block(record, "model:\n  default: a\n", {"evil: {x", "x: y", 0.5, ""});
    EXPECT_EQ(edit.text, "model:\n  temperature: 0.5\n  provider: 'evil: {x'\n  default: 'x: y'\n");
    edit = llm::edit_model_block(record, "", {"deepseek", "true", -1, ""});
    EXPECT_EQ(edit.text,
              "model:\n  default: 'true'\n  base_url: https://deepseek.test/v1\n  provider: "
              "deepseek");
}

// A model section written as a flow mapping, a list or a value cannot take lines: the editors
// write nothing, ask nothing, and the views say why instead of reading some other line.
TEST_F(LlmSettings, ModelSectionsThatAreNotBlockMappingsAreNeitherEditedNorRead) {
    // These refusals are ordinary replies with ok false, the same from both apply commands and
    // both views.
    const json refused{{"error", "config.yaml: the model section is not a block mapping"},
                       {"ok", false}};
    for (const char* text : {"model: {default: llama3, provider: ollama}\nagent:\n  x: 1\n",
                             "model: [llama3]\n", "model:\n  - llama3\n", "model: llama3\n"}) {
        write(home() / "config.yaml", text);
        // The profile gets the same text, so the agent commands meet the bad section in their own
        // file and not just in the master's.
        write(home() / "profiles/writer/config.yaml", text);
        // A key is passed along on purpose: the section has to be checked before the question and
        // before the key is stored, which the checks after the loop confirm.
        EXPECT_EQ(apply_it({"openai", "gpt-4o", 0.5, "sk-x"}), refused) << text;
        EXPECT_EQ(apply_agent("writer", {"openai", "gpt-4o", 0.5, "sk-x"}, json{{"a", "b"}}),
                  refused)
            << text;
        EXPECT_EQ(read(home() / "config.yaml"), text);
        EXPECT_EQ(read(home() / "profiles/writer/config.yaml"), text);
        EXPECT_EQ(llm::get_it_llm_config(store_, std::nullopt), refused) << text;
        EXPECT_EQ(llm::get_agent_llm_config(store_, "writer", std::nullopt), refused) << text;
        EXPECT_EQ(llm::get_agent_llm_config(store_, "master", std::nullopt), refused) << text;
    }
    EXPECT_TRUE(confirm_.asked.empty());
    EXPECT_EQ(stored("OPENAI_API_KEY"), "");
    EXPECT_FALSE(fs::exists(params()));

    // A block mapping with a comment after its header is edited as before.
    write(home() / "config.yaml", "model:  # mine\n  default: a\n");
    EXPECT_EQ(apply_it({"", "b", -1, ""})["ok"], true);
    EXPECT_EQ(read(home() / "config.yaml"), "model:  # mine\n  default: b\n");
    EXPECT_EQ(llm::get_it_llm_config(store_, std::nullopt)["model"], "b");
}
