/*
 * Runs extract_pack_zip on real archives and checks the files it leaves, their permissions and the
 * error texts. Most archives are described as JSON, built by make_zip through a Python script,
 * unpacked into dest() and read back with tree() and slurp(); others are damaged after writing or
 * packed with 7zz. Archives, specs and output share one temporary folder per test, so a test that
 * needs a second clean destination creates its own. The last test checks name splitting and CP437
 * decoding without an archive.
 */
#include "cloud/zip_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "cloud/zip_directory.h"
#include "support/temp_dir.h"

namespace qv::cloud {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file and folder below root, as relative paths ("dir/" for folders).
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    // The iterator does not enter linked folders by default, and its order is unspecified; the set
    // puts the paths in a fixed order for comparison.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        out.insert(e.is_directory() ? rel + "/" : rel);
    }
    return out;
}

class ZipExtract : public ::testing::Test {
  protected:
    // The spec file is named after the archive, so calls with the default name reuse both files.
    // An archive that is needed again later in a test must get a name of its own.
    fs::path make_zip(const json& spec, const std::string& name = "a.zip") {
        fs::path out = tmp_.path / name;
        fs::path spec_file = tmp_.path / (name + ".json");
        // The temporary stream is closed at the end of this statement, so the whole spec is on
        // disk before the script opens it.
        std::ofstream(spec_file) << spec.dump();
        std::string cmd = "python3 " QV_SOURCE_DIR "/tests/tools/make_zip.py '" + out.string() +
                          "' '" + spec_file.string() + "'";
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns a path.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return out;
    }
    // Each call within a test returns the same folder and does not empty it. The extra level above
    // current gives a name such as ../up.txt a place to land inside the temporary folder, where a
    // test can look for it.
    fs::path dest() {
        fs::path d = tmp_.path / "dest" / "current";
        fs::create_directories(d);
        return d;
    }
    test::TempDir tmp_;
};

