// Onboarding without a runtime to start (the gateway start ends in its error text): refusals,
// the events in order, every file against its golden text, the registry entry, the key in the
// store only, and the clean-up of a failed onboarding. Starts with a live gateway are checked
// with the stand-in runtime in tests/checks/roster.sh.

#include "runtime/profiles/onboarding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/json_io.h"
#include "core/yaml_scalar.h"
#include "native/profiles/profile_home.h"
#include "platform/credential_store.h"
#include "runtime/credentials/credentials.h"
#include "runtime/profiles/profile_templates.h"
#include "runtime/profiles/registry.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace qv;
using namespace qv::profiles;

namespace {

// Taken from the source tree named at build time, so the golden files are found whatever folder
// the tests run in.
const fs::path kGolden = fs::path(QV_SOURCE_DIR) / "tests/native/profiles/golden";

// Names a host for openai alone and leaves the other fields at their defaults. The .test ending is
// reserved and resolves to no real host.
DeploymentRecord record_with_openai() {
    DeploymentRecord r;
    r.providers.openai = "api.openai.test";
    return r;
}

// Sets the two texts that every case needs. The other fields stay unset, which is how the tests
// make onboarding fall back on the master's settings.
OnboardRequest req(std::string name, std::string soul) {
    OnboardRequest r;
    r.name = std::move(name);
    r.soul = std::move(soul);
    return r;
}

// Runs onboard_teammate against a private home, an in-memory credential store and a fixed
// deployment record. These members last for one test, so a second onboard() in the same test meets
// the profiles, registry entries and keys that the first one left. That is what the duplicate-name
// and retry checks rely on.
class Onboarding : public qv::test::ProfileHome {
  protected:
    void SetUp() override {
        ProfileHome::SetUp();
        fs::create_directories(home());
    }
    Result<json> onboard(const OnboardRequest& request) {
        // Cleared on each call, so events_ holds the steps of the latest onboarding alone and a
        // loop over cases can compare it directly.
        events_.clear();
        OnboardServices svc{state_, store_, record_,
                            [this](const std::string& name, const json& payload) {
                                EXPECT_EQ(name, "onboard-progress");
                                // at() throws when the payload has no "step", so a malformed event
                                // cannot pass as an empty one.
                                events_.push_back(payload.at("step"));
                            }};
        return onboard_teammate(svc, request);
    }
    static std::string golden(const std::string& name) { return read(kGolden / name); }
    // The route secret is new each time: shown as SECRET in the golden text.
    static std::string without_secret(std::string text) {
        // Matches exactly 32 lower-case hex digits up to the line end. A secret of another length
        // or alphabet is left in the text and fails the golden comparison.
        return std::regex_replace(text, std::regex("secret: [0-9a-f]{32}\n"), "secret: SECRET\n");
    }

    RuntimeState state_;
    platform::MemoryCredentialStore store_;
    DeploymentRecord record_ = record_with_openai();
    std::vector<std::string> events_;
};

}  // namespace

// A run of other characters becomes one underscore, and underscores at the ends are dropped: "Dr.
// Who?" gives "dr_who". Hyphens stay even at the ends. Chinese characters are kept but É is not,
// so "ÉÉ" leaves an empty slug.
TEST(OnboardingSlugs, FromNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Alice Chen", "alice_chen"},
        {"小明", "小明"},
        {"Dr. Who?", "dr_who"},
        {"__x__", "x"},
        {"!!!", ""},
        {"\u212A", "k"},  // Kelvin sign
        {"-a-", "-a-"},
        {"Élan", "lan"},
        {"ÉÉ", ""},
        {"master-2", "master-2"},
    };
    for (const auto& [name, slug] : cases) EXPECT_EQ(slug_from_name(name), slug) << name;
    // Works by character, not by byte: é is two bytes in UTF-8 but gives a single dash.
    EXPECT_EQ(alnum_or_dash("a.b9é"), "a-b9-");
}

