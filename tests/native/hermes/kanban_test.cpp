#include "runtime/hermes/kanban.h"

#include <sys/stat.h>

#include <fstream>

#include "core/json_io.h"
#include "hermes_test_env.h"

namespace qv::hermes::testing {
namespace {

// A record has a fixed set of members: "x" and "metadata" are left out, and a member the input
// lacks becomes null. Elements that are not objects are dropped.
TEST(KanbanReplies, RecordsKeepObjectsOnlyAndFillMissingMembersWithNull) {
    const json comments = json::parse(R"([{"author": "a", "body": "b", "x": 1}, "text", 3])");
    EXPECT_EQ(kanban_comment_objects(comments),
              json::parse(R"([{"author": "a", "body": "b", "created_at": null}])"));
    const json runs = json::parse(R"([{"id": 1, "status": "done", "metadata": {}}, null])");
    EXPECT_EQ(kanban_run_objects(runs), json::parse(R"([{"error": null, "id": 1, "outcome": null,
        "profile": null, "status": "done", "summary": null}])"));
    // Input that is not an array gives an empty array, not an error.
    EXPECT_EQ(kanban_comment_objects(json::object()), json::array());

    // The name is the last part of the path, with both kinds of slash as separators and a closing
    // slash ignored. Where that leaves no usable name, as with "..", "/" or "C:", the whole path
    // stands in for it.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"/a/b/report.md", "report.md"},
        {"C:\\runs\\out.txt", "out.txt"},
        {"/a/folder/", "folder"},
        {"/a/b/..", "/a/b/.."},
        {"/", "/"},
        {"C:", "C:"},
        {"plain", "plain"},
    };
    for (const auto& [path, name] : names) {
        // The input is an array of the path and the number 7; the number is no path and leaves no
        // record.
        EXPECT_EQ(kanban_attachment_objects(json{path, 7}),
                  (json{{{"filename", name}, {"stored_path", path}}}))
            << path;
    }
}

TEST(KanbanReplies, ShowFallsBackToTheLatestRunsArtifacts) {
    const json show = json::parse(R"({"task": {"id": "t1"}, "runs": [
        {"id": 1, "metadata": {"artifacts": ["/old.txt"]}},
        {"id": 2, "metadata": {"artifacts": ["/x/a.md", "/x/b.md", 5]}}]})");
    // The listing is empty, so the artifacts of run 2, the last one, are used. Those of run 1 are
    // not merged in, and the number 5 is dropped.
    auto reply = kanban_show_reply(show, json::array());
    EXPECT_EQ(reply["attachments"], json::parse(R"([{"filename": "a.md", "stored_path": "/x/a.md"},
        {"filename": "b.md", "stored_path": "/x/b.md"}])"));
    EXPECT_EQ(reply["task"], (json{{"id", "t1"}}));
    EXPECT_EQ(reply["runs"].size(), 2u);

    // A listing with entries wins over the artifacts and is passed on as it is, even without a
    // "stored_path".
    const json listed = json::array({json{{"filename", "z"}}});
    EXPECT_EQ(kanban_show_reply(show, listed)["attachments"], listed);
    EXPECT_EQ(kanban_show_reply(show, std::nullopt)["attachments"].size(), 2u);

    // Nothing printed: every member takes its default.
    EXPECT_EQ(kanban_show_reply(std::nullopt, std::nullopt),
              json::parse(R"({"attachments": [], "children": [], "comments": [],
                "latest_summary": null, "ok": true, "parents": [], "runs": [], "task": {}})"));
    // A listing that is not an array is also passed on unchanged.
    EXPECT_EQ(kanban_show_reply(json("text"), json("odd"))["attachments"], json("odd"));
}

