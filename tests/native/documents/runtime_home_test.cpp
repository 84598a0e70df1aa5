// Where the agent runtime lives, which interpreter runs it, and whether the first-run wizard
// is due.

#include "documents/runtime_home.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "core/json_io.h"
#include "documents/first_run.h"
#include "support/temp_home.h"

namespace qv {
namespace {

using test::TempHome;

// Checks how the runtime's folder, its interpreter and the agent's name are found, and how these
// findings decide whether setup must run. Each test builds its state from files and environment
// variables in a temporary home, then asks one function for its answer. The table tests reset that
// state before every case, so no case depends on the one before it. The first-run tests reuse this
// fixture under another name.
class RuntimeHome : public TempHome {
  protected:
    // Takes raw text, not a JSON value, so that broken documents can be planted too.
    void settings(const std::string& text) { write(data_dir() / "settings.json", text); }
};

TEST_F(RuntimeHome, ConfiguredPathOrder) {
    struct Case {
        const char* name;
        std::string settings;
        std::optional<fs::path> configured;
    };
    // The key name counts before the section: agent.hermes_root "/a" beats paths.hermes_path "/b".
    // For the same key, paths beats agent. An empty text is passed over and the search goes on,
    // but " " counts as a path. Wrong types and broken documents give no path.
    const Case cases[] = {
        {"no document", "", std::nullopt},
        {"broken document", "{", std::nullopt},
        {"empty root skipped", R"({"paths":{"hermes_root":""},"agent":{"hermes_path":"/r"}})",
         "/r"},
        {"hermes_root before hermes_path",
         R"({"agent":{"hermes_root":"/a"},"paths":{"hermes_path":"/b"}})", "/a"},
        {"paths before agent", R"({"agent":{"hermes_root":"/a"},"paths":{"hermes_root":"/p"}})",
         "/p"},
        {"paths not an object", R"({"paths":"/x"})", std::nullopt},
        {"spaces count, kept as they are", R"({"paths":{"hermes_root":" "}})", " "},
        {"relative kept relative", R"({"agent":{"hermes_path":"rel/home"}})", "rel/home"},
        {"not a text", R"({"paths":{"hermes_root":5}})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Without this, a case with no document would read the previous case's settings.
        fs::remove(data_dir() / "settings.json");
        if (!c.settings.empty()) settings(c.settings);
        EXPECT_EQ(configured_hermes_path(), c.configured) << c.name;
    }
}

TEST_F(RuntimeHome, DefaultHomeFollowsTheLocalDataFolder) {
    // Each unset below removes the source that answered last, so the steps build on each other:
    // LOCALAPPDATA, then XDG_DATA_HOME, then HOME, then the password database.
    EXPECT_EQ(hermes_home(), local_dir() / "hermes");
    unset("LOCALAPPDATA");
    EXPECT_EQ(hermes_home(), root() / "data" / "hermes");
    unset("XDG_DATA_HOME");
    EXPECT_EQ(hermes_home(), root() / "home" / ".local/share" / "hermes");
    unset("HOME");  // the home then comes from the password database
    EXPECT_EQ(hermes_home(), fs::path(::getpwuid(::getuid())->pw_dir) / ".local/share" / "hermes");
    EXPECT_FALSE(fs::exists(local_dir() / "hermes"));  // never created

    // A configured path wins over the default, whatever the environment holds.
    settings(R"({"paths":{"hermes_root":"/opt/agent"}})");
    EXPECT_EQ(hermes_home(), fs::path("/opt/agent"));
}

TEST_F(RuntimeHome, InterpreterCandidates) {
    fs::path home = root() / "rt";
    fs::path bin = home / "hermes-agent" / "venv" / "bin";
    EXPECT_EQ(hermes_venv_python(home), std::nullopt);

    fs::create_directories(bin / "python3");  // a folder does not count
    EXPECT_EQ(hermes_venv_python(home), std::nullopt);
    write(bin / "python", "");
    // python is the fallback, taken here because python3 is only a folder.
    EXPECT_EQ(hermes_venv_python(home), bin / "python");

    // The folder has to go before a file can take its name.
    fs::remove(bin / "python3");
    write(bin / "python3", "");
    // With both files present, python3 is preferred. Empty files are enough, so the interpreter is
    // looked for but not run.
    EXPECT_EQ(hermes_venv_python(home), bin / "python3");
}

TEST_F(RuntimeHome, AgentName) {
    struct Case {
        std::string settings;
        std::string name;
    };
    // "Master" stands in when the name is missing or isn't text, but an empty name is a valid
    // choice and is kept.
    const Case cases[] = {
        {"", "Master"},
        {R"({"agent":{"name":"Ada"}})", "Ada"},
        {R"({"agent":{"name":""}})", ""},
        {R"({"agent":{"name":3}})", "Master"},
        {R"({"agent":"Ada"})", "Master"},
        {"[1]", "Master"},
    };
    for (const auto& c : cases) {
        fs::remove(data_dir() / "settings.json");
        if (!c.settings.empty()) settings(c.settings);
        EXPECT_EQ(settings_agent_name(), c.name) << c.settings;
    }
}

using FirstRun = RuntimeHome;

TEST_F(FirstRun, DecisionTable) {
    fs::path home = local_dir() / "hermes";
    fs::path bin = home / "hermes-agent" / "venv" / "bin";
    struct Case {
        const char* name;
        const char* force;  // nullptr: unset
        std::string setup;  // "" : no document
        bool config_yaml;
        const char* interpreter;  // nullptr: none
        bool expected;
    };
    const std::string done = R"({"completed":true})";
    // Setup is skipped only when completed is the JSON value true, config.yaml exists, an
    // interpreter is found and the force variable isn't exactly "1". The "completed" row meets all
    // four and gives false; the rows after it mostly break one condition at a time. Text "true"
    // and number 1 don't count as completed, and "true" or " 1" don't force.
    const Case cases[] = {
        {"fresh install, runtime ready", nullptr, "", true, "python3", true},
        {"completed, runtime ready", nullptr, done, true, "python3", false},
        {"completed, only the fallback interpreter", nullptr, done, true, "python", false},
        {"completed as text", nullptr, R"({"completed":"true"})", true, "python3", true},
        {"completed as number", nullptr, R"({"completed":1})", true, "python3", true},
        {"completed false", nullptr, R"({"completed":false})", true, "python3", true},
        {"terms step only", nullptr,
         R"({"tos_accepted":true,"tos_version":"2026-08-22","tos_accepted_at":"x"})", true,
         "python3", true},
        {"setup document broken", nullptr, "{", true, "python3", true},
        {"config.yaml missing", nullptr, done, false, "python3", true},
        {"interpreter missing", nullptr, done, true, nullptr, true},
        {"forced", "1", done, true, "python3", true},
        {"forced with a broken document", "1", "{", false, nullptr, true},
        {"other values do not force", "true", done, true, "python3", false},
        {"spaces do not force", " 1", done, true, "python3", false},
        {"empty does not force", "", done, true, "python3", false},
    };
    for (const auto& c : cases) {
        // Removes config.yaml and the interpreter of the previous case together.
        fs::remove_all(home);
        fs::remove(data_dir() / "quorvinelda_setup.json");
        if (!c.setup.empty()) write(data_dir() / "quorvinelda_setup.json", c.setup);
        if (c.config_yaml) write(home / "config.yaml", "model: x\n");
        if (c.interpreter) write(bin / c.interpreter, "");
        // nullptr and "" differ: the first unsets the variable, the second sets it to an empty
        // value.
        if (c.force) {
            set("QUORVINELDA_FORCE_SETUP", c.force);
        } else {
            unset("QUORVINELDA_FORCE_SETUP");
        }
        EXPECT_EQ(needs_first_run(), c.expected) << c.name;
    }
}

TEST_F(FirstRun, ConfigFolderIsNotAConfigFile) {
    fs::path home = local_dir() / "hermes";
    write(data_dir() / "quorvinelda_setup.json", R"({"completed":true})");
    // Everything else is in order here, so the folder in place of the file is the only reason left
    // for true.
    fs::create_directories(home / "config.yaml");
    write(home / "hermes-agent" / "venv" / "bin" / "python3", "");
    EXPECT_TRUE(needs_first_run());
}

}  // namespace
}  // namespace qv