TEST(ProfileTemplates, PortsTemperaturesAndScalars) {
    EXPECT_EQ(profile_webhook_port(""), 8650);
    // The slug moves the port up from the base 8650. For "a" the step is 97, its character code,
    // which gives 8747.
    EXPECT_EQ(profile_webhook_port("a"), 8650 + 97);
    // Rounded to at most two decimals without trailing zeros: 0.456 gives "0.46" and 1 gives "1".
    // A negative value is replaced by 0.6, while 0 is a valid temperature and stays.
    const std::pair<double, const char*> temps[] = {{0.7, "0.7"},  {1, "1"},       {0.456, "0.46"},
                                                    {-0.5, "0.6"}, {0.35, "0.35"}, {0, "0"}};
    for (const auto& [t, text] : temps) EXPECT_EQ(config_temperature_text(t), text) << t;
    // Quotes appear just where plain YAML would read something else: a colon before a space or at
    // the end, a # after a space, or a leading "- ", quote or star. "a:b" stays plain. A quote
    // inside a quoted text is doubled, so 'q becomes '''q'.
    const std::pair<const char*, const char*> scalars[] = {
        {"gpt-5", "gpt-5"},   {"", ""},           {"a: b", "'a: b'"},     {"x #y", "'x #y'"},
        {"- x", "'- x'"},     {"'q", "'''q'"},    {"Ann (A)", "Ann (A)"}, {"a:b", "a:b"},
        {"*star", "'*star'"}, {"end:", "'end:'"},
    };
    for (const auto& [text, out] : scalars) EXPECT_EQ(yaml_scalar(text), out) << text;
}

TEST_F(Onboarding, RefusalsWriteNothing) {
    // Makes the last case collide: "Ann" has the slug "ann". That refusal comes after the
    // "profile" event, whereas the others come before any event.
    fs::create_directories(profile("ann"));
    struct Case {
        OnboardRequest request;
        std::string error;
        std::vector<std::string> events;
    } cases[] = {
        {req("  ", "s"), "Profile 名稱不可為空", {}},
        {req("!!!", "s"), "Agent 名稱無效", {}},
        {req("An\nn", "s"), "Agent 名稱無效", {}},
        {req("Master", "s"), "cannot replace the master companion", {}},
        {req("HERMES", "s"), "cannot replace the master companion", {}},
        {{.name = "Bo", .soul = "s", .model = std::string("m\nx: y")},
         "model contains a control character or line separator",
         {}},
        {req("Ann", "s"), "Agent 已存在：profiles/ann", {"profile"}},
    };
    for (const auto& c : cases) {
        auto reply = onboard(c.request);
        // A refusal is a successful Result whose JSON says ok false. A failed Result means that
        // the work itself broke, as in AFailedOnboardingRemovesWhatItMade.
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, (json{{"error", c.error}, {"ok", false}})) << c.request.name;
        EXPECT_EQ(events_, c.events) << c.request.name;
    }
    // All the cases ran in one home, so a folder left by any of them would show here. The name
    // check and the count of one together prove that "ann" stands alone.
    EXPECT_EQ(fs::directory_iterator(home() / "profiles")->path().filename(), "ann");
    EXPECT_EQ(std::distance(fs::directory_iterator(home() / "profiles"), fs::directory_iterator()),
              1);
    EXPECT_FALSE(fs::exists(data_dir() / "agents"));
    EXPECT_FALSE(fs::exists(data_dir() / "agents_registry.json"));
}

