// The skill cards and shortcuts document: loading, the card rules, shortcuts and their
// uniqueness, and documents that must not be replaced.

#include "runtime/profiles/skill_display.h"

#include <gtest/gtest.h>

#include "profile_home.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::profiles;

namespace {

// Wraps the two writers so that a test can index the reply at once. A refusal the tests expect
// arrives as a successful Result whose JSON has an "error" key, so it passes the ok() check in
// these helpers. A failed Result is another matter and is reported as a test failure.
class SkillDisplay : public qv::test::ProfileHome {
  protected:
    json card(const std::string& id, const std::string& title, const std::string& content,
              std::optional<std::string> locale = std::nullopt, bool replace = false) {
        auto reply = persist_skill_card(home(), bundled(),
                                        SkillCardRequest{id, title, content, locale, replace});
        EXPECT_TRUE(reply.ok()) << reply.error();
        // A failed Result gives a null json, so the caller's comparison fails too and the test can
        // go on.
        return reply.ok() ? *reply : json();
    }
    json shortcut(const std::string& id, const std::string& text) {
        auto reply = persist_skill_shortcut(id, text);
        EXPECT_TRUE(reply.ok()) << reply.error();
        return reply.ok() ? *reply : json();
    }
    // Reads the file again on each call, so assertions see what reached the disk and not what the
    // reply claims.
    json stored() { return json::parse(read(display_file())); }
    // Goes round the writers, which lets a test plant layouts and damaged text that they would not
    // produce.
    void store(const std::string& text) { write(display_file(), text); }
};

}  // namespace

TEST_F(SkillDisplay, LoadsWhatIsThereAndWritesNothing) {
    // With no file the default document comes back, and the next check shows that loading did not
    // create one.
    EXPECT_EQ(load_skill_display(), json::parse(R"({"skills": {}, "version": 1})"));
    EXPECT_FALSE(fs::exists(display_file()));
    // The rows differ in "version". An array is replaced by the whole default, version 1 included.
    // An object keeps its other keys and gains no version, and its "skills" becomes {} when it is
    // not an object. Broken text loads just as "{}" does.
    struct Case {
        const char* file;
        const char* loaded;
    } cases[] = {
        {"[1, 2]", R"({"skills": {}, "version": 1})"},
        {R"({"skills": [1], "version": 7, "x": true})",
         R"({"skills": {}, "version": 7, "x": true})"},
        {"{}", R"({"skills": {}})"},
        {"{broken", R"({"skills": {}})"},
    };
    for (const auto& c : cases) {
        store(c.file);
        EXPECT_EQ(load_skill_display(), json::parse(c.loaded)) << c.file;
    }
}

