// Paths below a folder taken only when no part of them is a symbolic link.

#include "platform/linkless_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace qv::platform;

namespace {

// Builds a checked folder, base, beside a folder outside it. The links cover the ways a path can
// leave plain folders: a linked folder pointing inside or outside, a linked file, and a link to
// base itself.
class Linkless : public qv::test::TempHome {
  protected:
    void SetUp() override {
        TempHome::SetUp();
        write(base() / "a/b/file", "inside");
        write(root() / "outside/file", "outside");
        fs::create_symlink(base() / "a", base() / "link-in");  // stays inside: still refused
        fs::create_symlink(root() / "outside", base() / "link-out");
        fs::create_symlink(base() / "a/b/file", base() / "a/file-link");
        ::mkfifo((base() / "fifo").c_str(), 0600);
        fs::create_symlink(base(), root() / "base-link");
    }
    fs::path base() const { return root() / "base"; }
};

}  // namespace

// Each path is asked for as a file and as a folder, and at most one may be true; the fifo is
// neither. The empty path and "." mean the root itself. Climbing with ".." and absolute paths are
// refused even where the target exists.
TEST_F(Linkless, OnlyRealFoldersAndFilesBelowTheRoot) {
    struct Case {
        const char* relative;
        bool file;
        bool folder;
    } cases[] = {
        {"a/b/file", true, false},
        {"a//b/./file", true, false},
        {"a/b", false, true},
        {"a/b/", false, true},
        {"", false, true},
        {".", false, true},
        {"link-in/b/file", false, false},
        {"link-out/file", false, false},
        {"a/file-link", false, false},
        {"link-out", false, false},
        {"../outside/file", false, false},
        {"a/../../outside/file", false, false},
        {"/etc/hostname", false, false},
        {"missing", false, false},
        {"fifo", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_linkless_file(base(), c.relative), c.file) << c.relative;
        EXPECT_EQ(is_linkless_folder(base(), c.relative), c.folder) << c.relative;
    }
    // The root itself may be reached through a link.
    EXPECT_TRUE(is_linkless_file(root() / "base-link", "a/b/file"));
    // The length of 10 keeps the zero byte and the x after the 8 characters of the name. A system
    // call would stop at the zero and open a/b/file, so such a path must be refused.
    EXPECT_FALSE(is_linkless_file(base(), std::string("a/b/file\0x", 10)));
}

TEST_F(Linkless, ReadsTheCheckedFileUpToTheLimit) {
    // The file holds 6 bytes: a limit of 6 reads it, 5 fails instead of returning a shortened
    // text.
    auto text = read_linkless_file(base(), "a/b/file", 6);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "inside");
    auto large = read_linkless_file(base(), "a/b/file", 5);
    ASSERT_FALSE(large.ok());
    EXPECT_NE(large.error().find("too large"), std::string::npos) << large.error();
    // The target exists and is readable, so the failure can only come from the link.
    auto linked = read_linkless_file(base(), "link-out/file", 100);
    ASSERT_FALSE(linked.ok());
    EXPECT_NE(linked.error().find("symbolic link"), std::string::npos) << linked.error();
    EXPECT_FALSE(read_linkless_file(base(), "fifo", 100).ok());  // not a regular file, no hang
    EXPECT_FALSE(read_linkless_file(base(), "a/b", 100).ok());
}
