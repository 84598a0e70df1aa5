// Staging chat attachments: safe names, numbering, the size bound, strict base64, and files that
// appear whole under a name nothing had.

#include "runtime/llm/chat_attachments.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_io.h"
#include "support/temp_dir.h"

using json = nlohmann::json;
using namespace qv;
using namespace qv::llm;
namespace fs = std::filesystem;

namespace {

// A fixed time makes the fallback name predictable: its count of nanoseconds since the epoch
// appears as the number in n-1234567890123.bin.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1234567890123));

class ChatAttachments : public ::testing::Test {
  protected:
    // Not created here: staging has to make the folder itself when it is absent.
    fs::path folder() const { return dir_.path / "chat-attachments"; }
    Result<json> stage(const std::string& name, std::optional<std::string> path,
                       std::optional<std::string> b64) {
        return stage_chat_attachment(folder(),
                                     AttachmentSource{name, std::move(path), std::move(b64)}, kNow);
    }
    // Writes one byte and lets resize_file set the length, so a file of 25 MiB needs no buffer of
    // that size. Each call reuses the same path, so an earlier source is overwritten.
    fs::path source(std::uintmax_t size) {
        fs::path p = dir_.path / "source.bin";
        std::ofstream(p).put('x');
        fs::resize_file(p, size);
        return p;
    }
    test::TempDir dir_;
};

}  // namespace

TEST(AttachmentNames, AreSafeFolderEntries) {
    // Both kinds of slash separate folders, and a slash at the end is ignored. One letter before a
    // colon is taken as a drive and dropped, while the colon in ab:c becomes an underscore. Blanks
    // at the ends and leading dots go, and a name with nothing left becomes file.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Users\\me\\report.pdf", "report.pdf"},
        {"/home/me/notes.txt/", "notes.txt"},
        {"C:", "file"},
        {"C:notes.md", "notes.md"},
        {"", "file"},
        {"...", "file"},
        {"   ", "file"},
        {"..", "file"},
        {"..hidden.txt", "hidden.txt"},
        {"a\tb\nc.txt", "a_b_c.txt"},
        {"x\xC2\x85y", "x_y"},
        {"a:b", "b"},  // a drive-relative name
        {"ab:c", "ab_c"},
        {" \xE3\x80\x80 name.txt ", "name.txt"},
        {"\xE6\x96\x87\xE4\xBB\xB6.png", "\xE6\x96\x87\xE4\xBB\xB6.png"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_attachment_name(in), out) << in;
}

TEST(AttachmentBase64, IsStrict) {
    EXPECT_EQ(decode_base64_strict("aGk=").value(), "hi");
    EXPECT_EQ(decode_base64_strict("aGV5").value(), "hey");
    EXPECT_EQ(decode_base64_strict("YQ==").value(), "a");
    EXPECT_EQ(decode_base64_strict("").value(), "");
    EXPECT_EQ(decode_base64_strict("+/8=").value(), std::string("\xfb\xff"));
    // Missing padding, line breaks and data after the padding are all refused, as are leftover
    // bits that are not zero. In aGl= the last letter stands for 37, binary 100101, whose two low
    // bits belong to no byte; the k of aGk= is 36 and leaves them zero.
    for (const char* bad :
         {"aGk", "aG\nk=", "aGk=aGk=", "a=Gk", "aGl=", "YR==", "aGk*", "====", "YQ=a"}) {
        EXPECT_FALSE(decode_base64_strict(bad)) << bad;
    }
}

TEST_F(ChatAttachments, NumbersRepeatedNamesAndStagesBytes) {
    // The number starts at 2 and goes before the last extension only, so r.tar.gz becomes
    // r.tar-2.gz; a name without an extension gets it at the end.
    const std::pair<const char*, const char*> rounds[] = {
        {"r.tar.gz", "r.tar.gz"}, {"r.tar.gz", "r.tar-2.gz"}, {"r.tar.gz", "r.tar-3.gz"},
        {"README", "README"},     {"README", "README-2"},
    };
    for (const auto& [name, staged] : rounds) {
        auto out = stage(name, std::nullopt, "aGk=");
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ((*out)["name"], staged);
        EXPECT_EQ((*out)["size"], 2);
        EXPECT_EQ((*out)["path"], (folder() / staged).string());
        EXPECT_EQ(read_file_bytes(folder() / staged).value(), "hi");
    }
}