TEST_F(Onboarding, WritesEveryFileAndTheRegistryEntry) {
    write(home() / ".env", "API_SERVER_KEY=0123456789abcdef0123456789abcdef\n");
    // The master's provider, model and temperature all differ from those in the request below, so
    // a value taken from the wrong source shows.
    write(home() / "config.yaml", "model:\n  default: x\n  provider: gemini\n  temperature: 0.3\n");
    // One character more than the 400 that AGENT.md keeps, so the cut is tested at its edge.
    // SOUL.md must still hold all 401.
    const std::string persona(401, 'p');
    auto reply = onboard({.name = "  Alice Chen ",
                          .soul = persona,
                          .provider = std::string("openai"),
                          .model = std::string("gpt-5"),
                          .api_key = std::string("  sk-test-key  "),
                          .temperature = 0.456,
                          .template_id = std::string(" mentor ")});
    ASSERT_TRUE(reply) << reply.error();
    // All five steps are reported even though the gateway does not start: a gateway failure does
    // not end the onboarding, and the reply below still has ok true.
    EXPECT_EQ(events_, (std::vector<std::string>{"profile", "soul", "gateway", "wait", "local"}));
    const fs::path p = profile("alice_chen");
    const json& r = *reply;
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["id"], "alice_chen");
    EXPECT_EQ(r["name"], "Alice Chen");
    EXPECT_EQ(r["path"], p.string());
    EXPECT_EQ(r["api_env"], "OPENAI_API_KEY");
    EXPECT_EQ(r["gateway_online"], false);
    EXPECT_EQ(r["error"], "gateway_timeout");
    EXPECT_EQ(r["gateway"]["ok"], false);
    EXPECT_EQ(r["gateway"]["gateway_online"], false);
    EXPECT_TRUE(r["gateway"]["error"].is_string());
    EXPECT_EQ(r["message"], "新員工已入職：Alice Chen（male · openai / gpt-5）");

    // Puts the persona in place of the seven letters PERSONA. If the golden file lost that word,
    // find() would return npos and replace() would throw.
    EXPECT_EQ(read(p / "SOUL.md"),
              golden("SOUL.md").replace(golden("SOUL.md").find("PERSONA"), 7, persona));
    EXPECT_EQ(read(p / "memories/USER.md"), golden("USER.md"));
    EXPECT_EQ(read(p / "memories/MEMORY.md"), golden("MEMORY.md"));
    EXPECT_EQ(without_secret(read(p / "config.yaml")), golden("config.yaml"));
    EXPECT_EQ(read(p / ".quorvinelda_llm.json"), golden("quorvinelda_llm.json"));
    for (const char* sub : {"memories", "skills", "sessions", "logs", "cache", "workspace"}) {
        EXPECT_TRUE(fs::is_directory(p / sub)) << sub;
    }
    EXPECT_EQ(read(data_dir() / "agents/alice_chen/AGENT.md"),
              golden("AGENT.md") + std::string(400, 'p') + "\n");
    const json exp = json::parse(read(data_dir() / "agents/alice_chen/exp_state.json"));
    EXPECT_EQ(exp["level"], 1);
    // Checked as text because the parsed values 0 and 0.0 compare equal, which would hide a change
    // of the number's form in the file.
    EXPECT_NE(read(data_dir() / "agents/alice_chen/exp_state.json").find("\"total_exp\": 0.0"),
              std::string::npos);

    // The key lives in the store only.
    auto stored = store_.read("Quorvinelda/env/OPENAI_API_KEY");
    // Two separate questions: ok() tells whether the store could be read, has_value() whether the
    // key was there.
    ASSERT_TRUE(stored.ok());
    EXPECT_TRUE(stored->has_value());
    EXPECT_EQ(read(p / ".env").find("sk-test-key"), std::string::npos);
    EXPECT_EQ(read(home() / ".env").find("sk-test-key"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((p / ".env").c_str(), &st), 0);
    // The mask drops the file type bits. Owner read and write is all that may remain.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::vector<json> agents = read_registry_agents();
    ASSERT_EQ(agents.size(), 1u);
    // A copy, so that the creation time, which differs on each run, can be taken out and the rest
    // compared whole. An unexpected extra field fails the test too.
    json entry = agents[0];
    EXPECT_TRUE(entry["created_at"].is_string());
    entry.erase("created_at");
    EXPECT_EQ(entry, (json{{"character_id", "male"},
                           {"gateway_api_url", "http://127.0.0.1:8879"},
                           {"gateway_cmd", ""},
                           {"hermes_path", p.string()},
                           {"id", "alice_chen"},
                           {"is_master", false},
                           {"model", "gpt-5"},
                           {"name", "Alice Chen"},
                           {"profile", "alice_chen"},
                           {"provider", "openai"},
                           {"series_id", "male"},
                           {"template_id", " mentor "}}));

    // Another letter case gives the same slug, alice_chen, so this counts as the same teammate.
    auto again = onboard(req("alice chen", "x"));
    EXPECT_EQ((*again)["error"], "Agent 已存在：profiles/alice_chen");
}

