// Install identity, cloud connection settings and pack ids: the validated documents and texts.

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "documents/cloud_config.h"
#include "documents/install_id.h"
#include "documents/pack_id.h"
#include "support/temp_home.h"

namespace qv {
namespace {

using test::TempHome;

// Checks which install ids, cloud settings and pack ids are accepted, how they are normalised and
// what ends up on disk. The file-backed tests run in a temporary home: they call the functions or
// plant a document by hand, then read the file back, so the answer and the stored record are
// compared. Refused input must leave the earlier record as it was. This sample id mixes upper and
// lower case, which shows where spelling is kept and where it is folded.
const std::string kHyphenated = "0123abcd-4567-89ef-ABCD-0123456789ab";

TEST(InstallId, AcceptedSpellings) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Accepted are 32 bare hex digits, the 8-4-4-4-12 form, that form in braces, and that form
    // after a lower-case "urn:uuid:". The all-zero id passes, so no version is demanded. Nothing
    // is trimmed here, and braces must pair. The last entry is 32 characters long but starts with
    // a non-ASCII one; its literal is split because the hex escape would otherwise swallow the
    // digits after it.
    const Case cases[] = {
        {"0123abcd456789efabcd0123456789ab", true},
        {kHyphenated, true},
        {"{" + kHyphenated + "}", true},
        {"urn:uuid:" + kHyphenated, true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"URN:UUID:" + kHyphenated, false},
        {" " + kHyphenated, false},
        {kHyphenated + " ", false},
        {"{" + kHyphenated, false},
        {"0123abcd-4567-89ef-abcd0-123456789ab", false},
        {"0123abcd456789efabcd0123456789a", false},
        {"0123abcd456789efabcd0123456789ag", false},
        {"g123abcd-4567-89ef-abcd-0123456789ab", false},
        {"", false},
        {"\xE2\x84\xAA"
         "123abcd456789efabcd0123456789ab",
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.ok) << c.text;
}

TEST(InstallId, RandomIdsAreVersion4) {
    auto a = random_uuid_v4();
    auto b = random_uuid_v4();
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->size(), 36u);
    EXPECT_TRUE(is_uuid_text(*a));
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version digit.
    EXPECT_EQ((*a)[14], '4');
    // Index 19 opens the fourth group; its top two bits are fixed to 10, which leaves only 8, 9, a
    // or b.
    EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos);
    EXPECT_EQ(a->find_first_of("ABCDEF"), std::string::npos);
}

using InstallIdFile = TempHome;

TEST_F(InstallIdFile, KeptWhileValidReplacedWhenLostOrDamaged) {
    auto first = ensure_install_id();
    ASSERT_TRUE(first.ok());
    auto record = read_json_file(data_dir() / "install_id.json");
    ASSERT_TRUE(record.ok());
    EXPECT_EQ((*record)["install_id"], *first);
    EXPECT_TRUE((*record)["created_at"].is_string());
    EXPECT_EQ(ensure_install_id().value_or(""), *first);

    fs::remove(data_dir() / "install_id.json");
    auto second = ensure_install_id();
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*second, *first);

    // Stored spellings are answered as stored.
    write(data_dir() / "install_id.json", R"({"install_id":")" + kHyphenated + "\"}");
    // The upper-case "ABCD" survives, so a valid stored id is not normalised on reading.
    EXPECT_EQ(ensure_install_id().value_or(""), kHyphenated);

    // A wrong value, a wrong type, a root that is no object, cut-off JSON and a leading byte order
    // mark each lead to a new id, not an error.
    for (const char* damaged :
         {R"({"install_id":"nope"})", R"({"install_id":7})", "[]", "{", "\xEF\xBB\xBF{}"}) {
        write(data_dir() / "install_id.json", damaged);
        auto fresh = ensure_install_id();
        ASSERT_TRUE(fresh.ok()) << damaged;
        EXPECT_TRUE(is_uuid_text(*fresh));
        // The new id must also be on disk, or the next start would answer a different one.
        EXPECT_EQ(read_json_file(data_dir() / "install_id.json")->value("install_id", ""), *fresh);
    }
}

// Several first starts at once (two windows, a window and a command line) agree on one identity:
// the one stored.
TEST_F(InstallIdFile, ParallelFirstStartsGetTheOneIdStored) {
    constexpr int kCallers = 8;
    // A race shows up only now and then, so the first start is repeated, each time without a
    // stored file.
    for (int round = 0; round < 20; ++round) {
        fs::remove(data_dir() / "install_id.json");
        std::latch start(kCallers);
        std::vector<std::string> ids(kCallers);
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&, i] {
                // The latch holds the threads until the last one is running, so that the calls
                // overlap.
                start.arrive_and_wait();
                // Each thread writes only its own element, so no lock is needed. A failed call
                // leaves "failed", which can't equal the stored id.
                ids[static_cast<std::size_t>(i)] = ensure_install_id().value_or("failed");
            });
        }
        // The joins must come before ids and the file are read.
        for (auto& c : callers) c.join();
        const std::string stored =
            read_json_file(data_dir() / "install_id.json")->value("install_id", "");
        ASSERT_TRUE(is_uuid_text(stored));
        for (const auto& id : ids) ASSERT_EQ(id, stored) << "round " << round;
    }
    // Nothing is left beside the document.
    for (const auto& entry : fs::directory_iterator(data_dir())) {
        // Any leftover temporary or lock file in the folder would fail here.
        EXPECT_EQ(entry.path().filename(), "install_id.json");
    }
}

