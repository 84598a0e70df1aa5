/*
 * Checks which folder counts as an install, judged by a marker file that lists its contents, and
 * how update logging and the start of the updater behave. make_tree builds small folder trees from
 * strings; the table feeds them to resolve_install_dir, while the next test has
 * write_install_marker write the list itself. The UpdateFiles fixture points TMPDIR at a fresh
 * folder, so that what append_update_log and spawn_updater write ends up where log() reads it.
 * TMPDIR belongs to the whole process, so these tests must not run side by side in one process.
 */
#include "cloud/app_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <vector>

#include "cloud/install_marker.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace qv::cloud {
namespace {

// Makes `entries` below `root`: "a/b" a file, "a/b: text" a file holding the text, "a/" a
// folder, "l -> target" a link.
void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
    fs::create_directories(root);
    for (const auto& e : entries) {
        // A separator that is absent gives npos, so the smaller position ends the path and two
        // absent ones keep the whole entry. For "app/more -> tools" the arrow is at 8 and the path
        // is "app/more". A file's text must not contain " -> ", because the link case is tested
        // first.
        const auto arrow = e.find(" -> ");
        const auto colon = e.find(": ");
        const fs::path path = root / e.substr(0, std::min(arrow, colon));
        // Parents are made on demand, so a tree never has to name the folders that its files
        // already imply.
        fs::create_directories(path.parent_path());
        if (arrow != std::string::npos) {
            // The target is stored as written and read relative to the link's own folder, which is
            // why "bin/quorvinelda" points to "../app/quorvinelda".
            fs::create_symlink(e.substr(arrow + 4), path);
        } else if (e.back() == '/') {
            fs::create_directories(path);
        } else {
            // A file without text holds its own entry, so it is not empty. The temporary stream
            // closes at the end of the statement, which puts the content on disk before the tree
            // is examined.
            std::ofstream(path) << (colon != std::string::npos ? e.substr(colon + 2) : e);
        }
    }
}

TEST(AppUpdate, InstallFolderOnlyWhileItHoldsWhatItsMarkerLists) {
    test::TempDir tmp;
    // Ends in ": " so that whatever is appended becomes the marker's content in make_tree's
    // notation.
    const std::string marker = "app/.quorvinelda-install: ";
    // The comment line and the blank line must be skipped when the marker is read; taken as names
    // they would spoil the "installed" case.
    const std::string listed =
        marker + "# made by the install\n\nquorvinelda\ntools/apply_app_update.sh\n";
    const std::string program = "app/quorvinelda";
    const std::string script = "app/tools/apply_app_update.sh";
    const std::optional<std::string> none;
    struct Case {
        std::string name;
        std::vector<std::string> entries;  // below tmp/<name>
        std::string program;               // below tmp/<name>
        std::optional<std::string> install;
    } cases[] = {
        {"installed", {program, script, listed}, program, "app"},
        {"a listed file missing", {program, listed}, program, "app"},
        {"a listed folder",
         {program, "app/empty/", marker + "quorvinelda\nempty/\n"},
         program,
         "app"},
        {"started through a link from a shared folder",
         {program, script, listed, "bin/other-app", "bin/quorvinelda -> ../app/quorvinelda"},
         "bin/quorvinelda",
         "app"},
        {"another program beside it", {program, script, listed, "app/mytool"}, program, none},
        {"someone else's file in a subfolder",
         {program, script, listed, "app/tools/mine.sh"},
         program,
         none},
        {"an unlisted empty folder", {program, listed, "app/cache/"}, program, none},
        {"an unlisted link to a listed folder",
         {program, script, listed, "app/more -> tools"},
         program,
         none},
        {"no marker", {program, script}, program, none},
        {"a marker without the program",
         {program, script, marker + "tools/apply_app_update.sh\n"},
         program,
         none},
        {"a marker line leading outside",
         {program, marker + "quorvinelda\n../bin/quorvinelda\n"},
         program,
         none},
        {"a marker line with an empty component",
         {program, script, marker + "quorvinelda\ntools//apply_app_update.sh\n"},
         program,
         none},
        {"the marker a link",
         {program, "good/.quorvinelda-install: quorvinelda\n",
          "app/.quorvinelda-install -> ../good/.quorvinelda-install"},
         program,
         none},
        {"the marker a folder", {program, "app/.quorvinelda-install/"}, program, none},
        {"a build tree", {"build/CMakeCache.txt", "build/quorvinelda"}, "build/quorvinelda", none},
        {"a development build's output",
         {"Target/Release/quorvinelda", "Target/Release/.quorvinelda-install: quorvinelda\n"},
         "Target/Release/quorvinelda",
         none},
        {"a development build's output, other separator",
         {"target\\debug/quorvinelda", "target\\debug/.quorvinelda-install: quorvinelda\n"},
         "target\\debug/quorvinelda",
         none},
        {"a folder only named like one",
         {"target/releases/quorvinelda", "target/releases/.quorvinelda-install: quorvinelda\n"},
         "target/releases/quorvinelda",
         "target/releases"},
    };
    for (const auto& c : cases) {
        // Each case gets its own root named after it, so names must be unique and usable as a
        // folder name.
        const fs::path root = tmp.path / c.name;
        make_tree(root, c.entries);
        // The expected path is canonical because the result has its links resolved: the program
        // started through bin/ must give the real app folder.
        const auto expected =
            c.install ? std::optional<fs::path>(fs::canonical(root / *c.install)) : std::nullopt;
        EXPECT_EQ(resolve_install_dir(root / c.program), expected) << c.name;
    }
    // A bare name and a path that does not exist give no folder instead of an exception.
    EXPECT_EQ(resolve_install_dir("quorvinelda"), std::nullopt);
    EXPECT_EQ(resolve_install_dir(tmp.path / "missing" / "quorvinelda"), std::nullopt);
}

