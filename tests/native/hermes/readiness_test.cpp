/*
 * Checks a short-lived cache of interpreter probes, the readiness record of a home folder, and the
 * saving of a chosen home into the settings document. The record tests build homes with one chosen
 * defect each and compare the fields. They go through a shared probe cache keyed by interpreter
 * path, so a test that changes a runtime in place must clear it before the change can show. The
 * saving tests write a document, save a path and compare what is then on disk.
 */
#include "runtime/hermes/readiness.h"

#include <fstream>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "hermes_test_env.h"

namespace qv::hermes::testing {
namespace {

using namespace std::chrono_literals;

// Times are passed in rather than read inside the cache, so the test steps over the limit without
// waiting: 44.999 s after the store still answers, exactly 45 s does not.
TEST(ProbeCache, KeepsOneInterpreterForJustUnder45Seconds) {
    ProbeCache cache;
    const auto t0 = ProbeCache::Clock::now();
    EXPECT_FALSE(cache.lookup("/a/python3", t0).has_value());
    cache.store("/a/python3", t0, true);
    EXPECT_EQ(cache.lookup("/a/python3", t0 + 44s + 999ms), true);
    EXPECT_FALSE(cache.lookup("/a/python3", t0 + 45s).has_value());
    EXPECT_FALSE(cache.lookup("/b/python3", t0 + 1s).has_value());
    cache.store("/b/python3", t0 + 1s, false);  // another interpreter replaces the slot
    EXPECT_FALSE(cache.lookup("/a/python3", t0 + 2s).has_value());
    // A remembered failure is an answer too: the lookup holds false, which differs from the empty
    // optional of a miss.
    EXPECT_EQ(cache.lookup("/b/python3", t0 + 2s), false);
}

using Readiness = HermesEnv;

TEST_F(Readiness, MissingFolderFileOrEmptyTextGivesTheShortRecord) {
    std::ofstream(root() / "a-file") << "x";
    // An absent path, a plain file and an empty text are treated alike. The record then has three
    // members only and repeats the path as it was given.
    for (std::string path :
         {(root() / "nowhere").native(), (root() / "a-file").native(), std::string()}) {
        EXPECT_EQ(hermes_readiness(path),
                  (json{{"error", "目錄不存在"}, {"ok", false}, {"path", path}}));
    }
}

TEST_F(Readiness, RecordsFollowTheHomesContent) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool ok, has_config, has_venv;
        const char* python;  // relative to the home, or null
        json error;
    };
    // A missing config.yaml does not make a home unready, and either interpreter name will do. A
    // failing import does, though the venv itself still counts as present; without a venv the
    // python member is null.
    const std::vector<Case> cases = {
        {"ready", {}, true, true, true, "hermes-agent/venv/bin/python3", nullptr},
        {"no-config", {"--no-config"}, true, false, true, "hermes-agent/venv/bin/python3", nullptr},
        {"python-only",
         {"--python-name", "python"},
         true,
         true,
         true,
         "hermes-agent/venv/bin/python",
         nullptr},
        {"broken",
         {"--import", "fail"},
         false,
         true,
         true,
         "hermes-agent/venv/bin/python3",
         "Hermes Python packages are not installed yet"},
        {"no-venv", {"--no-venv"}, false, true, false, nullptr, "Hermes venv python is not ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path home = build_home(c.name, c.options);
        json r = hermes_readiness(home.native());
        EXPECT_EQ(r["ok"], c.ok);
        EXPECT_EQ(r["has_cli"], c.ok);
        EXPECT_EQ(r["has_config"], c.has_config);
        EXPECT_EQ(r["has_venv"], c.has_venv);
        EXPECT_EQ(r["has_agent_dir"], true);
        EXPECT_EQ(r["python"], c.python ? json((home / c.python).native()) : json(nullptr));
        EXPECT_EQ(r["path"], home.native());
        EXPECT_EQ(r["error"], c.error);
        // The eight members checked above are the whole record, so a field added to it must be
        // added here too.
        EXPECT_EQ(r.size(), 8u);
    }
}

TEST_F(Readiness, SlowImportCountsAsReadyWhileTheFilesAreThere) {
    // Unlike the failing import of the broken case, an import that is merely slow does not make
    // the home unready.
    fs::path home = build_home("slow", {"--import", "slow:10"});
    EXPECT_EQ(hermes_readiness(home.native())["ok"], true);
}

TEST_F(Readiness, ARepeatedTestWithin45SecondsUsesTheRememberedProbe) {
    fs::path home = build_home("cached");
    // This first call runs the probe and fills the cache for this home's interpreter.
    EXPECT_EQ(hermes_readiness(home.native())["ok"], true);
    // Break the runtime: the remembered result still answers until it expires.
    std::ofstream(home / "hermes-agent/venv/site/hermes_cli/__init__.py") << "raise ImportError\n";
    EXPECT_EQ(hermes_readiness(home.native())["ok"], true);
    // Clearing stands in for the 45 s expiry; the next call probes again and meets the
    // ImportError.
    hermes_probe_cache().clear();
    EXPECT_EQ(hermes_readiness(home.native())["ok"], false);
}

using SaveHermesPath = HermesEnv;

// Saving sets agent.hermes_path and paths.hermes_root and keeps the rest, even an older
// agent.hermes_root. Where a member or the whole document has the wrong type, an object takes its
// place: "paths": 3 becomes an object holding hermes_root.
TEST_F(SaveHermesPath, KeepsOtherMembersAndReplacesNonObjects) {
    const fs::path settings = settings_path();
    struct Case {
        const char* before;  // null: no document
        json after;
    };
    const std::vector<Case> cases = {
        {nullptr, {{"agent", {{"hermes_path", "/h"}}}, {"paths", {{"hermes_root", "/h"}}}}},
        {R"({"agent": {"name": "Ada", "hermes_root": "/old"}, "theme": 1})",
         {{"agent", {{"name", "Ada"}, {"hermes_root", "/old"}, {"hermes_path", "/h"}}},
          {"paths", {{"hermes_root", "/h"}}},
          {"theme", 1}}},
        {R"({"agent": "text", "paths": 3})",
         {{"agent", {{"hermes_path", "/h"}}}, {"paths", {{"hermes_root", "/h"}}}}},
        {"[1, 2]", {{"agent", {{"hermes_path", "/h"}}}, {"paths", {{"hermes_root", "/h"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "(none)");
        // The cases share one settings file, so it is removed first; the null case then starts
        // with no document at all.
        fs::remove(settings);
        if (c.before) std::ofstream(settings) << c.before;
        ASSERT_TRUE(save_hermes_path("/h").ok());
        EXPECT_EQ(read_json_value(settings), c.after);
    }
}

TEST_F(SaveHermesPath, ABrokenDocumentIsLeftAloneAndReported) {
    const fs::path settings = settings_path();
    // The outer brace is never closed, so this is not JSON. The array [1, 2] above parses and may
    // be replaced, whereas text that cannot be parsed may hold data the user still wants and must
    // stay byte for byte.
    std::ofstream(settings) << R"({"agent": {"name": "Ada"})";
    EXPECT_FALSE(save_hermes_path("/h").ok());
    EXPECT_EQ(read(settings), R"({"agent": {"name": "Ada"})");
}

}  // namespace
}  // namespace qv::hermes::testing
