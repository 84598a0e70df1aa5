#pragma once
// How a page of the program reaches the native side. The raw command channel (a WebKit script
// message handler) exists only in a script world of its own that no script of any page can
// enter; the shell runs its end of the channel there, in the top frame of the program's own pages
// and nowhere else. So no other document, and no frame inside the program's page, can post to it.
// The page speaks to that end through events on its window whose detail is JSON text:
//   "qv-call"   page -> channel: {id, cmd, payload}, or {id, cmd, bytes} with the payload's
//               bytes in base64 (a typed array)
//   "qv-reply"  channel -> page: {id, value} or {id, error} (the error's text)
//   "qv-event"  channel -> page: {name, payload}, a named event of the native side
// The end posts each call to the native side as {seq, cmd, payload} with a number of its own, and
// the native side answers it later by calling the end's reply function in that world. Nothing the
// native side holds ties the answer to the message: a call may be answered long after it was made.
// The page's side of this (the event hub `window.__QV__`) is the bootstrap script of ShellHooks.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::platform {

// The script world the channel and its end live in.
inline constexpr const char* kChannelWorld = "quorvinelda-channel";

// The channel's end, run in that world at the start of every program page.
std::string_view channel_end_script();

// What answers the call the channel's end numbered `seq`: a function run in that world with the
// arguments `seq` (a number), `text` (the reply's JSON text, or the error's text as a JSON string)
// and `failed` (0 or 1). The body never changes, so the page compiles it once.
inline constexpr const char* kReplyFunctionBody = "window.__qvReply(seq, text, failed); return 0;";
struct ReplyArguments {
    double seq = 0;
    std::string text;
    bool failed = false;
};
ReplyArguments reply_arguments(std::uint64_t seq, const Result<nlohmann::json>& reply);

// The script that hands one native event to the page (run in that world).
std::string deliver_event_script(std::string_view name, std::string_view payload_json);

}  // namespace qv::platform
