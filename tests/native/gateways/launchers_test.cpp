// The launcher scripts, the start script, the launch environment and the log-in start-up script's
// edit: texts checked as the shell and the runtime will read them.

#include "runtime/gateways/launchers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credential_store.h"
#include "platform/process.h"
#include "runtime/credentials/credentials.h"
#include "runtime/gateways/gateway_processes.h"
#include "runtime/gateways/profile_gateway.h"
#include "runtime/gateways/startup_script.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::gateways;

// A single quote cannot stand inside single quotes, so it's is built from three joined pieces:
// 'it', a backslash-escaped quote, and 's'. Dollar signs, backticks, double quotes and backslashes
// need no escape there, and an empty string still yields '' so that it stays a word of its own.
// Newline, tab and 0x7f give no result at all.
TEST(ShQuote, KeepsEveryByteAndRefusesControlCharacters) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"/home/a b/hermes", "'/home/a b/hermes'"},
        {"it's", "'it'\\''s'"},
        {"$HOME `x` \"q\" \\", "'$HOME `x` \"q\" \\'"},
        {"研究員", "'研究員'"},
        {"", "''"},
        {"a\nb", std::nullopt},
        {"a\tb", std::nullopt},
        {"a\x7f", std::nullopt},
    };
    for (const auto& c : cases) {
        auto q = sh_quote(c.in);
        EXPECT_EQ(q ? std::optional(*q) : std::nullopt, c.out) << c.in;
    }
    // What the shell reads back is the text itself.
    for (std::string text : {"it's $HOME", "a'b'c", " `ls` ", "研究員 \"x\""}) {
        // printf %s adds no newline of its own, so the captured output has to equal the text byte
        // for byte.
        auto out = platform::run_hidden_capture("/bin/sh", {"-c", "printf %s " + *sh_quote(text)});
        EXPECT_EQ(out.out, text);
    }
}

// The blank in the home and the quote in the script path show that each inserted path is quoted.
// In the PATH line only the home part is in single quotes; $HOME and $PATH stay in double quotes
// so that the shell expands them when the launcher runs. A failed cd ends the script before the
// runtime can start in the wrong folder, and the last line makes the launcher's own exit status 0
// whatever the runtime returned.
TEST(Launchers, MasterLauncherRunsTheStartScript) {
    auto text = render_master_launcher(kMasterTitle, "/h/her mes", "/h/her mes/py", "/h/s'.py");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "#!/bin/sh\n"
              "# Hermes Agent Gateway \xE2\x80\x94 master (Quorvinelda app lifecycle)\n"
              "cd '/h/her mes' || exit 1\n"
              "HERMES_HOME='/h/her mes'; export HERMES_HOME\n"
              "PATH='/h/her mes/bin':\"$HOME/.local/bin:$PATH\"; export PATH\n"
              "PYTHONIOENCODING=utf-8; export PYTHONIOENCODING\n"
              "HERMES_GATEWAY_DETACHED=1; export HERMES_GATEWAY_DETACHED\n"
              "HERMES_ACCEPT_HOOKS=1; export HERMES_ACCEPT_HOOKS\n"
              "API_SERVER_ENABLED=true; export API_SERVER_ENABLED\n"
              "VIRTUAL_ENV='/h/her mes/hermes-agent/venv'; export VIRTUAL_ENV\n"
              "'/h/her mes/py' '/h/s'\\''.py' --accept-hooks\n"
              "exit 0\n");
    // A newline in the home makes rendering fail as a whole, so no partly filled script is
    // returned.
    EXPECT_FALSE(render_master_launcher(kMasterTitle, "/h/a\nb", "/p", "/s").ok());
}

// Two folders are in play: cd and HERMES_HOME take the profile's folder, while PATH and
// VIRTUAL_ENV come from the home root, here /h. Swapping the second and third arguments would
// still render, but would run the gateway against the wrong data.
TEST(Launchers, ProfileLauncherRunsTheRuntimeInTheProfile) {
    auto text = render_profile_launcher("Writer", "/h/profiles/Writer", "/h", "/h/py");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "#!/bin/sh\n"
              "# Hermes Agent Gateway \xE2\x80\x94 profile Writer (Quorvinelda app lifecycle)\n"
              "cd '/h/profiles/Writer' || exit 1\n"
              "HERMES_HOME='/h/profiles/Writer'; export HERMES_HOME\n"
              "PATH='/h/bin':\"$HOME/.local/bin:$PATH\"; export PATH\n"
              "PYTHONIOENCODING=utf-8; export PYTHONIOENCODING\n"
              "HERMES_GATEWAY_DETACHED=1; export HERMES_GATEWAY_DETACHED\n"
              "HERMES_ACCEPT_HOOKS=1; export HERMES_ACCEPT_HOOKS\n"
              "API_SERVER_ENABLED=true; export API_SERVER_ENABLED\n"
              "VIRTUAL_ENV='/h/hermes-agent/venv'; export VIRTUAL_ENV\n"
              "'/h/py' -m hermes_cli.main gateway run --accept-hooks\n"
              "exit 0\n");
    EXPECT_EQ(profile_launcher_name("Writer"), "Hermes_Gateway_Writer.sh");
    // The name goes into a comment line of the script, where no quotes protect it, so a control
    // character has to be refused there too.
    EXPECT_FALSE(render_profile_launcher("a\rb", "/h/profiles/x", "/h", "/h/py").ok());
}

