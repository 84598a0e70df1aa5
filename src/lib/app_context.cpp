#include "lib/app_context.h"

namespace qv {

AppContext build_app_context() {
    AppContext context;
    context.authority = CommandAuthority::build();
    return context;
}

platform::SchemeResponse serve_interface(const std::string&) {
    // Shown until the interface is built into the program.
    static const std::string page = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quorvinelda</title>
<style>body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;
background:#F0F4F8;font-family:sans-serif;color:#334155}</style></head>
<body><main><h1>Quorvinelda</h1><p>Starting…</p></main></body></html>)";
    return platform::SchemeResponse{200, "text/html", {}, page};
}

const std::string& channel_bootstrap_script() {
    static const std::string script = R"JS((function () {
  if (window.__QV__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.qv;
  var listeners = new Map();
  var nextId = 1;
  window.__QV__ = {
    invoke: function (cmd, payload) {
      if (!channel) return Promise.reject(new Error('no command channel'));
      return channel.postMessage({ cmd: cmd, payload: payload === undefined ? {} : payload });
    },
    listen: function (name, fn) {
      var id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, fn);
      return id;
    },
    unlisten: function (name, id) {
      var set = listeners.get(name);
      if (set) set.delete(id);
    },
    dispatchEvent: function (name, payload) {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set.values()).forEach(function (fn) {
        try { fn({ event: name, payload: payload }); } catch (e) { console.error(e); }
      });
    }
  };
})();)JS";
    return script;
}

}  // namespace qv
