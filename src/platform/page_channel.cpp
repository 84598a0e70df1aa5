/*
 * Builds the texts that cross between the native side and the channel's end. The script keeps each
 * call's page id under its own number, and the prepared reply arguments bring that number back, so
 * replies may come in any order. Events need no number and go out as a ready-made call.
 */
#include "platform/page_channel.h"

#include <nlohmann/json.hpp>

namespace qv::platform {

// An entry leaves `pending` before its reply is dispatched, so a second reply to the same number
// does nothing. A call whose detail is not JSON or lacks a text `cmd` is dropped without a reply.
std::string_view channel_end_script() {
    static constexpr std::string_view script = R"JS((function () {
  var channel = window.webkit.messageHandlers.qv;
  function send(name, value) {
    window.dispatchEvent(new CustomEvent(name, { detail: JSON.stringify(value) }));
  }
  function bytes(text) {
    var raw = atob(text), out = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }
  // Calls wait here by a number of this end's own; the native side answers each through
  // __qvReply with the reply's JSON text (or an error's text), never through the message itself.
  var pending = new Map(), nextSeq = 1;
  window.addEventListener('qv-call', function (e) {
    var call;
    try { call = JSON.parse(e.detail); } catch (err) { return; }
    if (!call || typeof call.cmd !== 'string') return;
    var payload = typeof call.bytes === 'string' ? bytes(call.bytes) : call.payload;
    var seq = nextSeq++;
    pending.set(seq, call.id);
    channel.postMessage({ seq: seq, cmd: call.cmd, payload: payload });
  });
  window.__qvReply = function (seq, text, failed) {
    if (!pending.has(seq)) return;
    var id = pending.get(seq);
    pending.delete(seq);
    if (failed) { send('qv-reply', { id: id, error: JSON.parse(text) }); return; }
    var value = typeof text === 'string' && text !== '' ? text : 'null';
    window.dispatchEvent(new CustomEvent('qv-reply', {
      detail: '{"id":' + JSON.stringify(id) + ',"value":' + value + '}'
    }));
  };
  window.__qvDeliver = function (name, payload) { send('qv-event', { name: name, payload: payload }); };
})();)JS";
    return script;
}

ReplyArguments reply_arguments(std::uint64_t seq, const Result<nlohmann::json>& reply) {
    using nlohmann::json;
    // Bytes that are not UTF-8 become the replacement character; the default handler would throw
    // and leave the call unanswered.
    constexpr auto replace = json::error_handler_t::replace;
    // The value crosses as its JSON text, which the end splices into the reply's detail as it
    // stands instead of building and serialising an object. Both texts are valid UTF-8.
    const auto number = static_cast<double>(seq);
    // The error is quoted as a JSON string because the script runs JSON.parse on a failed reply's
    // text.
    if (!reply) return {number, json(reply.error()).dump(-1, ' ', false, replace), true};
    return {number, reply->dump(-1, ' ', false, replace), false};
}

// The name is quoted here, but the payload goes in as it stands and must already be JSON: "tick"
// with {"n":1} gives window.__qvDeliver("tick",{"n":1});
std::string deliver_event_script(std::string_view name, std::string_view payload_json) {
    return "window.__qvDeliver(" + nlohmann::json(std::string(name)).dump() + "," +
           std::string(payload_json) + ");";
}

}  // namespace qv::platform
