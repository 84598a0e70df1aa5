#pragma once
// The application context: the built-in configuration, the capability table and the interface
// the shell serves. Built once at start-up on a thread of its own, read-only afterwards.

#include <string>

#include "lib/capabilities.h"
#include "platform/shell.h"

namespace qv {

struct AppContext {
    platform::WindowSettings window;
    CommandAuthority authority;
};

AppContext build_app_context();

// Answers a request for the interface on the program's own scheme.
platform::SchemeResponse serve_interface(const std::string& path);

// The script the shell runs at the start of every page: the page's end of the command channel
// and the event hub that native events are delivered to.
const std::string& channel_bootstrap_script();

}  // namespace qv