TEST_F(InstallIdFile, ReplaceNormalisesOrRefuses) {
    // Outer whitespace goes, including the ideographic space U+3000 at the end, and letters are
    // lower-cased, but the braces stay part of the id.
    auto replaced = replace_install_id("  {ABCDEF01-2345-6789-ABCD-EF0123456789}\xE3\x80\x80");
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(*replaced, "{abcdef01-2345-6789-abcd-ef0123456789}");
    auto record = read_json_file(data_dir() / "install_id.json");
    ASSERT_TRUE(record.ok());
    EXPECT_EQ((*record)["install_id"], *replaced);
    EXPECT_TRUE((*record)["replaced_at"].is_string());
    // Replacing writes a new record instead of adding to the old one, so it carries replaced_at
    // alone.
    EXPECT_FALSE(record->contains("created_at"));

    const std::string before = read(data_dir() / "install_id.json");
    for (const char* bad : {"nope", "", "urn:uuid:", "{abcdef01-2345-6789-abcd-ef0123456789"}) {
        auto refused = replace_install_id(bad);
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error(), "invalid install_id");
    }
    // Comparing the whole text also catches a refused call that only touched the timestamp.
    EXPECT_EQ(read(data_dir() / "install_id.json"), before);
    EXPECT_EQ(ensure_install_id().value_or(""), *replaced);
}

using CloudConfig = TempHome;

TEST_F(CloudConfig, SaveNormalisesOrRefusesLeavingTheRecord) {
    // Both values are trimmed and the URL loses its run of trailing slashes, so "test///" is
    // stored as "test".
    ASSERT_TRUE(save_cloud_config(" \thttps://project.example.test/// \n", "  key  ").ok());
    const std::string stored = read(data_dir() / "supabase_config.json");
    EXPECT_EQ(stored,
              "{\n  \"supabase_publishable_key\": \"key\",\n"
              "  \"supabase_url\": \"https://project.example.test\"\n}");

    struct Case {
        const char* url;
        const char* key;
    };
    // The scheme must be lower-case https with something besides slashes after it, and the key
    // must not be blank.
    const Case refused[] = {
        {"http://project.example.test", "key"},
        {"https://", "key"},
        {"https:////", "key"},
        {"HTTPS://project.example.test", "key"},
        {"https://project.example.test", ""},
        {"https://project.example.test", " \t "},
        {"ftp://x", "key"},
        {"", ""},
    };
    for (const auto& c : refused) {
        auto status = save_cloud_config(c.url, c.key);
        ASSERT_FALSE(status.ok()) << c.url << " / " << c.key;
        EXPECT_EQ(status.error(), "invalid cloud config");
    }
    // None of the refused calls may have altered the record saved at the start.
    EXPECT_EQ(read(data_dir() / "supabase_config.json"), stored);
}

TEST_F(CloudConfig, LoadAnswersEmptyOnlyWhenMissing) {
    auto none = load_cloud_config();
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, json::object());

    // A file that exists but can't be parsed is an error; answering {} would make damaged settings
    // look like none.
    write(data_dir() / "supabase_config.json", "{");
    EXPECT_FALSE(load_cloud_config().ok());
    write(data_dir() / "supabase_config.json", "\xEF\xBB\xBF{}");
    EXPECT_FALSE(load_cloud_config().ok());

    write(data_dir() / "supabase_config.json", R"({"supabase_url":"https://a.test"})");
    // Loading hands back the document as stored, even without a key, which saving would refuse.
    EXPECT_EQ(load_cloud_config().value_or(json()), json({{"supabase_url", "https://a.test"}}));
}

TEST(PackId, Normalisation) {
    struct Case {
        std::string text;
        std::optional<std::string> id;
    };
    // After trimming and lower-casing, 1 to 64 ASCII letters, digits or underscores must remain:
    // 64 pass, 65 don't. The characters are judged after lower-casing, which is why the KELVIN
    // SIGN passes as "k" while "é" is refused.
    const Case cases[] = {
        {"  Neon_Theme2 \t", "neon_theme2"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a-b", std::nullopt},
        {"a/b", std::nullopt},
        {"../a", std::nullopt},
        {"a.b", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {"a b", std::nullopt},
        {"\xE3\x80\x80pack\xC2\xA0", "pack"},  // Unicode spaces are trimmed
        {"\xE2\x84\xAA"
         "ey",
         "key"},  // KELVIN SIGN lower-cases to "k"
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_pack_id(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace qv
