// The JSON reader's strictness and the writer's one exact form.

#include "core/json_io.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "support/temp_home.h"

namespace qv {
namespace {

using test::TempHome;

std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JsonRead, RefusesWhatTheLibraryWouldAccept) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"plain object", R"({"a":1})", true},
        {"top-level list", "[1,2]", true},
        {"top-level null", "null", true},
        {"trailing white space", "{} \n\t", true},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}", false},
        {"invalid UTF-8 outside strings", "{}\xFF", false},
        {"text after the value", "{} x", false},
        {"two values", "{}{}", false},
        {"empty text", "", false},
        {"128 levels", nested(128), true},
        {"129 levels", nested(129), false},
        {"brackets inside strings do not count", "[\"" + std::string(200, '[') + "\"]", true},
        {"lone surrogate escape", R"(["\ud800"])", false},
        {"number beyond a double's range", "[1e400]", false},
        {"negative number beyond a double's range", "{\"a\":-1e400}", false},
        {"number that underflows to zero", "[1e-400]", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_text(c.text).ok(), c.ok) << c.name;
    }
}

TEST(JsonWrite, ExactPrettyForm) {
    struct Case {
        const char* name;
        json value;
        std::string text;
    };
    const Case cases[] = {
        {"members sorted at every level, empty containers inline, no final line break",
         json::parse(R"({"b":1,"a":{"d":[],"c":{}}})"),
         "{\n  \"a\": {\n    \"c\": {},\n    \"d\": []\n  },\n  \"b\": 1\n}"},
        {"arrays one item a line", json::parse("[1,[true,null]]"),
         "[\n  1,\n  [\n    true,\n    null\n  ]\n]"},
        {"escapes", json("q\"b\\\b\f\n\r\t\x01\x1f/\x7f"),
         "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\""},
        {"non-ASCII stays UTF-8", json("h\xC3\xA9 \xE2\x82\xAC"), "\"h\xC3\xA9 \xE2\x82\xAC\""},
        {"numbers", json::parse("[1.0, 2.5, -3, 18446744073709551615, 0.1]"),
         "[\n  1.0,\n  2.5,\n  -3,\n  18446744073709551615,\n  0.1\n]"},
        {"byte order of keys", json::parse(R"({"b":0,"B":0,"a":0,"\u00e9":0})"),
         "{\n  \"B\": 0,\n  \"a\": 0,\n  \"b\": 0,\n  \"\xC3\xA9\": 0\n}"},
    };
    for (const auto& c : cases) {
        auto text = to_pretty_json(c.value);
        ASSERT_TRUE(text.ok()) << c.name;
        EXPECT_EQ(*text, c.text) << c.name;
    }
}

using JsonFiles = TempHome;

// Everything the writer produces reads back: what the reader would refuse is not written at all.
TEST(JsonWrite, RefusesWhatTheReaderWouldRefuse) {
    // Parsed, not built by nesting: the library copies nested values recursively.
    auto deep = [](int levels) { return json::parse(nested(levels)); };
    EXPECT_TRUE(to_pretty_json(deep(128)).ok());
    auto refused = to_pretty_json(deep(129));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("128 levels"), std::string::npos) << refused.error();
    // A million levels is refused without a deep recursion.
    EXPECT_FALSE(to_pretty_json(deep(1'000'000)).ok());
    // Members count as levels as much as list items do.
    EXPECT_FALSE(to_pretty_json(json{{"a", deep(128)}}).ok());
    EXPECT_TRUE(to_pretty_json(json{{"a", deep(127)}}).ok());

    auto large = to_pretty_json(json(std::string(kMaxDocumentBytes, 'x')));
    ASSERT_FALSE(large.ok());
    EXPECT_NE(large.error().find("32 MiB"), std::string::npos) << large.error();
}

TEST_F(JsonFiles, ARefusedWriteLeavesTheDocumentAndNamesIt) {
    fs::path doc = root() / "settings.json";
    ASSERT_TRUE(write_json_file(doc, json{{"kept", true}}).ok());
    json payload = json::object();
    payload["settings"] = json::parse(nested(5000));
    auto refused = write_json_file(doc, payload);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find(doc.string()), std::string::npos) << refused.error();
    EXPECT_EQ(read_json_value(doc), (json{{"kept", true}}));
}

