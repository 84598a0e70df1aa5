/*
 * Tests the edit that puts one server entry into the mcp_servers section of a YAML text. The edit
 * works on lines, not on a parsed document, so comments, tabs, line ends and foreign entries must
 * come out as they went in. Each case is run twice, because the result of the first edit must
 * already be settled. Sections in a form that cannot take an indented entry are refused.
 */
#include "runtime/hermes/mcp_servers_edit.h"

#include <gtest/gtest.h>

namespace qv::hermes {
namespace {

// The entry has its name, the older names it replaces, and its body lines. The body is indented
// relative to the name and has no line ends, as both depend on the file.
const McpServerEntry kEntry{
    "quorvinelda_n8n", {"n8n"}, {"  command: 'py'", "  args:", "    - 's'"}};

// The entry as inserted at the indent `p` with the line end `e`.
std::string entry(const std::string& p = "  ", const std::string& e = "\n") {
    // The indent is added to every line: with four blanks, "command" stands at 4 + 2 = 6.
    return p + "quorvinelda_n8n:" + e + p + "  command: 'py'" + e + p + "  args:" + e + p +
           "    - 's'" + e;
}

TEST(McpServersEdit, KeepsEveryLineItDoesNotOwnAndSettlesInOneWrite) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // The entry goes right below the section's header, before the entries already there. Names are
    // compared with their letter case and without quotes, so 'quorvinelda_n8n' is replaced while
    // "N8n" and "n8n_extra" stay.
    const std::vector<Case> cases = {
        {"empty file", "", "mcp_servers:\n" + entry()},
        {"no section, no final line end", "model:\n  x: 1",
         "model:\n  x: 1\nmcp_servers:\n" + entry()},
        {"CR LF file gets CR LF lines", "a: 1\r\nb:\t2\r\n",
         "a: 1\r\nb:\t2\r\nmcp_servers:\r\n" + entry("  ", "\r\n")},
        {"byte-order mark and an empty flow mapping", bom + "mcp_servers: {}\r\nz: 1\r\n",
         bom + "mcp_servers:\r\n" + entry("  ", "\r\n") + "z: 1\r\n"},
        {"null header keeps its comment", "mcp_servers: null  # none yet\n",
         "mcp_servers:  # none yet\n" + entry()},
        {"tilde header at the end without a line end", "a: 1\nmcp_servers: ~",
         "a: 1\nmcp_servers:\n" + entry()},
        {"entries at four blanks set the indent; tabs elsewhere stay",
         "a:\tb\nmcp_servers:\n    other:\n      command: x\n",
         "a:\tb\nmcp_servers:\n" + entry("    ") + "    other:\n      command: x\n"},
        {"old entry goes with its inner comments; lines after it stay",
         "mcp_servers:\n  quorvinelda_n8n:\n    command: old\n    # inner\n\n    env:\n"
         "      N8N_API_KEY: 'k'\n\n  # after\n  other: {}\nmodel: x\n",
         "mcp_servers:\n" + entry() + "\n  # after\n  other: {}\nmodel: x\n"},
        {"older names go, names that only look alike stay",
         "mcp_servers:\n  N8n:\n    a: 1\n  n8n:\n    b: 2\n  'quorvinelda_n8n' :\n    c: 3\n"
         "  n8n_extra:\n    d: 4\n",
         "mcp_servers:\n" + entry() + "  N8n:\n    a: 1\n  n8n_extra:\n    d: 4\n"},
        {"old entry last, without a final line end", "mcp_servers:\n  n8n:\n    command: x",
         "mcp_servers:\n" + entry()},
        {"a nested mcp_servers is not the section", "profile:\n  mcp_servers:\n    n8n: {}\n",
         "profile:\n  mcp_servers:\n    n8n: {}\nmcp_servers:\n" + entry()},
        {"the first section takes the entry; old ones go from every section",
         "mcp_servers:\n  a: 1\nx: 2\nmcp_servers:\n  n8n: {}\n  b: 3\n",
         "mcp_servers:\n" + entry() + "  a: 1\nx: 2\nmcp_servers:\n  b: 3\n"},
    };
    for (const auto& c : cases) {
        auto once = put_mcp_server_entry(c.in, kEntry);
        ASSERT_TRUE(once.ok()) << c.what << ": " << once.error();
        EXPECT_EQ(*once, c.out) << c.what;
        // The first result now holds the entry under its current name, so this pass has to replace
        // it in place without adding blank lines or a second copy.
        auto twice = put_mcp_server_entry(*once, kEntry);
        ASSERT_TRUE(twice.ok()) << c.what;
        EXPECT_EQ(*twice, *once) << c.what << ": a second edit must change nothing";
    }
}

TEST(McpServersEdit, RefusesSectionsABlockEntryCannotJoin) {
    // A filled flow mapping, a list in either form and a plain value cannot be followed by an
    // indented key. An empty "{}", "null" and "~" hold nothing to lose and are accepted in the
    // cases above.
    for (const char* text : {"mcp_servers: {a: 1}\n", "mcp_servers: []\n",
                             "mcp_servers:\n  - name: x\n", "mcp_servers: off\n"}) {
        auto r = put_mcp_server_entry(text, kEntry);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), "config.yaml: mcp_servers is not a block mapping");
    }
}

}  // namespace
}  // namespace qv::hermes
