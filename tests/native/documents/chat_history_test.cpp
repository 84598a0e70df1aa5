// What the interface can read of a stored chat history, and the keep-aside before a save that
// would lose the rest. The cases are the interface's own test table (ui/src/chat), so that both
// sides agree on which documents lose entries.

#include "documents/chat_history.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_io.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::string file_text(const fs::path& path) {
    return read_file_bytes(path).value_or("");
}

std::vector<fs::path> kept_beside(const fs::path& path) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().starts_with(path.filename().string() +
                                                         ".unreadable-")) {
            kept.push_back(entry.path());
        }
    }
    return kept;
}

TEST(ChatHistoryReadable, TheInterfacesCases) {
    auto cases =
        read_json_file(fs::path(QV_SOURCE_DIR) / "ui/src/chat/history-readable-cases.json");
    ASSERT_TRUE(cases.ok()) << cases.error();
    ASSERT_FALSE(cases->empty());
    for (const json& c : *cases) {
        EXPECT_EQ(chat_history_fully_readable(c["doc"].dump()), c["readable"].get<bool>())
            << c["case"];
    }
    // Text that is no JSON, or no UTF-8, is not read at all.
    for (std::string_view text : {"{\"channels\": [", "\xEF\xBB\xBF{}", "{\"a\":\"\xC3\"}"}) {
        EXPECT_FALSE(chat_history_fully_readable(text)) << text;
    }
}

TEST(ChatHistoryReadable, APartlyUnreadableDocumentIsKeptOnceBeforeItIsReplaced) {
    test::TempDir dir;
    const fs::path path = dir.path / "chat_history.json";
    const std::string lossy =
        R"({"channels": [{"id": "c", "sessions": [{"id": "s", "messages": [{"role": "user"}]}]}]})";
    const std::string whole = R"({"channels": [{"id": "c", "sessions": [{"id": 5}]}]})";

    // Nothing stored, or a document read whole: nothing is kept.
    ASSERT_TRUE(keep_partly_unreadable_chat_history(path).ok());
    ASSERT_TRUE(write_file_atomic(path, whole).ok());
    ASSERT_TRUE(keep_partly_unreadable_chat_history(path).ok());
    EXPECT_TRUE(kept_beside(path).empty());

    // One the interface read only in part: kept beside it as it was, the document left in place
    // for the save to replace.
    ASSERT_TRUE(write_file_atomic(path, lossy).ok());
    ASSERT_TRUE(keep_partly_unreadable_chat_history(path).ok());
    auto kept = kept_beside(path);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(file_text(kept[0]), lossy);
    EXPECT_EQ(file_text(path), lossy);

    // The save writes the repaired document; later saves find their own file and keep nothing.
    ASSERT_TRUE(write_file_atomic(path, whole).ok());
    note_chat_history_written(path);
    ASSERT_TRUE(keep_partly_unreadable_chat_history(path).ok());
    EXPECT_EQ(kept_beside(path).size(), 1u);

    // Someone else writes a lossy document there after that: it is read, and kept, again.
    { std::ofstream(path.string() + ".other") << lossy; }
    fs::rename(path.string() + ".other", path);
    ASSERT_TRUE(keep_partly_unreadable_chat_history(path).ok());
    EXPECT_EQ(kept_beside(path).size(), 2u);
}

TEST(ChatHistoryHanded, TheDocumentOrItsTextIsReadAndAnythingElseRefused) {
    const json doc = json::parse(R"({"schema_version": 2, "channels": [{"id": "general"}]})");
    // The document itself, and its text with any spacing, come out as the same document.
    for (const json& handed : {doc, json(doc.dump()), json(doc.dump(2))}) {
        auto read = handed_chat_history(handed);
        ASSERT_TRUE(read.ok()) << handed;
        EXPECT_EQ(*read, doc);
    }
    // Text that holds no object is refused, never written in place of the history.
    for (std::string_view text :
         {"", "{\"channels\": [", "[]", "\"text\"", "\xEF\xBB\xBF{}", "{\"a\":\"\xC3\"}"}) {
        EXPECT_FALSE(handed_chat_history(json(std::string(text))).ok()) << text;
    }
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_FALSE(handed_chat_history(json("{\"a\":" + deep + "}")).ok());
}

TEST(ChatHistoryHanded, ATextInPartsIsReadOnceItsLastPartCame) {
    const std::string text = R"({"schema_version": 2, "channels": [{"id": "général"}]})";
    const json doc = json::parse(text);
    const auto part = [](std::string_view piece, double n, bool more) {
        return handed_chat_history_part(json(std::string(piece)), n, more);
    };
    // In order: nothing until the last part, then the document of all of them.
    for (std::size_t cut : {std::size_t{1}, std::size_t{20}, text.size() - 1}) {
        auto first = part(text.substr(0, cut), 0, true);
        ASSERT_TRUE(first.ok());
        EXPECT_FALSE(first->has_value());
        auto last = part(text.substr(cut), 1, false);
        ASSERT_TRUE(last.ok()) << cut;
        ASSERT_TRUE(last->has_value());
        EXPECT_EQ(**last, doc);
    }
    // Part 0 starts over: what an ended save left is not prepended.
    ASSERT_TRUE(part("{\"abandoned\": ", 0, true).ok());
    auto again = part(text, 0, false);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(**again, doc);
    // A part out of order drops what came, so the next part 1 is out of order as well.
    ASSERT_TRUE(part(text.substr(0, 10), 0, true).ok());
    EXPECT_FALSE(part(text.substr(10, 5), 2, true).ok());
    EXPECT_FALSE(part(text.substr(10), 1, false).ok());
    // A history handed over whole in between drops the parts too.
    ASSERT_TRUE(part(text.substr(0, 10), 0, true).ok());
    auto whole = handed_chat_history_part(doc, std::nullopt, false);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(**whole, doc);
    EXPECT_FALSE(part(text.substr(10), 1, false).ok());
    // Parts that make no object are refused.
    ASSERT_TRUE(part("[1, ", 0, true).ok());
    EXPECT_FALSE(part("2]", 1, false).ok());
}

}  // namespace
}  // namespace qv