// A save that replaces a document it did not read keeps an unreadable one beside it.
TEST_F(JsonFiles, UnreadableDocumentsAreKeptAsideBeforeASaveReplacesThem) {
    fs::path doc = root() / "settings.json";
    auto kept_versions = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(root())) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("settings.json.unreadable-")) found.push_back(read(e.path()));
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    // Missing and readable documents are simply replaced.
    ASSERT_TRUE(write_json_file(doc, json{{"a", 1}}).ok());
    ASSERT_TRUE(write_json_file(doc, json{{"a", 2}}).ok());
    EXPECT_TRUE(kept_versions().empty());

    // Each kind of unreadable document is kept, byte for byte, and the save goes on.
    const std::string broken[] = {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":\"\xC3\x28\"}", "{\"a\": [1,",
                                  "a: user's edit"};
    for (const auto& bytes : broken) {
        write(doc, bytes);
        ASSERT_TRUE(write_json_file(doc, json{{"patch", 1}}).ok()) << bytes;
        EXPECT_EQ(read_json_value(doc), (json{{"patch", 1}}));
    }
    // Only the newest three are kept; a file of that prefix not named by the program stays.
    write(root() / "settings.json.unreadable-mine", "mine");
    write(doc, "newest");
    ASSERT_TRUE(write_json_file(doc, json::object()).ok());
    EXPECT_EQ(kept_versions(),
              (std::vector<std::string>{"a: user's edit", "mine", "newest", "{\"a\": [1,"}));
}

TEST_F(JsonFiles, WriteCreatesFoldersAndReplacesAtomically) {
    fs::path doc = root() / "a" / "b" / "doc.json";
    ASSERT_TRUE(write_json_file(doc, json{{"x", 1}}).ok());
    ASSERT_TRUE(write_json_file(doc, json{{"x", 2}}).ok());
    EXPECT_EQ(read(doc), "{\n  \"x\": 2\n}");
    // No temporary file is left beside the document.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(doc.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(JsonFiles, SecretModeIsExactWhateverTheUmask) {
    fs::path doc = root() / "secret";
    mode_t old = ::umask(0);
    auto status = write_file_atomic(doc, "s", fs::perms::owner_read | fs::perms::owner_write);
    ::umask(old);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(fs::status(doc).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(JsonFiles, ReadersOnMissingBrokenAndFolderDocuments) {
    fs::path missing = root() / "missing.json";
    fs::path broken = root() / "broken.json";
    fs::path folder = root() / "folder.json";
    write(broken, "{");
    fs::create_directories(folder);

    for (const auto& p : {missing, broken, folder}) {
        EXPECT_FALSE(read_json_file(p).ok()) << p;
        EXPECT_EQ(read_json_value(p), json::object()) << p;
    }
    // A read-modify-write may start from {} only when the document is really absent.
    auto fresh = read_json_for_update(missing);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(*fresh, json::object());
    EXPECT_FALSE(read_json_for_update(broken).ok());
    EXPECT_FALSE(read_json_for_update(folder).ok());
    EXPECT_EQ(read(broken), "{");  // left as it was
}

TEST_F(JsonFiles, ReadsUpToALimit) {
    fs::path file = root() / "five";
    write(file, "12345");
    EXPECT_EQ(read_file_bytes(file, 5).value_or(""), "12345");
    auto over = read_file_bytes(file, 4);
    ASSERT_FALSE(over.ok());
    EXPECT_NE(over.error().find("too large"), std::string::npos) << over.error();
}

// A document far larger than any the program writes (a sparse 2 GB file here) is refused
// before anything is read, by every reader, as an unreadable document.
TEST_F(JsonFiles, OversizeDocumentsAreRefusedUnread) {
    fs::path huge = root() / "settings.json";
    write(huge, "{}");
    fs::resize_file(huge, std::uintmax_t{2} << 30);
    fs::path just_over = root() / "just_over.json";
    write(just_over, "{}");
    fs::resize_file(just_over, kMaxDocumentBytes + 1);

    for (const auto& p : {huge, just_over}) {
        auto bytes = read_file_bytes(p);
        ASSERT_FALSE(bytes.ok()) << p;
        EXPECT_NE(bytes.error().find("too large"), std::string::npos) << bytes.error();
        EXPECT_FALSE(read_json_file(p).ok()) << p;
        EXPECT_EQ(read_json_value(p), json::object()) << p;
        EXPECT_FALSE(read_json_for_update(p).ok()) << p;
    }
    EXPECT_EQ(fs::file_size(huge), std::uintmax_t{2} << 30);  // left as it was

    // Up to the limit a document is read as usual.
    fs::path large = root() / "large.json";
    write(large, "[\"" + std::string(1 << 20, 'x') + "\"]");
    auto read_back = read_json_file(large);
    ASSERT_TRUE(read_back.ok()) << read_back.error();
    EXPECT_EQ((*read_back)[0].get_ref<const std::string&>().size(), std::size_t{1} << 20);
}

// What a save cut short by a kill leaves behind is cleared, and only that: files of our own
// naming whose process is gone.
TEST_F(JsonFiles, StaleTemporaryFilesOfDeadSavesAreRemoved) {
    const fs::path dir = root() / "data";
    const std::string own = std::to_string(::getpid());
    const char* gone = "999999999";  // above any pid the kernel hands out
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {std::string("settings.json.tmp-") + gone + "-0", true},
        {std::string(".env.tmp-") + gone + "-12", true},
        {"settings.json.tmp-" + own + "-3", false},  // a save running now
        {"settings.json", false},
        {"notes.tmp", false},
        {std::string("notes.tmp-") + gone, false},
        {std::string("notes.tmp-") + gone + "-x", false},
        {std::string(".tmp-") + gone + "-1", false},
        {"a.tmp-12x-1", false},
    };
    for (const auto& c : cases) write(dir / c.name, "x");
    fs::create_directories(dir / (std::string("folder.tmp-") + gone + "-1"));
    fs::create_symlink(dir / "settings.json", dir / (std::string("link.tmp-") + gone + "-2"));

    remove_stale_temp_files(dir);
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / (std::string("folder.tmp-") + gone + "-1")));
    EXPECT_TRUE(fs::is_symlink(dir / (std::string("link.tmp-") + gone + "-2")));
    remove_stale_temp_files(root() / "missing");  // nothing there, nothing happens
}