// Apart from empty/, the folders have no entries and must be created from the file names, with
// backslashes separating folders as slashes do. No entry asks for a mode here, and b.txt must come
// out as 0644.
TEST_F(ZipExtract, FilesWithoutFolderEntriesAndEveryMethod) {
    auto zip = make_zip(json::array({
        {{"name", "theme/current.json"}, {"data", "{}"}, {"method", "stored"}},
        {{"name", "theme/art/rail.png"}, {"data", "png"}, {"method", "deflate"}},
        {{"name", "b.txt"}, {"data", "bz"}, {"method", "bzip2"}},
        {{"name", "l.txt"}, {"data", "lz"}, {"method", "lzma"}},
        {{"name", "x.txt"}, {"data", "xz"}, {"method", "xz"}},
        {{"name", "win\\style\\x.txt"}, {"data", "w"}},
        {{"name", "empty/"}, {"data", ""}},
    }));
    auto d = dest();
    ASSERT_TRUE(extract_pack_zip(zip, d)) << extract_pack_zip(zip, d).error();
    EXPECT_EQ(tree(d), (std::set<std::string>{"theme/", "theme/art/", "theme/current.json",
                                              "theme/art/rail.png", "b.txt", "l.txt", "x.txt",
                                              "win/", "win/style/", "win/style/x.txt", "empty/"}));
    EXPECT_EQ(slurp(d / "theme/art/rail.png"), "png");
    EXPECT_EQ(slurp(d / "l.txt"), "lz");
    EXPECT_EQ(slurp(d / "x.txt"), "xz");
    EXPECT_EQ(fs::status(d / "b.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

// By default a bad entry is passed over and the rest still unpack. Names are judged after folding:
// a/../in.txt becomes in.txt and leaves no folder a, while a/../../up2.txt climbs above the root
// and is dropped. The bits above the permissions give the file type, a symbolic link in 0120777
// and a FIFO in 010644. Of two entries with one name, the later content stays.
TEST_F(ZipExtract, NamesThatLeadOutsideAndSpecialFilesAreSkipped) {
    auto zip = make_zip(json::array({
        {{"name", "../up.txt"}, {"data", "x"}},
        {{"name", "/abs.txt"}, {"data", "x"}},
        {{"name", "\\abs2.txt"}, {"data", "x"}},
        {{"name", "C:/drive.txt"}, {"data", "x"}},
        {{"name", "a/../../up2.txt"}, {"data", "x"}},
        {{"name", "a\\..\\..\\up3.txt"}, {"data", "x"}},
        {{"name", "ctl\x01.txt"}, {"data", "x"}},
        {{"name", "link"}, {"data", "/etc/passwd"}, {"mode", 0120777}},
        {{"name", "fifo"}, {"data", ""}, {"mode", 010644}},
        {{"name", "a/../in.txt"}, {"data", "in"}},
        {{"name", "./dot/./x.txt"}, {"data", "dot"}},
        {{"name", "same.txt"}, {"data", "first"}},
        {{"name", "same.txt"}, {"data", "second"}},
    }));
    auto d = dest();
    auto r = extract_pack_zip(zip, d);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(tree(d), (std::set<std::string>{"in.txt", "dot/", "dot/x.txt", "same.txt"}));
    EXPECT_EQ(slurp(d / "same.txt"), "second");
    // Looks one level higher, where ../up.txt and a/../../up2.txt would land if they were
    // followed.
    EXPECT_EQ(tree(tmp_.path / "dest"),
              (std::set<std::string>{"current/", "current/in.txt", "current/dot/",
                                     "current/dot/x.txt", "current/same.txt"}));
}

// The good list shows that folded names and folder entries do not count as skipped. Each bad entry
// is then appended to it and the same archive is extracted twice, so the option alone turns a skip
// into an error. A control character appears as a question mark in the message.
TEST_F(ZipExtract, ArchivesThatMustArriveWholeFailOnAnEntryThatWouldBeSkipped) {
    const json good = json::array({
        {{"name", "a/../in.txt"}, {"data", "in"}},
        {{"name", "./dot/./x.txt"}, {"data", "dot"}},
        {{"name", "folder/"}, {"data", ""}},
    });
    struct Case {
        json entry;
        std::string error;
    } cases[] = {
        {{{"name", "../up.txt"}, {"data", "x"}}, "zip entry: an unsafe name: ../up.txt"},
        {{{"name", "/abs.txt"}, {"data", "x"}}, "zip entry: an unsafe name: /abs.txt"},
        {{{"name", "C:/drive.txt"}, {"data", "x"}}, "zip entry: an unsafe name: C:/drive.txt"},
        {{{"name", "ctl\x01.txt"}, {"data", "x"}}, "zip entry: an unsafe name: ctl?.txt"},
        {{{"name", "link"}, {"data", "/etc/passwd"}, {"mode", 0120777}},
         "zip entry: a link or special file: link"},
        {{{"name", "fifo"}, {"data", ""}, {"mode", 010644}},
         "zip entry: a link or special file: fifo"},
    };
    auto whole = make_zip(good, "good.zip");
    fs::path ok = tmp_.path / "ok";
    fs::create_directories(ok);
    ASSERT_TRUE(extract_pack_zip(whole, ok, {.refuse_skipped = true}));
    EXPECT_EQ(tree(ok), (std::set<std::string>{"in.txt", "dot/", "dot/x.txt", "folder/"}));
    for (const auto& c : cases) {
        json entries = good;
        entries.push_back(c.entry);
        auto zip = make_zip(entries);
        // This folder still holds the files of the previous round, so its contents say nothing
        // about the current one; the results do.
        auto d = dest();
        ASSERT_TRUE(extract_pack_zip(zip, d)) << c.error;  // skipped where that is allowed
        auto r = extract_pack_zip(zip, d, {.refuse_skipped = true});
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

// By default the stored 0755 of bin/run loses its execute bit. With keep_exec_bits it comes back
// in full, and data.txt stays at 0644 because its entry has no such bit.
TEST_F(ZipExtract, ExecuteBitsOnlyWhereAsked) {
    auto zip = make_zip(json::array({
        {{"name", "bin/run"}, {"data", "#!/bin/sh\n"}, {"mode", 0100755}},
        {{"name", "data.txt"}, {"data", "d"}, {"mode", 0100644}},
    }));
    auto plain = dest();
    ASSERT_TRUE(extract_pack_zip(zip, plain));
    EXPECT_EQ(fs::status(plain / "bin/run").permissions() & fs::perms::owner_exec, fs::perms::none);
    // A second folder keeps files from the first extraction from affecting the modes checked
    // below.
    fs::path kept = tmp_.path / "kept";
    fs::create_directories(kept);
    ASSERT_TRUE(extract_pack_zip(zip, kept, {.keep_exec_bits = true}));
    EXPECT_EQ(fs::status(kept / "bin/run").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(kept / "data.txt").permissions() & fs::perms::all,
              static_cast<fs::perms>(0644));
}

// The name sub/x.txt is acceptable by itself; it is the link already on disk that would carry the
// file elsewhere. The extraction has to fail at the folder step, not skip the entry, and the
// folder behind the link must stay empty.
TEST_F(ZipExtract, AFolderLinkInsideTheDestinationIsNotFollowed) {
    auto d = dest();
    fs::create_directory(tmp_.path / "outside");
    fs::create_directory_symlink(tmp_.path / "outside", d / "sub");
    auto zip = make_zip(json::array({{{"name", "sub/x.txt"}, {"data", "x"}}}));
    auto r = extract_pack_zip(zip, d);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the message open.
    EXPECT_EQ(r.error().rfind("mkdir: ", 0), 0u) << r.error();
    EXPECT_TRUE(fs::is_empty(tmp_.path / "outside"));
}

// The prefix of an error tells the stage: open zip for a missing file, read zip for a file that is
// no archive, extract for trouble with an entry.
TEST_F(ZipExtract, Failures) {
    auto d = dest();
    auto missing = extract_pack_zip(tmp_.path / "missing.zip", d);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("open zip: ", 0), 0u) << missing.error();

    std::ofstream(tmp_.path / "text.zip") << "just some text, not an archive";
    auto text = extract_pack_zip(tmp_.path / "text.zip", d);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().rfind("read zip: ", 0), 0u) << text.error();

    // An archive without entries is valid. It is tried before those with entries because they
    // share this destination, which must still be empty here.
    auto empty = make_zip(json::array(), "empty.zip");
    EXPECT_TRUE(extract_pack_zip(empty, d));
    EXPECT_TRUE(fs::is_empty(d));

    // Unpacked bytes are counted as they come out, whatever the directory claims.
    auto big = make_zip(
        json::array({{{"name", "a"}, {"size", 600}}, {{"name", "b"}, {"size", 600}}}), "big.zip");
    // Either entry fits the limit with its 600 bytes, but together they make 1200, so the count
    // has to run across entries.
    auto limited = extract_pack_zip(big, d, {.max_total_bytes = 1000});
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), "extract: size limit");

    // A damaged entry: its first data byte (after the 30-byte header and the name) changed.
    auto bad =
        make_zip(json::array({{{"name", "x.txt"}, {"data", std::string(200, 'q')}}}), "bad.zip");
    std::string bytes = slurp(bad);
    // The name x.txt takes 5 bytes, so the data starts at 30 + 5 = 35. XOR with a non-zero value
    // is certain to change the byte.
    bytes[35] = static_cast<char>(bytes[35] ^ 0x5a);
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << bytes;
    auto damaged = extract_pack_zip(bad, d);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().rfind("extract: ", 0), 0u) << damaged.error();
}

