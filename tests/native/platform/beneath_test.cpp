// Opening names from outside beneath a folder: components, links that stay inside or lead out,
// things that are no file, and a folder swapped for a link while it is being read.

#include "platform/beneath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv::platform;

namespace {

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so the bytes can be read as soon as this returns.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Empty and "." components are dropped, so a leading slash does not make a name absolute. An empty
// name yields an empty list, which differs from the missing result of a refused one.
TEST(Beneath, ComponentsRefuseParentSteps) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(beneath_components("a/b.png"), Parts({"a", "b.png"}));
    EXPECT_EQ(beneath_components("/a//./b/"), Parts({"a", "b"}));
    EXPECT_EQ(beneath_components(""), Parts());
    EXPECT_EQ(beneath_components("a/..b/c.."), Parts({"a", "..b", "c.."}));
    // The explicit length keeps the NUL byte in the view. Built from the bare literal, it would
    // end at "a", which is an acceptable name.
    const std::string_view bad_names[] = {"..", "a/../b", "a/..", "../a",
                                          std::string_view("a\0b", 3)};
    for (std::string_view bad : bad_names) {
        EXPECT_FALSE(beneath_components(bad).has_value()) << bad;
    }
}

TEST(Beneath, OpensOnlyRegularFilesThatStayInside) {
    // The root is a subfolder of the temporary folder, so secret.txt can lie outside the root and
    // still be removed with the rest.
    qv::test::TempDir outer("qv-beneath-");
    const fs::path root = outer.path / "root";
    write(root / "skins/a.png", "inside");
    write(outer.path / "secret.txt", "outside");
    fs::create_directory_symlink("/", root / "rootlink");
    fs::create_symlink(outer.path / "secret.txt", root / "escape.txt");
    fs::create_symlink("skins/a.png", root / "alias.png");
    fs::create_directory_symlink("skins", root / "skins-alias");
    // With "x" present, "x/../rootlink/etc/passwd" has no missing component before the "..", so
    // the refusal cannot be mistaken for a missing folder.
    fs::create_directory(root / "x");
    // This is an ASSERT because without the pipe its row would report Missing and test nothing
    // about special files.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    struct Case {
        const char* name;
        BeneathStatus status;
        const char* bytes;
    };
    const Case cases[] = {
        {"skins/a.png", BeneathStatus::Opened, "inside"},
        {"alias.png", BeneathStatus::Opened, "inside"},            // a link that stays inside
        {"skins-alias/a.png", BeneathStatus::Opened, "inside"},    // a folder link inside
        {"x/../rootlink/etc/passwd", BeneathStatus::Refused, ""},  // ".." is refused outright
        {"rootlink/etc/passwd", BeneathStatus::Refused, ""},       // a link out of the folder
        {"escape.txt", BeneathStatus::Refused, ""},
        {"", BeneathStatus::Refused, ""},  // the folder itself
        {"missing.png", BeneathStatus::Missing, ""},
        {"skins/a.png/more", BeneathStatus::Missing, ""},
        {"skins", BeneathStatus::NotAFile, ""},
        {"pipe", BeneathStatus::NotAFile, ""},  // and no wait for a writer
    };
    for (const auto& c : cases) {
        auto read = read_beneath(root, c.name);
        EXPECT_EQ(read.status, c.status) << c.name << ": " << read.error;
        // Every row that is not Opened also expects empty bytes, so no content may come along with
        // a refusal.
        EXPECT_EQ(read.bytes, c.bytes) << c.name;
    }
    EXPECT_EQ(read_beneath(outer.path / "nowhere", "a").status, BeneathStatus::Missing);
    // The limit of 3 is below the 6 bytes of "inside", and the result is a failure, not a
    // shortened text.
    EXPECT_EQ(read_beneath(root, "skins/a.png", 3).status, BeneathStatus::Failed);  // too large
}

// One thread keeps exchanging the folder "swap" for a link to the outside while this one reads
// through that name. A check made before opening by path could be outdated by the time of the
// open, which is what the loop tries to provoke.
TEST(Beneath, AFolderSwappedForALinkNeverLeaksTheOutside) {
    qv::test::TempDir outer("qv-beneath-");
    const fs::path root = outer.path / "root";
    write(root / "swap/pic.png", "inside");
    write(outer.path / "elsewhere/pic.png", "outside");
    fs::create_directory_symlink(outer.path / "elsewhere", root / "link");
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        // The error_code overloads do not throw; an exception leaving the thread function would
        // end the whole test program.
        std::error_code ec;
        while (!stop) {
            // Each round moves the folder away, puts the link in its place, then undoes both.
            // Between the steps "swap" does not exist at all, so a read may also find nothing.
            fs::rename(root / "swap", root / "swap-dir", ec);
            fs::rename(root / "link", root / "swap", ec);
            fs::rename(root / "swap", root / "link", ec);
            fs::rename(root / "swap-dir", root / "swap", ec);
        }
    });
    int inside = 0, leaked = 0;
    for (int i = 0; i < 3000; ++i) {
        auto read = read_beneath(root, "swap/pic.png");
        // Reads that were refused or found nothing are counted in neither number, since both are
        // valid outcomes during a swap.
        if (read.bytes == "inside") ++inside;
        if (read.bytes == "outside") ++leaked;
    }
    stop = true;
    // The thread must be joined before it goes out of scope, as destroying a joinable std::thread
    // terminates the program, and before the folder it renames in is removed.
    swapper.join();
    EXPECT_EQ(leaked, 0);
    // Without at least one successful read, zero leaks would prove nothing.
    EXPECT_GT(inside, 0);
}

}  // namespace
