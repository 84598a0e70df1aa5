/*
 * Joins the built-in configuration with the embedded interface and turns the result into what the
 * shell needs: window settings, answers to requests and the script for the page's end of the
 * command channel. build_app_context comes first; the functions that take its manifest only read
 * it. Requests on the program's origin are answered from the manifest's asset table, those on the
 * asset scheme from disk through serve_asset. The script shares no C++ state with them and meets
 * the shell through window events and URLs.
 */
#include "app/app_context.h"

#include "app/asset_scope.h"

namespace qv {

namespace {

// Both the start address and the CORS header are built from this, so the page and the answers it
// reads agree on the origin.
constexpr const char* kOrigin = "quorvinelda://localhost";

std::string hex_colour(const Rgba& c) {
    // Room for "#", six digits and the terminating zero. The alpha value is dropped: {0xF0, 0xF4,
    // 0xF8, 0xFF} gives "#F0F4F8".
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
    return buf;
}

platform::SchemeResponse plain(int status, std::string text) {
    return platform::SchemeResponse{status, "text/plain", {}, std::move(text)};
}

}  // namespace

AppManifest build_app_context(const EmbeddedAssetTable& assets) {
    AppManifest manifest;
    // The policy is composed here, once, from the deployment's hosts; serve_interface later passes
    // the stored text to resolve_request for each request.
    manifest.config = app_config(deployment());
    manifest.product = product_info();
    manifest.icon = default_window_icon();
    manifest.authority = CommandAuthority::build();
    manifest.assets = assets;
    return manifest;
}

platform::WindowSettings window_settings(const AppManifest& manifest) {
    const MainWindowSettings& w = manifest.config.main_window;
    platform::WindowSettings s;
    s.label = w.label;
    s.title = w.title;
    s.width = w.width;
    s.height = w.height;
    s.min_width = w.min_width;
    s.min_height = w.min_height;
    s.background = hex_colour(w.background);
    s.start_url = std::string(kOrigin) + "/" + w.page;
    s.focus = w.focus;
    s.icon_rgba = manifest.icon.rgba;
    // One number describes the icon, so it has to be square; the width stands for both sides.
    s.icon_size = manifest.icon.width;
    return s;
}

platform::SchemeResponse serve_interface(const AppManifest& manifest, const std::string& path) {
    auto answer =
        resolve_request(manifest.assets, manifest.config.security.content_security_policy, path);
    // The error text becomes the body of the 500 answer, so whatever resolve_request reports can
    // be read by the page.
    if (!answer) return plain(500, answer.error());
    platform::SchemeResponse response;
    response.status = 200;
    response.content_type = answer->content_type;
    response.headers.emplace_back("Access-Control-Allow-Origin", kOrigin);
    // The policy is optional in the answer, and without one the header is left out rather than
    // sent empty.
    if (answer->policy) response.headers.emplace_back("Content-Security-Policy", *answer->policy);
    response.body = std::move(answer->body);
    return response;
}

platform::SchemeResponse serve_local_file(const AppManifest& manifest, const std::string& path) {
    // The folders are worked out anew for each request, so a folder created or linked after
    // start-up is resolved as it stands now, at the cost of some file system calls.
    auto roots = asset_scope_roots(manifest.config.security, manifest.config.identifier);
    return serve_asset(roots, path);
}

// Calls and replies are matched by number. invoke files its promise in pending before it
// dispatches qv-call, so even a reply sent during the dispatch finds it; qv-reply removes the
// entry, so a second reply with the same id is ignored. Typed arrays and DataViews travel as
// base64 in "bytes", other values in "payload", with undefined sent as {}. A first call
// invoke('x') thus sends {"id":1,"cmd":"x","payload":{}}.
const std::string& channel_bootstrap_script() {
    // listen stores the handler before it asks the native side, so an event arriving in between is
    // not missed, and removes it again if that request fails. dispatch walks a copy of the
    // handlers, so one may unsubscribe during delivery, and catches what each throws so that the
    // rest still run. The click handler sits on window in the bubbling phase, so preventDefault in
    // a handler on the link or its parents wins. The raw string ends at the first )JS" and the
    // script must not contain that sequence.
    static const std::string script = R"JS((function () {
  // The channel's end lives in a script world of its own (platform/page_channel.h); calls, replies
  // and native events pass as window events carrying JSON text.
  var listeners = new Map();
  var pending = new Map();
  var nextId = 1;
  var nextCall = 1;

  function parse(detail) {
    if (typeof detail !== 'string') return null;
    try { return JSON.parse(detail); } catch (e) { return null; }
  }
  function base64(view) {
    var bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength), text = '';
    for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  }
  function invoke(cmd, payload) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      var call = { id: id, cmd: cmd };
      if (ArrayBuffer.isView(payload)) call.bytes = base64(payload);
      else call.payload = payload === undefined ? {} : payload;
      window.dispatchEvent(new CustomEvent('qv-call', { detail: JSON.stringify(call) }));
    });
  }
  window.addEventListener('qv-reply', function (e) {
    var reply = parse(e.detail);
    var call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (typeof reply.error === 'string') call.reject(new Error(reply.error));
    else call.resolve(reply.value);
  });
  function dispatch(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set.entries()).forEach(function (entry) {
      try { entry[1]({ event: name, id: entry[0], payload: payload }); } catch (e) { console.error(e); }
    });
  }
  window.addEventListener('qv-event', function (e) {
    var event = parse(e.detail);
    if (event && typeof event.name === 'string') dispatch(event.name, event.payload);
  });
  function dropLocal(name, id) {
    var set = listeners.get(name);
    if (!set) return;
    set.delete(id);
    if (set.size === 0) listeners.delete(name);
  }
  function listen(name, fn) {
    var id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, fn);
    return invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: id })
      .then(function () { return id; }, function (e) { dropLocal(name, id); throw e; });
  }
  function unlisten(name, id) {
    return Promise.resolve(id).then(function (handlerId) {
      dropLocal(name, handlerId);
      return invoke('plugin:event|unlisten', { event: name, eventId: handlerId });
    });
  }
  var dragEvents = { 'drag-enter': 'enter', 'drag-over': 'over', 'drag-leave': 'leave', 'drag-drop': 'drop' };

  // Fixed for the life of the document: no script of the page can put another hub in its place
  // to catch what the native side sends.
  Object.defineProperty(window, '__QV__', { writable: false, configurable: false, enumerable: false, value: Object.freeze({
    invoke: invoke,
    listen: listen,
    unlisten: unlisten,
    emit: function (name, payload) {
      return invoke('plugin:event|emit', { event: name, payload: payload === undefined ? null : payload });
    },
    emitTo: function (target, name, payload) {
      return invoke('plugin:event|emit_to', { target: target, event: name, payload: payload === undefined ? null : payload });
    },
    openUrl: function (url) { return invoke('plugin:opener|open_url', { url: String(url) }); },
    convertFileSrc: function (path) { return 'asset://localhost/' + encodeURIComponent(String(path)); },
    onDragDropEvent: function (fn) {
      var names = Object.keys(dragEvents);
      return Promise.all(names.map(function (name) {
        return listen(name, function (e) {
          var p = e.payload || {};
          fn({ type: dragEvents[name], paths: p.paths || [], position: p.position || { x: 0, y: 0 } });
        });
      })).then(function (ids) {
        return function () {
          return Promise.all(names.map(function (name, i) { return unlisten(name, ids[i]); }));
        };
      });
    }
  }) });

  // Links meant for another window open in the default program: a primary click without Meta or
  // Alt that the page left alone, on a link with target "_blank" or with Ctrl or Shift held.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var start = e.target;
    if (!start || typeof start.closest !== 'function') return;
    var link = start.closest('a');
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(link.href, document.baseURI); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) { console.error(err); });
  });
})();)JS";
    // The static is built on the first call and lives until the program exits, so callers may keep
    // the reference.
    return script;
}

}  // namespace qv