// A decoder's memory is bounded whatever an entry's header asks for: these ask for a 4 GiB
// dictionary, which the decoders would otherwise allocate.
TEST_F(ZipExtract, EntriesAskingForTooMuchDecoderMemoryAreRefused) {
    // Two hex digits make one byte, so this appends 16 zero bytes.
    const std::string zeros(32, '0');
    const struct {
        const char* method;
        std::string compressed_hex;
        const char* error;
    } cases[] = {
        // xz stream header, then a block header whose LZMA2 dictionary byte is 40 (4 GiB).
        {"xz", "fd377a585a0000016922de360200210128000000e6a011b3" + zeros,
         "extract: the entry needs more than 128 MiB of memory to unpack"},
        // LZMA: version, properties size 5, lc/lp/pb, then a dictionary of 4 GiB - 1.
        {"lzma", "100205005dffffffff" + zeros,
         "extract: the entry needs more than 128 MiB of memory to unpack"},
        // The same xz stream cut off after its header.
        {"xz", "fd377a585a0000016922de36", "extract: damaged xz data"},
    };
    for (const auto& c : cases) {
        auto zip = make_zip(json::array({{{"name", "big.bin"},
                                          {"data", "x"},
                                          {"method", c.method},
                                          {"compressed_hex", c.compressed_hex}}}));
        auto r = extract_pack_zip(zip, dest());
        // The hex is printed because two of the cases share a method and could not be told apart
        // by it.
        ASSERT_FALSE(r) << c.compressed_hex;
        EXPECT_EQ(r.error(), c.error) << c.compressed_hex;
    }
}

