#include "platform/page_channel.h"

#include <nlohmann/json.hpp>

namespace qv::platform {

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
  window.addEventListener('qv-call', function (e) {
    var call;
    try { call = JSON.parse(e.detail); } catch (err) { return; }
    if (!call || typeof call.cmd !== 'string') return;
    var payload = typeof call.bytes === 'string' ? bytes(call.bytes) : call.payload;
    // A reply arrives as JSON text: a plain string is the cheapest value to carry across.
    channel.postMessage({ cmd: call.cmd, payload: payload }).then(function (text) {
      var value = typeof text === 'string' && text !== '' ? text : 'null';
      window.dispatchEvent(new CustomEvent('qv-reply', {
        detail: '{"id":' + JSON.stringify(call.id) + ',"value":' + value + '}'
      }));
    }, function (err) {
      send('qv-reply', { id: call.id, error: String((err && err.message) || err) });
    });
  });
  window.__qvDeliver = function (name, payload) { send('qv-event', { name: name, payload: payload }); };
})();)JS";
    return script;
}

std::string deliver_event_script(std::string_view name, std::string_view payload_json) {
    return "window.__qvDeliver(" + nlohmann::json(std::string(name)).dump() + "," +
           std::string(payload_json) + ");";
}

}  // namespace qv::platform