// bridge and n8n are names of other tracked children, so profiles called that get the profiles/
// prefix and cannot take over their entries. The comparison is exact in case, which is why Bridge
// stays as it is.
TEST(Launchers, ProfilesNeverShareTheProgramsOtherChildNames) {
    EXPECT_EQ(profile_gateway_name("writer"), "writer");
    EXPECT_EQ(profile_gateway_name("bridge"), "profiles/bridge");
    EXPECT_EQ(profile_gateway_name("n8n"), "profiles/n8n");
    EXPECT_EQ(profile_gateway_name("Bridge"), "Bridge");
}

// The expected names have to agree with those used for tracking, or a running gateway could not be
// matched to its entry. A trailing slash on the folder does not change the name. A profile called
// master becomes profiles/master, which keeps it apart from the gateway of the home itself.
TEST(Launchers, AGatewayIsMarkedWithTheNameItIsTrackedUnder) {
    const fs::path home = "/h/hermes";
    const struct {
        fs::path folder;
        fs::path launcher;
        std::string name;
    } cases[] = {
        {home, master_launcher_paths(home).front(), "master"},
        {home / "profiles/alpha", profile_launcher_path(home / "profiles/alpha", "alpha"), "alpha"},
        {home / "profiles/Writer/", profile_launcher_path(home / "profiles/Writer", "Writer"),
         "Writer"},
        {home / "profiles/master", profile_launcher_path(home / "profiles/master", "master"),
         "profiles/master"},
        {home / "profiles/bridge", profile_launcher_path(home / "profiles/bridge", "bridge"),
         "profiles/bridge"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tracked_gateway_name(c.folder, c.launcher), c.name) << c.launcher;
    }
}

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own store
// beside its temporary home.
class LaunchEnvironment : public qv::test::TempHome {
  protected:
    // A failed ASSERT returns from this helper only; the calling test goes on with the failure
    // recorded.
    void store(const std::string& key, const std::string& value) {
        ASSERT_TRUE(credentials::write_env_key_credential(store_, key, value).ok());
    }
    platform::MemoryCredentialStore store_;
};

}  // namespace

// Each key stands for one rule of the merge. OPENAI_API_KEY is in both places, GITHUB_TOKEN only
// in the profile's .env, and the others are values or names that must be passed on unchanged or
// held back.
TEST_F(LaunchEnvironment, StoredKeysThenTheFoldersSecretsThenN8n) {
    const fs::path home = root() / "hermes";
    const fs::path profile = home / "profiles" / "writer";
    fs::create_directories(home / "hermes-agent");
    fs::create_directories(profile);
    store("OPENAI_API_KEY", "sk-stored");
    store("BLANK_TOKEN", "   ");
    store("REF_TOKEN", "wincred:");
    store("PADDED_TOKEN", " kept as stored ");
    store("N8N_API_KEY", "n8n-key");
    store("LD_PRELOAD_KEY", "a loader variable");
    // Written straight to the store, not through the helper: the name contains '=', which would
    // end the variable name early in an environment entry.
    ASSERT_TRUE(
        store_.write("Quorvinelda/env/BAD=NAME_KEY", credentials::encode_credential_blob("x"), "c")
            .ok());
    write(profile / ".env",
          "OPENAI_API_KEY=sk-profile\nGITHUB_TOKEN= gh-profile \nAPI_SERVER_KEY=k\n"
          "LOG_LEVEL=debug\nSLACK_BOT=wincred:\n");
    auto env = launch_environment(store_, profile);
    EXPECT_EQ(env["OPENAI_API_KEY"], "sk-stored");  // the store's value comes first
    EXPECT_EQ(env["GITHUB_TOKEN"], "gh-profile");   // only in the profile: moved to the store
    // Blanks around a stored value survive, whereas the value taken from .env above was trimmed.
    EXPECT_EQ(env["PADDED_TOKEN"], " kept as stored ");
    EXPECT_EQ(env["N8N_API_KEY"], "n8n-key");
    EXPECT_EQ(env["QUORVINELDA_KEYS_FROM_APP"], "1");
    // A blank value and a bare wincred: count as no value, wherever they come from, while
    // API_SERVER_KEY, LOG_LEVEL and LD_PRELOAD_KEY are held back although they have one. The check
    // uses count because operator[] would insert the missing key.
    for (const char* absent : {"BLANK_TOKEN", "REF_TOKEN", "API_SERVER_KEY", "LOG_LEVEL",
                               "SLACK_BOT", "BAD=NAME_KEY", "LD_PRELOAD_KEY"}) {
        EXPECT_EQ(env.count(absent), 0u) << absent;
    }
    // Building the environment also edits the profile's .env: once the token is in the store, its
    // plain text must be gone from the file.
    EXPECT_EQ(read(profile / ".env").find("gh-profile"), std::string::npos);
}

