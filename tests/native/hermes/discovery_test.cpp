#include "runtime/hermes/discovery.h"

#include <fstream>

#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "hermes_test_env.h"
#include "runtime/hermes/background_tasks.h"

namespace qv::hermes::testing {
namespace {

TEST(TrimUnicodeSpace, TrimsAsciiAndUnicodeSpacesAtBothEndsOnly) {
    EXPECT_EQ(trim_unicode(" \t/a b\n"), "/a b");
    EXPECT_EQ(trim_unicode("\u00A0\u3000/x\u2003"), "/x");
    EXPECT_EQ(trim_unicode("\u3000 \u00A0"), "");
    EXPECT_EQ(trim_unicode("/a\u00A0b"), "/a\u00A0b");
}

using Discovery = HermesEnv;

std::vector<std::string> reasons(const json& r) {
    std::vector<std::string> out;
    for (const auto& c : r["candidates"]) out.push_back(c["reason"]);
    return out;
}

void store_home(const std::string& path) {
    std::ofstream(settings_path()) << json{{"paths", {{"hermes_root", path}}}}.dump();
}

TEST_F(Discovery, ASourceReachedTwiceIsListedOnceUnderItsFirstReason) {
    fs::path home = build_home("hh");
    ::setenv("HERMES_HOME", (" " + home.native() + "\t").c_str(), 1);
    store_home(home.native());
    json r = discover_hermes();
    EXPECT_EQ(reasons(r),
              (std::vector<std::string>{"HERMES_HOME", "%LOCALAPPDATA%/hermes",
                                        "%USERPROFILE%/.hermes", "%USERPROFILE%/hermes"}));
    EXPECT_EQ(r["candidates"][0]["path"], home.native());
    EXPECT_EQ(r["installed"], true);
    EXPECT_EQ(r["path"], home.native());
}

// Paths are found as the bytes they are: a back slash is a name character here, and a folder
// whose name is not UTF-8 is still the folder it names (only the reply's text is made readable).
TEST_F(Discovery, PathsAreTestedAsTheirBytes) {
    fs::path slashed = build_home("a\\b");
    fs::path odd_local = root() / "local\xFF\xFE";
    build_home("plain-local/hermes");
    fs::create_directory_symlink(root() / "plain-local", odd_local);
    ::setenv("HERMES_HOME", slashed.c_str(), 1);
    ::setenv("LOCALAPPDATA", odd_local.c_str(), 1);
    json r = discover_hermes();
    ASSERT_EQ(r["candidates"].size(), 4u);
    EXPECT_EQ(r["candidates"][0]["path"], slashed.native());
    EXPECT_EQ(r["candidates"][0]["ok"], true);
    EXPECT_EQ(r["candidates"][1]["path"], path_text(odd_local / "hermes"));
    EXPECT_EQ(r["candidates"][1]["ok"], true) << r["candidates"][1].dump();
    EXPECT_EQ(r["path"], slashed.native());
    EXPECT_FALSE(fs::exists(root() / "a" / "b"));  // never taken for a/b

    // A stored home with a back slash, right after its import, is found as it was stored.
    ::unsetenv("HERMES_HOME");
    ASSERT_EQ(import_hermes_path(slashed.native(), nullptr)["ok"], true);
    r = discover_hermes();
    EXPECT_EQ(r["candidates"][0]["reason"], "settings");
    EXPECT_EQ(r["candidates"][0]["path"], slashed.native());
    EXPECT_EQ(r["candidates"][0]["ok"], true);
}

TEST_F(Discovery, LetterCaseMattersAndBlankSourcesAreSkipped) {
    build_home("hh");
    ::setenv("HERMES_HOME", (root() / "HH").c_str(), 1);
    store_home(" \t ");
    json r = discover_hermes();
    EXPECT_EQ(reasons(r)[0], "HERMES_HOME");
    EXPECT_EQ(reasons(r).size(), 4u);  // the blank stored home is no candidate
    store_home((root() / "hh").native());
    EXPECT_EQ(reasons(discover_hermes()).size(), 5u);
}

TEST_F(Discovery, OnlyAnUnreadyProfileFolderIsSuggested) {
    fs::create_directories(root() / "profile/.hermes");
    json r = discover_hermes();
    const std::string dot_hermes = (root() / "profile/.hermes").native();
    EXPECT_EQ(r["installed"], false);
    EXPECT_EQ(r["path"], dot_hermes);
    EXPECT_EQ(r["suggested_path"], dot_hermes);
    EXPECT_EQ(r["candidates"][1]["details"]["error"], "Hermes venv python is not ready");
}

TEST_F(Discovery, ImportTrimsButKeepsBackSlashesAndStartsTheSetUpOnce) {
    fs::path home = build_home("hh");
    int setups = 0;
    // A back slash is an ordinary name character here: the folder "a\b" exists as written.
    fs::path odd = root() / "a\\b";
    fs::create_symlink(home, odd);
    json r = import_hermes_path("  " + odd.native() + "\u00A0", [&] { ++setups; });
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["path"], odd.native());
    EXPECT_TRUE(wait_for_background_tasks(std::chrono::seconds(10)));
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(configured_hermes_path().value_or(""), odd);
}

}  // namespace
}  // namespace qv::hermes::testing