class Kanban : public HermesEnv {
  protected:
    void SetUp() override {
        // The base class must come first, because it sets the root folder that build_home builds
        // in.
        HermesEnv::SetUp();
        home_ = build_home("home");
    }
    // The argument words of every command-line call the stand-in saw.
    std::vector<json> cli_calls() {
        // Each log line is one JSON object; calls of other tools are passed over. If there is no
        // log yet, the stream fails to open, the loop ends at once and the list is empty.
        std::vector<json> out;
        std::ifstream in(home_ / "standin-calls.log");
        for (std::string line; std::getline(in, line);) {
            json call = json::parse(line);
            if (call["tool"] == "cli") out.push_back(call["argv"]);
        }
        return out;
    }
    void seed_board(const json& board) {
        ASSERT_TRUE(write_json_pretty(home_ / "kanban/board.json", board));
    }
    fs::path home_;
};

TEST_F(Kanban, CommandsAgainstTheStandInRuntime) {
    // The board does not exist before init. The command fails with code 1, yet the reply still has
    // an "items" array, so a reader need not test for it.
    auto list = hermes_kanban_list(home_);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(*list, (json{{"code", 1},
                           {"error", "kanban: board not initialised"},
                           {"items", json::array()},
                           {"ok", false}}));
    auto init = hermes_kanban_init(home_);
    ASSERT_TRUE(init.ok());
    EXPECT_EQ(
        *init,
        (json{{"code", 0}, {"ok", true}, {"stderr", ""}, {"stdout", "kanban board ready\n"}}));

    // The title loses its outer blanks but keeps its quotes. The blank body counts as none and
    // comes back empty.
    auto created = hermes_kanban_create(home_, "  a 'b' \"c\"  ", std::string("  "));
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(*created, json::parse(R"({"ok": true, "task": {"body": "", "id": "t1",
        "status": "triage", "title": "a 'b' \"c\""}})"));
    ASSERT_TRUE(hermes_kanban_create(home_, "second", std::string(" body ")).ok());
    EXPECT_EQ(cli_calls().back(), json::parse(R"(["kanban", "create", "second", "--triage",
        "--json", "--body", "body"])"));
    EXPECT_EQ((*hermes_kanban_list(home_))["items"].size(), 2u);

    // Log lines before the JSON do not matter.
    ::setenv("QV_STANDIN_KANBAN_NOISE", "loading board", 1);
    auto shown = hermes_kanban_show(home_, " t1 ");
    ::unsetenv("QV_STANDIN_KANBAN_NOISE");
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ((*shown)["task"]["title"], "a 'b' \"c\"");
    EXPECT_EQ((*shown)["attachments"], json::array());
    // Showing a task takes two calls, first the task and then its attachments, both with the
    // trimmed id. They are therefore the last two in the log.
    const auto calls = cli_calls();
    EXPECT_EQ(calls[calls.size() - 2], json::parse(R"(["kanban", "show", "t1", "--json"])"));
    EXPECT_EQ(calls.back(), json::parse(R"(["kanban", "attachments", "t1", "--json"])"));

    auto missing = hermes_kanban_show(home_, "t9");
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, (json{{"code", 1}, {"error", "kanban: no task t9"}, {"ok", false}}));
}

TEST_F(Kanban, ShowGathersRunsCommentsAndArtifacts) {
    // The "junk" comment is dropped and only run 2's artifact is listed. In the reply the summary,
    // comments and runs stand beside the task, not inside it.
    seed_board(json::parse(R"({"tasks": [{"id": "t1", "title": "x", "latest_summary": "half",
        "comments": [{"author": "me", "body": "hi", "created_at": "2024"}, "junk"],
        "runs": [{"id": 1, "status": "done", "metadata": {"artifacts": ["/r/1.txt"]}},
                 {"id": 2, "profile": "p", "metadata": {"artifacts": ["/r/2.txt"]}}]}]})"));
    auto shown = hermes_kanban_show(home_, "t1");
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(*shown,
              json::parse(R"({"attachments": [{"filename": "2.txt", "stored_path": "/r/2.txt"}],
        "children": [], "comments": [{"author": "me", "body": "hi", "created_at": "2024"}],
        "latest_summary": "half", "ok": true, "parents": [],
        "runs": [{"error": null, "id": 1, "outcome": null, "profile": null, "status": "done",
                  "summary": null},
                 {"error": null, "id": 2, "outcome": null, "profile": "p", "status": null,
                  "summary": null}],
        "task": {"id": "t1", "title": "x"}})"));
}