// Near misses sit between the real matches: writer2 and myprofiles contain the wanted names only
// as parts of longer ones, and the commented line starts nothing.
TEST(StartupScript, RemovesOnlyLinesThatStartTheProfilesLauncher) {
    const std::string launcher = "/h/profiles/writer/gateway-service/Hermes_Gateway_writer.sh";
    const std::string text =
        "#!/bin/sh\r\n"
        "sh '/h/profiles/writer/gateway-service/Hermes_Gateway_writer.sh' &\r\n"
        "sh /h/profiles/writer2/gateway-service/Hermes_Gateway_writer2.sh &\r\n"
        "# sh /h/profiles/writer/gateway-service/Hermes_Gateway_writer.sh\r\n"
        "(cd /other && ./Hermes_Gateway_writer.sh)\r\n"
        "sh /x/h/profiles/writer/gateway-service/Hermes_Gateway_writer.sh.bak\r\n"
        "HERMES_HOME=/h/profiles/writer hermes gateway run &\r\n"
        "HERMES_HOME='C:\\h\\profiles\\writer' hermes gateway run &\r\n"
        "HERMES_HOME=/h/profiles/writer2 hermes gateway run &\r\n"
        "HERMES_HOME=/h/myprofiles/writer hermes gateway run &\r\n"
        "sh /h/Hermes_Gateway_master.sh &\r\n";
    // Removed are the quoted path, the bare name after cd, the .bak line and both HERMES_HOME
    // lines for writer, one of them with backslashes. The .bak line goes because its path runs
    // through profiles/writer, not because it resembles the launcher.
    auto [kept, removed] = startup_text_without(text, launcher, "writer");
    // The launcher by path or name, and whatever starts something in the profile's folder.
    EXPECT_EQ(removed, 5);
    // Kept lines come back with plain newlines although the input ended its lines with \r\n.
    EXPECT_EQ(kept,
              "#!/bin/sh\n"
              "sh /h/profiles/writer2/gateway-service/Hermes_Gateway_writer2.sh &\n"
              "# sh /h/profiles/writer/gateway-service/Hermes_Gateway_writer.sh\n"
              "HERMES_HOME=/h/profiles/writer2 hermes gateway run &\n"
              "HERMES_HOME=/h/myprofiles/writer hermes gateway run &\n"
              "sh /h/Hermes_Gateway_master.sh &\n");
    // Empty search texts must match nothing; a plain substring search would find them in every
    // line.
    EXPECT_EQ(startup_text_without(text, "", "").second, 0);
    // A longer path that ends with the launcher's is another file.
    EXPECT_EQ(startup_text_without("sh /x" + launcher + "\n", launcher, "").second, 0);
}

namespace {

class StartupScriptFile : public qv::test::TempHome {
  protected:
    // The replies carry this path, so it has to be the place where the code under test looks for
    // the script.
    fs::path script() const { return root() / "config" / "autostart" / "start_all_hidden.sh"; }
};

}  // namespace

TEST_F(StartupScriptFile, ReportsEachOutcome) {
    // No script exists yet, which counts as success with nothing done, not as an error.
    auto reply = remove_profile_from_startup_vbs("/l/Hermes_Gateway_w.sh", "w");
    EXPECT_EQ(reply,
              (nlohmann::json{{"ok", true}, {"skipped", true}, {"path", script().string()}}));

    write(script(), "sh /l/Hermes_Gateway_w.sh &\nsh /l/other.sh &\n");
    // Full rights for the owner alone differ from the usual mode of a new file, so a rewrite that
    // lost the mode would show in the check below.
    fs::permissions(script(), fs::perms::owner_all);
    reply = remove_profile_from_startup_vbs("/l/Hermes_Gateway_w.sh", "w");
    EXPECT_EQ(reply, (nlohmann::json{{"ok", true}, {"removed", 1}, {"path", script().string()}}));
    EXPECT_EQ(read(script()), "sh /l/other.sh &\n");
    EXPECT_EQ(fs::status(script()).permissions(), fs::perms::owner_all);

    // A repeated removal finds no matching line and reports skipped, so callers may run it again.
    reply = remove_profile_from_startup_vbs("/l/Hermes_Gateway_w.sh", "w");
    EXPECT_EQ(reply.value("skipped", false), true);

    // UTF-16 text is not read, and so never rewritten.
    const std::string utf16("\xff\xfes\0h\0 \0/\0l\0/\0H\0\n\0", 18);
    // The string is built with its length, 18, because it contains zero bytes: a two-byte mark
    // followed by eight two-byte units. Without the length it would end at the first zero.
    write(script(), utf16);
    reply = remove_profile_from_startup_vbs("/l/Hermes_Gateway_w.sh", "w");
    EXPECT_EQ(reply, (nlohmann::json{{"ok", false},
                                     {"error", "無法讀取 start_all_hidden.sh"},
                                     {"path", script().string()}}));
    EXPECT_EQ(read(script()), utf16);
}