// Below a folder: every folder down to the depth, never through a link.
TEST_F(JsonFiles, StaleTemporaryFilesBelowAFolderGoDownToTheDepthOnly) {
    const fs::path dir = root() / "skins";
    const std::string stale = ".tmp-999999999-0";
    const struct {
        fs::path file;
        bool removed;
    } cases[] = {
        {dir / ("top.json" + stale), true},
        {dir / "pack" / ("theme.json" + stale), true},
        {dir / "pack/a/b" / ("img.png" + stale), true},
        {dir / "pack/a/b/c" / ("deep.json" + stale), false},  // four levels below
        {dir / "pack/theme.json", false},
        {root() / "elsewhere" / ("doc.json" + stale), false},
    };
    for (const auto& c : cases) write(c.file, "x");
    fs::create_directory_symlink(root() / "elsewhere", dir / "pack" / "link");

    remove_stale_temp_files_below(dir, 3);
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(c.file), c.removed) << c.file;
    remove_stale_temp_files_below(root() / "missing", 3);
}

TEST_F(JsonFiles, WriteFailuresAreReported) {
    // The parent is a file, so the folder cannot be made (this holds for root too).
    write(root() / "plain", "x");
    EXPECT_FALSE(write_json_file(root() / "plain" / "doc.json", json::object()).ok());
    // The target is a folder: the rename fails and the folder is untouched.
    fs::create_directories(root() / "dir.json" / "inner");
    EXPECT_FALSE(write_json_file(root() / "dir.json", json::object()).ok());
    EXPECT_TRUE(fs::is_directory(root() / "dir.json" / "inner"));
    // Text that is not UTF-8 cannot be written as JSON.
    EXPECT_FALSE(write_json_file(root() / "bad.json", json("\xFF")).ok());
    EXPECT_FALSE(fs::exists(root() / "bad.json"));
}

TEST_F(JsonFiles, DataFolderFollowsTheEnvironmentThenThePasswordDatabase) {
    EXPECT_EQ(settings_path(), data_dir() / "settings.json");
    EXPECT_TRUE(fs::is_directory(data_dir()));  // created by the path helper

    unset("APPDATA");
    EXPECT_EQ(app_data_dir(), root() / "config" / "com.quorvinelda.desktop");
    unset("XDG_CONFIG_HOME");
    EXPECT_EQ(app_data_dir(), root() / "home" / ".config" / "com.quorvinelda.desktop");
    // Without HOME the user's home comes from the password database, never the current folder
    // (the "." fallback is left for a user the database does not know).
    unset("HOME");
    const struct passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(app_data_dir(), fs::path(user->pw_dir) / ".config" / "com.quorvinelda.desktop");
    unset("LOCALAPPDATA");
    unset("XDG_DATA_HOME");
    EXPECT_EQ(local_app_dir(), fs::path(user->pw_dir) / ".local" / "share" / "Quorvinelda");
}

}  // namespace
}  // namespace qv