TEST_F(Onboarding, MasterSettingsFillWhatIsNotGiven) {
    write(home() / "config.yaml", "model:\n  default: x\n  provider: gemini\n  temperature: 0.3\n");
    auto reply = onboard(req("Bo", "# Own soul\nline"));
    ASSERT_TRUE(reply) << reply.error();
    // The reply gives the provider as "google", while the new config.yaml keeps the master's own
    // spelling "gemini", checked below.
    EXPECT_EQ((*reply)["provider"], "google");
    EXPECT_EQ((*reply)["model"], "x");
    EXPECT_EQ((*reply)["api_env"], "");
    const std::string config = read(profile("bo") / "config.yaml");
    EXPECT_NE(config.find("# LLM aligned with master profile: yes\n"), std::string::npos);
    EXPECT_NE(config.find("  temperature: 0.3\n"), std::string::npos);
    EXPECT_NE(config.find("  provider: gemini\n"), std::string::npos);
    // This soul becomes the whole file, with only a final line break added.
    EXPECT_EQ(read(profile("bo") / "SOUL.md"), "# Own soul\nline\n");
    EXPECT_FALSE(fs::exists(profile("bo") / ".quorvinelda_llm.json"));
    const std::string memory = read(profile("bo") / "memories/MEMORY.md");
    EXPECT_NE(memory.find("- template: (custom)\n"), std::string::npos);

    // Names that plain YAML would misread are quoted; the provider argument is not normalised.
    auto odd = onboard({.name = "Cy: #1",
                        .soul = "s",
                        .provider = std::string("OpenAI"),
                        .model = std::string("m: x"),
                        .temperature = -1.0});
    ASSERT_TRUE(odd) << odd.error();
    // The run ": #" in the name turns into one underscore, hence the folder cy_1.
    const std::string odd_config = read(profile("cy_1") / "config.yaml");
    EXPECT_NE(odd_config.find("  default: 'm: x'\n"), std::string::npos);
    EXPECT_NE(odd_config.find("description: 'Quorvinelda office companion (Cy: #1)'\n"),
              std::string::npos);
    EXPECT_NE(odd_config.find("aligned with master profile: no"), std::string::npos);
    // The negative temperature in the request counts as not given, so the master's 0.3 is used.
    EXPECT_NE(odd_config.find("  temperature: 0.3\n"), std::string::npos);
}

TEST_F(Onboarding, AFailedOnboardingRemovesWhatItMade) {
    // The data folder cannot be made (a file stands where its parent should be).
    write(data_dir() / "agents", "not a folder");
    auto reply = onboard(req("Dee", "s"));
    ASSERT_FALSE(reply);
    EXPECT_FALSE(fs::exists(profile("dee")));
    EXPECT_TRUE(read_registry_agents().empty());
    const fs::path staging = profile_staging_dir(home());
    // is_empty() throws when the path does not exist, so this also shows that the staging folder
    // itself remains.
    EXPECT_TRUE(fs::is_empty(staging)) << "the profile built in staging stays";
    fs::remove(data_dir() / "agents");
    // The same name must work once the obstacle is gone. A leftover profile folder would turn this
    // into an "already exists" refusal.
    auto retry = onboard(req("Dee", "s"));
    ASSERT_TRUE(retry) << retry.error();
    EXPECT_EQ((*retry)["ok"], true);
    EXPECT_TRUE(fs::is_empty(staging));
}