TEST_F(ZipExtract, TooManyEntries) {
    json spec = json::array();
    // The bound is inclusive, which makes 10,001 entries.
    for (int i = 0; i <= 10'000; ++i)
        spec.push_back({{"name", std::to_string(i)}, {"method", "stored"}});
    auto zip = make_zip(spec);
    auto r = extract_pack_zip(zip, dest());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read zip: too many entries");
}

// 7zz writes the archive, so the inflater meets a stream from an independent packer. The text
// repeats its lines after 977 numbers and packs well; the noise hardly does.
TEST_F(ZipExtract, Deflate64EntriesReadByOurInflater) {
    if (std::system("command -v 7zz >/dev/null") != 0) GTEST_SKIP() << "7zz is not installed";
    fs::path src = tmp_.path / "src";
    fs::create_directories(src / "art");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 977) + " of the pack\n";
    std::ofstream(src / "current.json", std::ios::binary) << text;
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 300000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, and with the fixed seed it gives the same bytes
        // on each run.
        x = x * 1103515245 + 12345;
        noise += static_cast<char>((x >> 16) & 0xff);
    }
    std::ofstream(src / "art" / "noise.bin", std::ios::binary) << noise + noise;  // far matches
    fs::path zip = tmp_.path / "d64.zip";
    // Changing into the source folder first keeps the stored names relative, so the files land
    // directly under the destination.
    std::string cmd = "cd '" + src.string() + "' && 7zz a -tzip -mm=Deflate64 -mx=9 '" +
                      zip.string() + "' current.json art >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto d = dest();
    auto r = extract_pack_zip(zip, d);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(slurp(d / "current.json"), text);
    EXPECT_EQ(slurp(d / "art" / "noise.bin"), noise + noise);

    // The same archive with one data byte changed fails its checksum or its codes.
    std::string bytes = slurp(zip);
    bytes[200] = static_cast<char>(bytes[200] ^ 0x01);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
    // The destination still holds the good files from above, so only the returned error can show
    // the damage.
    auto damaged = extract_pack_zip(zip, dest());
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().rfind("extract: ", 0), 0u) << damaged.error();
}

// Names split on both kinds of slash; empty parts and single dots vanish, and a double dot removes
// the part before it. Climbing above the start, a leading slash, a drive letter or a control
// character gives nullopt, as does a name with no parts left. 1:x passes because a digit is no
// drive letter, and ..a is an ordinary name.
TEST(ZipNames, EnclosedComponents) {
    using V = std::vector<std::string>;
    struct Case {
        std::string name;
        std::optional<V> comps;
    } cases[] = {
        {"a/b.txt", V{"a", "b.txt"}},
        {"a\\b.txt", V{"a", "b.txt"}},
        {"a/../b", V{"b"}},
        {"a/../../b", std::nullopt},
        {"..\\x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"/x", std::nullopt},
        {"\\x", std::nullopt},
        {"C:x", std::nullopt},
        {"c:/x", std::nullopt},
        {"./a//b/", V{"a", "b"}},
        {"a/..", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"tab\there", std::nullopt},
        {"del\x7f", std::nullopt},
        {"", std::nullopt},
        {"1:x", V{"1:x"}},
        {"..a/b..", V{"..a", "b.."}},
    };
    for (const auto& c : cases) EXPECT_EQ(enclosed_components(c.name), c.comps) << c.name;
    // The high bytes 0x81, 0xe1 and 0xfe become ü, ß and ■, while the ASCII letter stays as it is.
    EXPECT_EQ(cp437_to_utf8("a\x81\xe1\xfe"), "aüß■");
}

}  // namespace
}  // namespace qv::cloud
