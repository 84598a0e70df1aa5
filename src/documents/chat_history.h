#pragma once
// What the interface can read of a stored chat history. The interface repairs the document on
// load entry by entry (a channel, a conversation, a message) and leaves out what it cannot read;
// its next save then writes the repaired document. The save keeps a document that would lose
// entries that way beside it first, as documents already keep what they cannot read.

#include <optional>
#include <string_view>

#include "core/json_io.h"
#include "core/result.h"
#include "documents/app_data.h"

namespace qv {

// Whether the interface reads every channel, conversation and message of the text as it stands:
// a JSON object (or null) whose "channels", each channel's "sessions" and each conversation's
// "messages" are lists when present; every channel and conversation an object with an id that
// is a non-blank text or a number; every message an object with a text "role" and a "content"
// that is a text or a list of text parts (texts, or objects with a text "text" and no "type"
// other than "text").
bool chat_history_fully_readable(std::string_view text);

// Before a save replaces the chat history: keeps the stored document beside it
// ("<name>.unreadable-<UTC time>") when it is JSON of which the interface could not read all (a
// file that is no JSON is kept by the write itself). A document this process wrote itself is not
// read again. An error when it should be kept and cannot be.
Status keep_partly_unreadable_chat_history(const fs::path& path);
// Notes that the save of `path` has just written it.
void note_chat_history_written(const fs::path& path);

// The history a save hands over: the document itself, or its JSON text. The interface writes the
// text once and hands it over as it stands, so a long history is not converted again on its way
// through the window; it is read here, on the command's thread. The text must hold an object.
Result<json> handed_chat_history(const json& handed);

// The same for a text that may come in parts, so that no one call holds the window for long:
// parts 0, 1, ... in order, each a piece of the text, every one but the last with `more`. A
// part answers none until the last, which answers the document of all of them; part 0 starts
// over, and a part out of order, or a text grown past the largest document, drops what came.
// Without `part` the history is handed over whole.
Result<std::optional<json>> handed_chat_history_part(const json& handed, std::optional<double> part,
                                                     bool more);

}  // namespace qv
