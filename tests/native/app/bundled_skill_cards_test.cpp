// The bundled skill-card file: one file in the interface's data folder that the program reads
// from its embedded interface, so both sides always agree on which skills are bundled.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "app/embedded_assets.h"
#include "core/text_util.h"
#include "runtime/profiles/profile_commands.h"

namespace {

using json = nlohmann::json;

// Reads the file from the source tree, in binary so that its CRLF line ends reach the tests
// unchanged on every platform. A file that cannot be opened gives an empty text rather than an
// error: the first test asserts against that, and in the second json::parse throws on it.
std::string source_file() {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/ui/public/data/hermes_bundled_skill_cards.json",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The ids are compared with the file's as a whole set, so adding, renaming or removing a card
// means editing this list too. Order does not matter. An id may have no folder ("dogfood"), one
// ("apple/findmy") or two ("mlops/inference/vllm").
const std::set<std::string> kBundledIds = {"apple/apple-notes",
                                           "apple/apple-reminders",
                                           "apple/findmy",
                                           "apple/imessage",
                                           "apple/macos-computer-use",
                                           "autonomous-ai-agents/claude-code",
                                           "autonomous-ai-agents/codex",
                                           "autonomous-ai-agents/hermes-agent",
                                           "autonomous-ai-agents/opencode",
                                           "browser-use",
                                           "creative/architecture-diagram",
                                           "creative/ascii-art",
                                           "creative/ascii-video",
                                           "creative/baoyu-infographic",
                                           "creative/claude-design",
                                           "creative/comfyui",
                                           "creative/design-md",
                                           "creative/excalidraw",
                                           "creative/humanizer",
                                           "creative/manim-video",
                                           "creative/p5js",
                                           "creative/popular-web-designs",
                                           "creative/pretext",
                                           "creative/sketch",
                                           "creative/songwriting-and-ai-music",
                                           "creative/touchdesigner-mcp",
                                           "data-science/jupyter-live-kernel",
                                           "devops/kanban-orchestrator",
                                           "devops/kanban-worker",
                                           "dogfood",
                                           "email/himalaya",
                                           "github/codebase-inspection",
                                           "github/github-auth",
                                           "github/github-code-review",
                                           "github/github-issues",
                                           "github/github-pr-workflow",
                                           "github/github-repo-management",
                                           "media/gif-search",
                                           "media/heartmula",
                                           "media/songsee",
                                           "media/youtube-content",
                                           "mlops/evaluation/lm-evaluation-harness",
                                           "mlops/evaluation/weights-and-biases",
                                           "mlops/huggingface-hub",
                                           "mlops/inference/llama-cpp",
                                           "mlops/inference/vllm",
                                           "mlops/models/audiocraft",
                                           "mlops/models/segment-anything",
                                           "note-taking/obsidian",
                                           "productivity/airtable",
                                           "productivity/google-workspace",
                                           "productivity/maps",
                                           "productivity/nano-pdf",
                                           "productivity/notion",
                                           "productivity/ocr-and-documents",
                                           "productivity/powerpoint",
                                           "productivity/teams-meeting-pipeline",
                                           "research/arxiv",
                                           "research/blogwatcher",
                                           "research/llm-wiki",
                                           "research/polymarket",
                                           "research/research-paper-writing",
                                           "smart-home/openhue",
                                           "social-media/xurl",
                                           "software-development/hermes-agent-skill-authoring",
                                           "software-development/node-inspect-debugger",
                                           "software-development/plan",
                                           "software-development/python-debugpy",
                                           "software-development/requesting-code-review",
                                           "software-development/simplify-code",
                                           "software-development/spike",
                                           "software-development/systematic-debugging",
                                           "software-development/test-driven-development",
                                           "yuanbao"};

// Looks at code points because one such character takes three bytes in UTF-8. The first range is
// Japanese kana, the second holds the common ideographs: U+770B, the first character of the kanban
// card's title, falls in the second. Full-width brackets and Latin letters lie outside both, so
// punctuation alone does not count. One hit is enough.
bool has_cjk(const std::string& text) {
    for (char32_t c : qv::utf8_to_u32(text)) {
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF)) return true;
    }
    return false;
}

}  // namespace

TEST(BundledSkillCards, EmbeddedFromTheSameBytes) {
    const std::string file = source_file();
    // Checked first, so that an unreadable source file is reported as such and not as a difference
    // from the embedded copy.
    ASSERT_FALSE(file.empty());
    // Byte for byte: an embedded copy with converted line ends, or one made before the last edit
    // of the file, fails even if its JSON means the same.
    EXPECT_EQ(qv::load_asset(qv::embedded_interface(), qv::profiles::kBundledSkillCardsAsset),
              file);
}

TEST(BundledSkillCards, OneZhTwCardForEachBundledId) {
    // The layout has to be checked on the raw bytes, since parsing drops it. JSON strings cannot
    // hold a bare line feed, so each one found here ends a line.
    const std::string file = source_file();
    // CRLF line ends and tab indentation throughout.
    for (std::size_t i = file.find('\n'); i != std::string::npos; i = file.find('\n', i + 1)) {
        // The test on i keeps file[i - 1] in range when the very first byte is a line feed. ASSERT
        // ends the test at the first bad line, so a file converted to LF gives one failure and not
        // one per line.
        ASSERT_TRUE(i > 0 && file[i - 1] == '\r') << "bare line feed at byte " << i;
        // A line feed that ends the file has no next byte to look at.
        if (i + 1 < file.size()) {
            // Only a leading space is refused: a tab passes, and so does an unindented closing
            // brace.
            EXPECT_NE(file[i + 1], ' ') << "space indent at byte " << i;
        }
    }
    const json doc = json::parse(file);
    EXPECT_EQ(doc["version"], 1);
    std::set<std::string> ids;
    for (const auto& [id, card] : doc["skills"].items()) {
        ids.insert(id);
        // at() throws when a member is missing, and so does the conversion when it is not a text;
        // either one fails the test.
        const std::string title = card.at("title"), content = card.at("content");
        // With both members already read above, a size of 2 means the card holds nothing else.
        EXPECT_EQ(card.size(), 2u) << id;
        EXPECT_LE(qv::utf8_length(title), 10u) << id;
        // The limits are in characters, not bytes: the "browser-use" content below has 24
        // characters and passes, though it takes 62 bytes in UTF-8.
        EXPECT_LE(qv::utf8_length(content), 25u) << id;
        // One of the two is enough, so a title may be a plain Latin name when the content is
        // translated.
        EXPECT_TRUE(has_cjk(title) || has_cjk(content)) << id;
    }
    // Compared after the loop, so every card's own checks have run by then. Both a missing and an
    // extra id fail.
    EXPECT_EQ(ids, kBundledIds);
    const json& skills = doc["skills"];
    // Three cards are pinned word for word, so rewording one of them in the file means changing it
    // here. Objects compare by members, so the order of title and content is free.
    EXPECT_EQ(skills["browser-use"],
              json({{"title", "瀏覽器操作"},
                    {"content", "在系統瀏覽器操作網頁（視窗會在 App 外開啟）"}}));
    // The slash is part of the key: operator[] with a text looks up one member and does not walk a
    // path.
    EXPECT_EQ(skills["devops/kanban-orchestrator"],
              json({{"title", "看板調度守則"}, {"content", "拆解任務分派看板，禁止親自動手"}}));
    EXPECT_EQ(
        skills["apple/apple-notes"],
        json({{"title", "蘋果備忘錄管理"}, {"content", "用 memo CLI 建立、搜尋、編輯備忘錄"}}));
}