TEST(SkillCards, CleaningAndScriptRules) {
    EXPECT_EQ(clean_card_text("  two   words \n  more ", 32), "two words more");
    EXPECT_EQ(clean_card_text(std::string(40, 'a'), 32), std::string(32, 'a'));
    // The cut comes after the trimming: 31 letters, a space and "b" make 33 characters, and
    // cutting to 32 leaves the space at the end.
    EXPECT_EQ(clean_card_text(std::string(31, 'a') + " b", 32), std::string(31, 'a') + " ");
    // A lone tab inside the text is not turned into a space.
    EXPECT_EQ(clean_card_text("tab\tstays", 32), "tab\tstays");
    EXPECT_EQ(clean_card_text("漢字漢字", 3), "漢字漢");  // characters, not bytes
    // The content is empty below, so the title alone decides. English is recognised whatever the
    // case and refuses Chinese; "e" is too short to count as English and is judged like the other
    // locales. Those need Chinese or Japanese characters: Hangul, full-width punctuation and
    // blanks do not count.
    struct Case {
        const char* locale;
        const char* title;
        bool ok;
    } cases[] = {
        {"en", "Hello", true},     {"en", "你好", false},   {"EN-us", "Hello", true},
        {"zh-TW", "Hello", false}, {"zh-TW", "你好", true}, {"ja", "カタカナ", true},
        {"e", "Hello", false},     {"e", "漢", true},       {"ko", "한국어", false},
        {"zh-TW", "，！", false},  {"en", "", false},       {"zh-TW", "   ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(card_matches_locale(c.locale, c.title, ""), c.ok) << c.locale << " " << c.title;
    }
}

TEST_F(SkillDisplay, StoresKeepsAndReplacesCards) {
    // Refusals write nothing.
    for (const char* id : {"../x", "", "a:b"}) {
        // Title and content would pass here, so the id alone causes the refusal.
        EXPECT_EQ(card(id, "標題", "內容")["error"], "invalid skill id") << id;
    }
    EXPECT_EQ(card("mine/tool", "  ", " \n ")["error"], "empty card");
    // Latin letters do not save an "en" card that also holds Chinese.
    EXPECT_EQ(card("mine/tool", "Chinese 中文", "", "en")["error"], "invalid locale card");
    EXPECT_EQ(card("mine/tool", "Latin", "only", "zh-TW")["error"], "invalid locale card");
    EXPECT_FALSE(fs::exists(display_file()));
    EXPECT_EQ(card("Apple/FindMy", "", "")["via"], "bundled");  // before the empty-card rule
    EXPECT_FALSE(fs::exists(display_file()));

    // A blank locale is zh-TW; '\' separators are stored as '/'.
    EXPECT_EQ(card("mine\\tool", "  ", "用來測試", "  "),
              json::parse(R"({"ok": true, "id": "mine/tool", "title": "", "content": "用來測試",
                              "locale": "zh-TW"})"));
    // Set between card writes so that the check of the stored entry below can show that they leave
    // it alone.
    EXPECT_EQ(shortcut("mine/tool", "/mt")["ok"], true);
    // An existing good card is kept unless replace is asked for.
    EXPECT_EQ(card("mine/tool", "新標題", "新內容"),
              json::parse(R"({"ok": true, "skipped": true, "id": "mine/tool", "title": "",
                              "content": "用來測試"})"));
    EXPECT_EQ(card("mine/tool", "新標題", "新內容", "zh-TW", true)["title"], "新標題");
    // Another locale is no conflict: the card is added beside the zh-TW one without replace.
    EXPECT_EQ(card("mine/tool", "English", "card", "en")["locale"], "en");
    EXPECT_EQ(stored()["skills"]["mine/tool"],
              json::parse(R"({"by_locale": {"en": {"content": "card", "title": "English"},
                                            "zh-TW": {"content": "新內容", "title": "新標題"}},
                              "shortcut": "/mt"})"));
    // The file is sorted and pretty.
    EXPECT_EQ(read(display_file()), pretty_json(stored()));
}

TEST_F(SkillDisplay, BundledLayoutAndWrongScriptCards) {
    // "a/old" has its title and content directly in the entry, while "a/wrong" has them under
    // by_locale, with a shortcut that is not a string.
    store(R"({"version": 1, "x": 2, "skills": {
        "a/old": {"title": "舊標題", "content": "舊內容", "extra": 1},
        "a/wrong": {"by_locale": {"en": {"title": "中文", "content": ""}}, "shortcut": 5}}})");
    EXPECT_EQ(card("a/old", "新", "新")["title"], "舊標題");  // kept as the zh-TW card
    EXPECT_EQ(card("a/old", "New", "card", "en")["ok"], true);
    // The "en" write rebuilds the flat entry: the new card goes under by_locale with an empty
    // shortcut, and the old top-level fields, "extra" included, are not carried over.
    EXPECT_EQ(stored()["skills"]["a/old"],
              json::parse(R"({"by_locale": {"en": {"content": "card", "title": "New"}},
                              "shortcut": ""})"));
    // A stored "en" card in Chinese is no good card: overwritten without replace.
    EXPECT_EQ(card("a/wrong", "Right", "", "en")["title"], "Right");
    // A card write leaves even a shortcut of the wrong type as it was.
    EXPECT_EQ(stored()["skills"]["a/wrong"]["shortcut"], 5);
    EXPECT_EQ(stored()["x"], 2);
}

