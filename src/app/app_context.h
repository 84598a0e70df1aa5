#pragma once
// The application context (`AppManifest`): the built-in configuration, product information,
// default window icon, capability table and the embedded interface. Built once at start-up on a
// thread of its own, read-only afterwards.
//
// The page's end of the shell lives in `channel_bootstrap_script()`, run at the start of every
// page of the program's origin (and no other). It offers `window.__QV__`, fixed for the life of
// the document:
//   invoke(cmd, args)        -> Promise of the reply; rejects with the error text
//   listen(event, fn)        -> Promise of a handler id; fn receives {event, id, payload}
//   unlisten(event, id)      -> Promise (id may be the promise listen returned)
//   emit(event, payload), emitTo(target, event, payload)
//   openUrl(url)             -> the link opener ("mailto:", "tel:", "http://", "https://" only)
//   convertFileSrc(path)     -> "asset://localhost/<encoded path>" for a local file
//   onDragDropEvent(fn)      -> Promise of an unsubscribe function; fn receives
//                               {type: "enter"|"over"|"leave"|"drop", paths, position: {x, y}}
// and intercepts clicks on links that should open in the default program.

#include <string>

#include "app/app_config.h"
#include "app/capabilities.h"
#include "app/embedded_assets.h"
#include "platform/shell.h"

namespace qv {

struct AppManifest {
    AppConfig config;
    ProductInfo product;
    WindowIcon icon;
    CommandAuthority authority;
    EmbeddedAssetTable assets;
};
using AppContext = AppManifest;

// Assembles the manifest around the given table (the program's own by default).
AppManifest build_app_context(const EmbeddedAssetTable& assets = embedded_interface());

// The window the shell opens for this manifest.
platform::WindowSettings window_settings(const AppManifest& manifest);

// Answers a request on the program's origin from the embedded table: 200 with the content type,
// the origin's CORS header and, for pages, the completed policy; 500 as plain text on failure.
platform::SchemeResponse serve_interface(const AppManifest& manifest, const std::string& path);

// Answers a request on the asset scheme: the local file when it lies inside the asset scope
// (403 with an empty body outside it, 404 when missing).
platform::SchemeResponse serve_local_file(const AppManifest& manifest, const std::string& path);

const std::string& channel_bootstrap_script();

}  // namespace qv
