#pragma once
// Reading and writing the program's JSON documents.
//
// Reading is strict: UTF-8 only, no byte-order mark, one value followed only by white space, at
// most 128 levels of nesting. Writing produces the one pretty form every document shares (two
// spaces, members in ascending byte order, no final line break) and replaces files atomically.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 128;
// The largest document the program reads or writes (32 MiB).
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{32} << 20;

Result<json> parse_json_text(std::string_view text);
// The same rules for text already known to be valid UTF-8, without an error text: none when it
// is not one JSON value (for hot paths such as a streamed answer's lines).
std::optional<json> parse_utf8_json(std::string_view text);

// The document's value, or the read or parse error's text.
Result<json> read_json_file(const fs::path& path);
// The document's value; {} whenever reading or parsing fails.
json read_json_value(const fs::path& path);
// For read-modify-write: {} when the document does not exist, its value when it parses, and an
// error when it exists but cannot be read or parsed, so a broken document is never replaced by a
// change applied to an empty one.
Result<json> read_json_for_update(const fs::path& path);

std::string pretty_json(const json& value);  // throws nothing; invalid UTF-8 is an error below
// The document's text. An error for what the reader would refuse to read back: text that is not
// UTF-8, more than kMaxJsonDepth levels of nesting, more than kMaxDocumentBytes.
Result<std::string> to_pretty_json(const json& value);

// Creates the parent folders and replaces the file with the value's pretty form. A document
// there that does not read as JSON is kept aside first (see keep_unreadable_aside).
Status write_json_pretty(const fs::path& path, const json& value);
inline Status write_json_file(const fs::path& path, const json& value) {
    return write_json_pretty(path, value);
}

// Creates the file with the value's pretty form, whole, only when no file of that name exists
// yet: true when this call created it, false when one was already there (left untouched).
Result<bool> create_json_file(const fs::path& path, const json& value);

// Replaces the file's content through a temporary file in the same folder and a rename, so a
// reader sees the old or the new content, never a mix. With `mode`, the file is created with
// exactly those permission bits (0600 for files that hold secrets).
Status write_file_atomic(const fs::path& path, std::string_view content,
                         std::optional<fs::perms> mode = std::nullopt);

// How many unreadable earlier versions of one document are kept beside it.
inline constexpr std::size_t kMaxUnreadableKept = 3;

// Call before a save replaces `path` without having read it. When a file is there that cannot be
// read, or whose bytes `readable` refuses (invalid UTF-8, a byte-order mark, a truncated file,
// a user's edit), it is kept beside the document as "<name>.unreadable-<UTC time>" (the newest
// kMaxUnreadableKept of them stay) and that is logged on standard error, so that nothing the
// user had is destroyed by the save. An error when it exists, is unreadable and cannot be kept:
// the save must not go on then. Nothing happens when there is no file or it reads.
Status keep_unreadable_aside(const fs::path& path,
                             const std::function<bool(std::string_view)>& readable);

// Removes, directly in the folder, the temporary files that write_file_atomic leaves behind when
// its process is killed during a save ("<name>.tmp-<pid>-<n>"), as long as that process is gone.
// Nothing else is touched; failures are ignored.
void remove_stale_temp_files(const fs::path& folder);
// The same in the folder and in every folder below it, down to `depth` levels (links are never
// followed).
void remove_stale_temp_files_below(const fs::path& folder, int depth);

// The whole file as bytes, or the read error's text. Only regular files are read; one larger
// than `max_bytes` fails with a text that says it is too large. Every document is read through
// here, so by default a file larger than any document is refused unread, like any other
// unreadable document.
Result<std::string> read_file_bytes(const fs::path& path,
                                    std::size_t max_bytes = kMaxDocumentBytes);
// The same from a descriptor opened for reading (not closed here); `shown_as` names it in errors.
Result<std::string> read_open_file(int fd, const fs::path& shown_as,
                                   std::size_t max_bytes = kMaxDocumentBytes);

}  // namespace qv