TEST_F(SkillDisplay, ShortcutsAreCheckedAndUnique) {
    // The rows run in order on one document, so later ones depend on what earlier ones stored.
    // Blanks are removed, inner ones too, before the length is checked: the row with 24 letters
    // and 5 spaces passes, while 25 letters are refused. Conflicts ignore case, so "  /ocr "
    // clashes with "/OCR".
    struct Case {
        const char* id;
        const char* shortcut;
        const char* error;  // empty: stored
        const char* stored;
    } cases[] = {
        {"../x", "/ok", "invalid skill id", ""},
        {"a/one", "x", "shortcut must be 2\u201324 characters", ""},
        {"a/one", "abcdefghijklmnopqrstuvwxy", "shortcut must be 2\u201324 characters", ""},
        {"a/one", " a b ", "", "ab"},
        {"a/one", "abcd efgh ijkl mnop qrst uvwx", "", "abcdefghijklmnopqrstuvwx"},
        {"a/one", "/OCR", "", "/OCR"},
        {"a/one", "/OCR", "", "/OCR"},  // its own shortcut again
        {"a/two", "  /ocr ", "shortcut in use", ""},
        {"a/two", "   ", "", ""},  // cleared, no conflict check
        {"a\\two", "/Two", "", "/Two"},
    };
    for (const auto& c : cases) {
        json reply = shortcut(c.id, c.shortcut);
        if (*c.error) {
            EXPECT_EQ(reply["error"], c.error) << c.shortcut;
        } else {
            EXPECT_EQ(reply["shortcut"], c.stored) << c.shortcut;
        }
    }
    EXPECT_EQ(shortcut("a/two", "/ocr")["conflict_id"], "a/one");
    // "a\two" and "a/two" share one entry, and the refused "/ocr" just above did not disturb its
    // "/Two".
    EXPECT_EQ(stored()["skills"]["a/two"], json::parse(R"({"shortcut": "/Two"})"));
    // Two holders of one shortcut: the smaller id in byte order is named.
    store(R"({"skills": {"b/z": {"shortcut": "DUP"}, "B/a": {"shortcut": " dup "},
                        "c": "not an object"}})");
    // Stored shortcuts are compared without blanks and case as well, so both entries hold "dup";
    // 'B' (0x42) sorts before 'b' (0x62).
    EXPECT_EQ(shortcut("d", "dup")["conflict_id"], "B/a");
    // An entry that is not an object does not block the write; a fresh object takes its place.
    EXPECT_EQ(shortcut("c", "new")["ok"], true);
    EXPECT_EQ(stored()["skills"]["c"], json::parse(R"({"shortcut": "new"})"));
    EXPECT_FALSE(stored().contains("version"));  // never added to a document without one
}

TEST_F(SkillDisplay, UnreadableDocumentsAreNeverReplaced) {
    // Loading tolerates the first two kinds of text by giving defaults, but a writer that saved
    // those defaults would wipe out the user's file. The last text is an empty object behind a
    // UTF-8 byte order mark, and it must be refused as well.
    for (const char* text : {"{broken", "[1]", "\"text\"", "\xEF\xBB\xBF{}"}) {
        store(text);
        // Called directly because the fixture's helpers treat a failed Result as a test failure.
        auto c =
            persist_skill_card(home(), bundled(), SkillCardRequest{"x", "標題", "", {}, false});
        auto s = persist_skill_shortcut("x", "/xx");
        EXPECT_FALSE(c.ok()) << text;
        EXPECT_FALSE(s.ok()) << text;
        EXPECT_EQ(read(display_file()), text);
    }
}
