#pragma once
// Our entry in the top-level "mcp_servers:" mapping of the runtime's config.yaml, edited as lines
// of text: every line the edit does not own stays byte for byte (tabs, CR LF line ends, comments,
// blank lines, a byte-order mark), so the user's and the runtime's own lines survive untouched.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::hermes {

struct McpServerEntry {
    std::string name;                   // the entry's key, e.g. "quorvinelda_n8n"
    std::vector<std::string> replaces;  // keys of older entries that this one takes the place of
    // The lines under the key, indented relative to the key ("  command: ..."); no line ends.
    std::vector<std::string> body;
};

// The text with the entry as the first member of the first top-level "mcp_servers:" mapping:
// - entries named `name` or one of `replaces`, at the mapping's entry indent, are removed with
//   their deeper lines (blank and comment lines after an entry's last deeper line stay);
// - the new entry takes the indent of the mapping's first entry (two blanks when it has none)
//   and the file's line end (that of its first line; LF when it has none);
// - a header whose value is "{}", "null" or "~" becomes a plain block header (a comment after it
//   stays);
// - without such a mapping, one is appended, on a new line.
// Editing the result again gives it back unchanged. Fails, changing nothing, when the mapping is
// written in a form that a block entry cannot join (a flow mapping with members, a list, a
// scalar).
Result<std::string> put_mcp_server_entry(std::string_view text, const McpServerEntry& entry);

}  // namespace qv::hermes