TEST(AppUpdate, AnUnpackedPayloadIsMarkedAsWhatItHolds) {
    test::TempDir tmp;
    const fs::path staged = tmp.path / "staged";
    // The payload brings a marker that holds only its own name. The folder is accepted below only
    // because write_install_marker replaces that text with a real list.
    make_tree(staged,
              {"quorvinelda", "tools/apply_app_update.sh", "share/empty/", ".quorvinelda-install"});
    ASSERT_TRUE(write_install_marker(staged));
    EXPECT_EQ(resolve_install_dir(staged / "quorvinelda"), fs::canonical(staged));
    // What arrives later is not the install's.
    std::ofstream(staged / "share" / "late.txt") << "x";
    EXPECT_EQ(resolve_install_dir(staged / "quorvinelda"), std::nullopt);
}

class UpdateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is copied into a string at once, since setenv may invalidate the pointer that
        // getenv returned.
        const char* old = std::getenv("TMPDIR");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", tmp_.path.c_str(), 1);
    }
    // An unset variable is removed again rather than set to an empty text, so later tests find the
    // environment as it was.
    void TearDown() override {
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    // Gives "" when the log does not exist, so a missing log fails the comparison instead of
    // throwing.
    std::string log() {
        std::ifstream in(tmp_.path / "quorvinelda-update.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    test::TempDir tmp_;
    std::optional<std::string> saved_;
};

TEST_F(UpdateFiles, LogLinesAreAppended) {
    append_update_log("first");
    append_update_log("second with  blanks");
    // regex_match has to cover the whole file: an extra line or a missing newline fails, and the
    // double blank shows that the message is kept as given.
    EXPECT_TRUE(
        std::regex_match(log(), std::regex("unix=[0-9]+ first\nunix=[0-9]+ second with  blanks\n")))
        << log();
}

TEST_F(UpdateFiles, AScriptThatNeverSaysItRunsIsStoppedAndReported) {
    fs::create_directories(tmp_.path / "updates");
    fs::path script = tmp_.path / "silent.sh";
    fs::path pid_file = tmp_.path / "pid";
    // exec keeps the process id, so the number written by the shell is also that of the sleep. The
    // sleep has to outlast the wait in spawn_updater, or the process would be gone without having
    // been stopped.
    std::ofstream(script) << "echo $$ > '" << pid_file.string() << "'; exec sleep 60\n";
    // The fields are filled by position. Of the folders named here only "updates" exists; the
    // archive, install and staged paths are never created.
    UpdaterStart start{script, tmp_.path / "p.zip", tmp_.path / "install", "/bin/true",
                       1,      "payload",           tmp_.path / "updates", tmp_.path / "staged"};
    auto r = spawn_updater(start);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to start updater (sh)");
    // The script is placed in the updates folder under a fixed name, although its source is called
    // silent.sh.
    EXPECT_TRUE(fs::is_regular_file(tmp_.path / "updates" / "apply_app_update.sh"));
    EXPECT_NE(log().find(" sh spawn failed: "), std::string::npos) << log();
    std::ifstream in(pid_file);
    std::uint32_t pid = 0;
    in >> pid;
    // A missing or empty pid file leaves 0, so this proves that the script really ran before its
    // end is checked.
    ASSERT_NE(pid, 0u);
    EXPECT_FALSE(platform::is_process_alive(pid));
}

}  // namespace
}  // namespace qv::cloud