TEST_F(Kanban, RefusalsBeforeAnyRun) {
    struct Case {
        Result<json> reply;
        const char* error;
    };
    // The calls are made while this table is built. An id or title with a leading dash is refused,
    // since a command line could take it for an option. The last home has an interpreter, but its
    // import fails.
    const Case cases[] = {
        {hermes_kanban_show(home_, "  "), "empty task id"},
        {hermes_kanban_show(home_, "--all"), "invalid task id"},
        {hermes_kanban_create(home_, "\t", std::nullopt), "empty title"},
        {hermes_kanban_create(home_, "-rf", std::nullopt), "invalid title"},
        {hermes_kanban_init(build_home("broken", {"--import", "fail"})), "Hermes 尚未安裝"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.reply.ok());
        EXPECT_EQ(*c.reply, (json{{"error", c.error}, {"ok", false}}));
    }
    // This reads the log of home_ only, which covers the four refused arguments but not the broken
    // home.
    EXPECT_TRUE(cli_calls().empty());
    auto no_python = hermes_kanban_list(root() / "nowhere");
    ASSERT_FALSE(no_python.ok());
    EXPECT_EQ(no_python.error(), "找不到 hermes-agent venv python");
}

TEST_F(Kanban, ReadTextOnlyRegularFilesInsideTheFolder) {
    const fs::path dir = home_ / "kanban";
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub/note.md", std::ios::binary) << "hello \xff";
    // One file is exactly as long as the limit and must be read; the next is one byte longer and
    // must be refused.
    std::ofstream(dir / "limit.txt", std::ios::binary) << std::string(kKanbanReadLimit, 'x');
    std::ofstream(dir / "over.txt", std::ios::binary) << std::string(kKanbanReadLimit + 1, 'x');
    std::ofstream(root() / "secret.txt") << "s";
    fs::create_symlink(root() / "secret.txt", dir / "out-link");
    // Opening a pipe for reading blocks until a writer comes, so the file type has to be checked
    // before a plain open or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    auto note = hermes_kanban_read_text(home_, "  " + (dir / "sub/note.md").native() + " ");
    ASSERT_TRUE(note.ok());
    // The byte 0xFF is not valid in UTF-8 and comes back as U+FFFD, which is the three bytes EF BF
    // BD.
    EXPECT_EQ(*note, (json{{"name", "note.md"}, {"ok", true}, {"text", "hello \xEF\xBF\xBD"}}));
    EXPECT_EQ((*hermes_kanban_read_text(home_, (dir / "limit.txt").native()))["text"]
                  .get<std::string>()
                  .size(),
              kKanbanReadLimit);

    // What counts is where a path leads, not how it is spelled: the ".." path ends at config.yaml
    // beside the kanban folder, and the link lies inside but points out. An absent file gets the
    // same answer as one outside.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "path not allowed"},
        {"   ", "path not allowed"},
        {(dir / "sub/../../config.yaml").native(), "path not allowed"},
        {(dir / "out-link").native(), "path not allowed"},
        {(dir / "missing.md").native(), "path not allowed"},
        {(dir / "pipe").native(), "path not allowed"},
        {(dir / "over.txt").native(), "too large"},
    };
    for (const auto& [path, error] : refused) {
        auto r = hermes_kanban_read_text(home_, path);
        ASSERT_TRUE(r.ok()) << path;
        EXPECT_EQ(*r, (json{{"error", error}, {"ok", false}})) << path;
    }
    EXPECT_FALSE(hermes_kanban_read_text(home_, dir.native()).ok()) << "a folder is an error";
}

}  // namespace
}  // namespace qv::hermes::testing