TEST_F(ChatAttachments, AfterTheLastNumberATimeStampedBinFile) {
    fs::create_directories(folder());
    std::ofstream(folder() / "n.txt").flush();
    // Together with n.txt this takes each name the numbering can give, up to n-999.txt, and forces
    // the fallback. That one drops the original extension for .bin.
    for (int n = 2; n <= 999; ++n)
        std::ofstream(folder() / ("n-" + std::to_string(n) + ".txt")).flush();
    auto out = stage("n.txt", std::nullopt, "aGk=");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["name"], "n-1234567890123.bin");
    // That name taken too: an error, nothing written through.
    auto again = stage("n.txt", std::nullopt, "aGV5");
    // The clock is fixed, so the second attempt arrives at the same fallback name. It must fail
    // and leave the first file's hi in place.
    ASSERT_FALSE(again);
    EXPECT_EQ(read_file_bytes(folder() / "n-1234567890123.bin").value(), "hi");
}

TEST_F(ChatAttachments, NeverWritesThroughALink) {
    fs::create_directories(folder());
    const fs::path outside = dir_.path / "outside.txt";
    ASSERT_TRUE(write_file_atomic(outside, "keep"));
    fs::create_symlink(outside, folder() / "a.txt");
    // An existence check that follows links would call this name free, and opening it for writing
    // could then create the target outside the folder. The link itself has to count as taken.
    fs::create_symlink(dir_.path / "nowhere", folder() / "a-2.txt");  // dangling: taken too
    auto out = stage("a.txt", std::nullopt, "aGk=");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["name"], "a-3.txt");
    EXPECT_EQ(read_file_bytes(outside).value(), "keep");
    EXPECT_FALSE(fs::exists(dir_.path / "nowhere"));
}

TEST_F(ChatAttachments, SourcesAndRefusals) {
    auto copied = stage("doc.txt", "  " + source(3).string() + " ", "aGk=");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ((*copied)["size"], 3);  // the path wins over the bytes

    // A refusal is a successful Result whose JSON carries an error code; a failed Result, as for
    // malformed base64 below, is mapped to the word failed.
    const auto refused = [](const Result<json>& r) { return r ? (*r)["error"] : json("failed"); };
    // A folder is no usable file, and once a path is given the bytes are not used as a fallback.
    EXPECT_EQ(refused(stage("d", dir_.path.string(), "aGk=")), "missing_file");
    EXPECT_EQ(refused(stage("d", (dir_.path / "none").string(), std::nullopt)), "missing_file");
    // A blank path and blank base64 count as not given.
    EXPECT_EQ(refused(stage("d", " ", "\t")), "no_data");
    EXPECT_EQ(refused(stage("d", std::nullopt, std::nullopt)), "no_data");
    EXPECT_FALSE(stage("d", std::nullopt, "aGk"));

    // The bound: exactly 25 MiB is staged, one byte more is refused (from the length alone for
    // base64, which is then never decoded).
    auto at_limit = stage("big", source(kMaxAttachmentBytes).string(), std::nullopt);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ((*at_limit)["size"], kMaxAttachmentBytes);
    auto over = stage("big", source(kMaxAttachmentBytes + 1).string(), std::nullopt);
    ASSERT_TRUE(over);
    EXPECT_EQ(*over, json::parse(R"({"error":"too_large","max":26214400,"ok":false})"));
    // The limit of 26214400 bytes gives 8738134 groups of four characters. Without padding they
    // stand for 26214402 bytes, just over the bound. Decoding the exclamation marks would fail, so
    // too_large shows that the length was judged first.
    std::string b64_over((kMaxAttachmentBytes + 3) / 3 * 4, '!');  // not even base64
    EXPECT_EQ(refused(stage("big", std::nullopt, b64_over)), "too_large");

    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // doc.txt and big: no refusal left a file
}
