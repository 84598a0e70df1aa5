#pragma once
// The desktop shell: one GTK window with a WebKit view that shows the interface from the
// program's own scheme, carries the page's command calls to the native side and named events
// back to the page.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/command_args.h"
#include "lib/capabilities.h"
#include "lib/dispatcher.h"

namespace qv::platform {

struct WindowSettings {
    std::string title = "Quorvinelda";
    int width = 1280;
    int height = 800;
    int min_width = 960;
    int min_height = 640;
    std::string background = "#F0F4F8";
    std::string start_url = "quorvinelda://localhost/";
    bool automation = false;  // allow a WebDriver session to drive the view
};

// One answer of the program's scheme.
struct SchemeResponse {
    int status = 200;
    std::string content_type = "text/html";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

enum class WindowEvent { CloseRequested, Destroyed };

struct ShellHooks {
    // A command call from the page; the reply may be sent from any thread.
    std::function<void(const std::string& name, Payload payload, const CallOrigin& origin,
                       ReplyFn reply)>
        on_call;
    std::function<void(WindowEvent)> on_window_event;
    // Answers a request on quorvinelda://localhost/ (path with leading '/', query removed).
    std::function<SchemeResponse(const std::string& path)> serve;
    // Script run at the start of every page, before the page's own scripts.
    std::string bootstrap_script;
};

class Shell {
public:
    // Creates the window and runs the main loop until it is destroyed. Returns the exit code (0)
    // or the start-up error's text.
    static Result<int> run(const WindowSettings& settings, ShellHooks hooks);

    // Delivers a named event to the page; callable from any thread.
    static void emit(const std::string& name, const nlohmann::json& payload);
};

// Runs f on the GTK main thread (at once when already there).
void run_on_main_thread(std::function<void()> f);

}  // namespace qv::platform
