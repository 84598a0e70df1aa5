#pragma once
// The desktop shell: one GTK window with a WebKit view that shows the interface from the
// program's own scheme (quorvinelda://localhost/) and no other page (navigation_policy.h), serves
// local files through the asset scheme (asset://localhost/), carries the page's command calls to
// the native side and named events back to the page, and reports file drags onto the window.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/call.h"

namespace qv {

struct WindowInfo {
    int inner_width = 0, inner_height = 0;  // physical pixels
    int outer_width = 0, outer_height = 0;
    int x = 0, y = 0;
    double scale_factor = 1.0;
    std::string title;
    bool maximized = false, minimized = false, fullscreen = false, focused = false;
    bool visible = false, decorated = true, resizable = true;
    std::string theme = "light";
};

// What the plugins need of the running window. Called on the window's thread.
class ShellPort {
  public:
    virtual ~ShellPort() = default;
    // Runs the page's event hub for `name` (from any thread).
    virtual void deliver_event(const std::string& name, const nlohmann::json& payload) = 0;
    virtual std::optional<WindowInfo> window_info() = 0;
    virtual void toggle_maximize() = 0;
    virtual std::string toolkit_version() = 0;
};

}  // namespace qv

namespace qv::platform {

struct WindowSettings {
    std::string label = "main";
    std::string title = "Quorvinelda";
    int width = 1280;
    int height = 800;
    int min_width = 960;
    int min_height = 640;
    std::string background = "#F0F4F8";
    std::string start_url = "quorvinelda://localhost/index.html";
    bool focus = true;
    std::span<const std::uint8_t> icon_rgba;  // square RGBA, referenced in place
    int icon_size = 0;
    bool automation = false;  // allow a WebDriver session to drive the view
    // When set, the monotonic time (ns) at which the first page has painted is written here.
    std::string first_paint_file;
    // When set, the command calls and load milestones up to the page's mark that the office is
    // usable are written here, as JSON, once that mark is painted (platform/startup_probe.h).
    std::string usable_file;
};

// One answer of a scheme.
struct SchemeResponse {
    int status = 200;
    std::string content_type = "text/html";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

enum class WindowEvent { CloseRequested, Destroyed };

// Who the program is for the user's session: one copy per session bus and data folder.
struct InstanceSettings {
    std::string app_id;               // the application id, the copy's name on the session bus
    std::filesystem::path lock_file;  // in the data folder: the guard when no bus can tell
};

enum class InstanceClaim {
    Run,          // this process is the one copy: it goes on to open the window
    AnotherRuns,  // a copy already runs (its window was asked to come to the front): exit 0
};

struct ShellHooks {
    // A command call from the page; the reply may be sent from any thread.
    std::function<void(const std::string& name, Payload payload, const CallOrigin& origin,
                       ReplyFn reply)>
        on_call;
    std::function<void(WindowEvent)> on_window_event;
    // Answers a request on quorvinelda://localhost/ (path with leading '/', query removed).
    std::function<SchemeResponse(const std::string& path)> serve;
    // Answers a request on asset://localhost/ (the raw, still percent-encoded path).
    std::function<SchemeResponse(const std::string& path)> serve_asset;
    // Events the window itself raises for the page (file drags): name and payload.
    std::function<void(const std::string& name, const nlohmann::json& payload)> on_native_event;
    // A new document was committed in the main frame: what the one before listened for is gone.
    std::function<void()> on_page_committed;
    // The user followed a link out of the window: hand it to the opener (which checks its scope).
    std::function<void(const std::string& url)> open_external;
    // Script run at the start of every page of the program's own origin, before the page's own
    // scripts; no other page gets it.
    std::string bootstrap_script;
};

class Shell {
  public:
    // Opens the display and takes the program's place before anything else runs: registers the
    // application id on the session bus (a copy that already holds it is asked to bring its
    // window to the front, and this process is to leave) and takes the data folder's lock (held
    // by a copy on no bus or another bus: leave too; held by one that is closing: wait for it a
    // while). From here on SIGTERM, SIGINT and SIGHUP close the window as the user does, once.
    // An error when the display cannot be opened.
    static Result<InstanceClaim> claim_instance(const InstanceSettings& settings);

    // Creates the window and runs the main loop until it is destroyed. Returns the exit code (0)
    // or the start-up error's text.
    static Result<int> run(const WindowSettings& settings, ShellHooks hooks);

    // Delivers a named event to the page; callable from any thread.
    static void emit(const std::string& name, const nlohmann::json& payload);
    // Hides the window and ends the main loop as a close does (run() then returns 0); callable
    // from any thread.
    static void request_exit();
};

// The running window as the shell plugins see it.
ShellPort& shell_port();

// Runs f on the GTK main thread (at once when already there).
void run_on_main_thread(std::function<void()> f);

}  // namespace qv::platform
