#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "core/json_depth.h"
#include "platform/instance_lock.h"
#include "platform/navigation_policy.h"
#include "platform/page_channel.h"
#include "platform/shell.h"
#include "platform/startup_probe.h"

namespace qv::platform {

namespace {

constexpr const char* kScheme = "quorvinelda";
constexpr const char* kAssetScheme = "asset";
constexpr const char* kChannel = "qv";
// The pages the channel's end and the bootstrap script are given to.
constexpr const char* kAppPages = "quorvinelda://localhost/*";

// A file drag over the window, reported to the page as drag-enter/over/leave/drop.
struct DragState {
    bool requested = false;  // the dragged paths were asked for
    bool active = false;     // drag-enter was reported
    bool refused = false;    // the dragged URIs name no local file
    bool dropping = false;
    std::vector<std::string> paths;
    int x = 0, y = 0;
    guint leave_source = 0;
};

struct RunningShell {
    WindowSettings settings;
    ShellHooks hooks;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    DragState drag;
    bool painted = false;
    // Only while the start-up benchmark asks for it (settings.usable_file).
    std::optional<StartupProbe> probe;
    // The document committed last in the main frame: its address, and whether it is one of the
    // program's own pages. Only such a document reaches the command channel and gets events;
    // the view's current address is not used, since it already names a page still loading.
    std::string committed_uri;
    bool app_document = false;
    // Counts the documents committed in the main frame; a call's answer goes only to its own.
    std::uint64_t document = 0;
};

// Owned by Shell::run's stack frame; touched only on the GTK thread.
RunningShell* g_shell = nullptr;

// How long a start waits for a copy that is closing (its children are being stopped) to be gone.
constexpr std::chrono::seconds kClosingWait{30};

// The program's one copy for the session: its application on the session bus and the data
// folder's lock, from claim_instance to the end of the process. Touched on the GTK thread.
struct Instance {
    GtkApplication* app = nullptr;
    std::optional<InstanceLock> lock;
    bool exit_requested = false;  // a signal came before the window was there
};
Instance g_instance;

template <class T>
struct GObjectUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

bool has_prefix(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : answer.headers) {
        soup_message_headers_append(headers, k.c_str(), v.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers one request of a scheme; anything that goes wrong is a 500, never a crash.
void serve_with(WebKitURISchemeRequest* request, std::string_view origin,
                const std::function<SchemeResponse(const std::string&)>& serve) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view u(uri ? uri : "");
    bool host_ok = has_prefix(u, origin) && (u.size() == origin.size() || u[origin.size()] == '/');
    SchemeResponse answer;
    if (!host_ok || !serve) {
        answer = SchemeResponse{404, "text/plain", {}, "not found"};
    } else {
        try {
            answer = serve(path ? path : "/");
        } catch (const std::exception& e) {
            answer = SchemeResponse{500, "text/plain", {}, e.what()};
        }
    }
    finish(request, answer);
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (g_shell == nullptr) return;
    serve_with(request, kAppOrigin, g_shell->hooks.serve);
}

void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (g_shell == nullptr) return;
    serve_with(request, kAssetOrigin, g_shell->hooks.serve_asset);
}

// Runs one script in the channel's world of the program's own document.
void run_in_channel_world(const std::string& script) {
    if (g_shell == nullptr || g_shell->view == nullptr || !g_shell->app_document) return;
    webkit_web_view_evaluate_javascript(g_shell->view, script.data(),
                                        static_cast<gssize>(script.size()), kChannelWorld, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Answers a call of the document `document` (a count of commits), on the GTK thread. An answer
// for a document that has since been replaced is dropped: its numbers mean nothing to the new one.
void answer_call(std::uint64_t document, const ReplyArguments& reply) {
    if (g_shell == nullptr || g_shell->document != document || g_shell->view == nullptr ||
        !g_shell->app_document) {
        return;
    }
    // Numbers and strings only: WebKit takes no booleans as a function's arguments.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "seq", g_variant_new_double(reply.seq));
    g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(reply.text.c_str()));
    g_variant_builder_add(&args, "{sv}", "failed", g_variant_new_double(reply.failed ? 1 : 0));
    webkit_web_view_call_async_javascript_function(
        g_shell->view, kReplyFunctionBody, -1, g_variant_builder_end(&args), kChannelWorld, nullptr,
        nullptr,
        [](GObject* view, GAsyncResult* done, gpointer) {
            GError* error = nullptr;
            GPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), done, &error));
            if (error != nullptr) {
                std::fprintf(stderr, "quorvinelda: a command's answer did not reach the page: %s\n",
                             error->message);
                g_error_free(error);
            }
        },
        nullptr);
}

// The call's number as the channel's end gave it: a whole number from 1 up.
std::optional<std::uint64_t> call_seq(JSCValue* message) {
    GPtr<JSCValue> raw(jsc_value_object_get_property(message, "seq"));
    if (!jsc_value_is_number(raw.get())) return std::nullopt;
    const double seq = jsc_value_to_double(raw.get());
    if (!(seq >= 1 && seq <= 9007199254740991.0) ||
        seq != static_cast<double>(static_cast<std::uint64_t>(seq))) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(seq);
}

// Turns the page's message {seq, cmd, payload} into a call; payload may be a typed array of
// bytes. The message is read here, while WebKit holds it; the answer goes back later as a call
// of the end's reply function (answer_call), so nothing of WebKit's is kept while the command
// runs, however long it takes.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* js_result, gpointer) {
    if (g_shell == nullptr) return;
    JSCValue* message = webkit_javascript_result_get_js_value(js_result);
    if (!jsc_value_is_object(message)) return;
    const auto seq = call_seq(message);
    if (!seq) return;  // nothing to answer to
    const std::uint64_t document = g_shell->document;
    GPtr<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
    if (!jsc_value_is_string(cmd.get())) {
        answer_call(document, reply_arguments(*seq, make_error("malformed command call")));
        return;
    }
    GText name_c(jsc_value_to_string(cmd.get()));
    std::string name(name_c.get());
    GPtr<JSCValue> raw(jsc_value_object_get_property(message, "payload"));
    Payload payload;
    if (jsc_value_is_typed_array(raw.get())) {
        gsize len = 0;
        auto* data =
            static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(raw.get(), &len));
        payload = Payload::bytes(std::vector<std::uint8_t>(data, data + len));
    } else if (jsc_value_is_undefined(raw.get())) {
        payload.value = nlohmann::json::object();
    } else {
        GText text(jsc_value_to_json(raw.get(), 0));
        const std::string_view json_text = text ? text.get() : "null";
        // Refused before a value is built: a payload nested deep enough would exhaust the stack
        // when the value is copied.
        if (json_nesting_depth(json_text) > kMaxPayloadDepth) {
            answer_call(document, reply_arguments(*seq, make_error(payload_too_deep_text(name))));
            return;
        }
        auto parsed = nlohmann::json::parse(json_text, nullptr, false);
        payload.value = parsed.is_discarded() ? nlohmann::json() : std::move(parsed);
    }
    CallOrigin origin;
    origin.window_label = g_shell->settings.label;
    origin.webview_label = g_shell->settings.label;
    origin.local = g_shell->app_document;
    origin.url = g_shell->committed_uri;

    const std::size_t probed = g_shell->probe ? g_shell->probe->call_arrived(name) : 0;
    auto sender = [document, seq = *seq, probed](Result<nlohmann::json> result) {
        // Written out as text here, on the command's thread: a long reply (a chat history) is
        // no work for the GTK thread.
        run_on_main_thread([document, probed, reply = reply_arguments(seq, result)] {
            if (g_shell != nullptr && g_shell->probe) {
                g_shell->probe->call_replied(probed, !reply.failed);
            }
            answer_call(document, reply);
        });
    };
    g_shell->hooks.on_call(name, std::move(payload), origin, sender);
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    // The close cannot be cancelled: hide at once, then let the window be destroyed.
    gtk_widget_hide(widget);
    if (g_shell && g_shell->hooks.on_window_event) {
        g_shell->hooks.on_window_event(WindowEvent::CloseRequested);
    }
    return FALSE;
}

// A window taken off the screen (minimised, or unmapped by whoever manages it) takes its page's
// view with it: the page then counts as hidden and asks for no more display frames, so nothing is
// drawn that nobody can see. WebKit notices a minimised window by itself only when a window
// manager reports it, and an unmapped one not at all.
gboolean on_window_unmapped(GtkWidget*, GdkEvent*, gpointer) {
    if (g_shell && g_shell->view) gtk_widget_hide(GTK_WIDGET(g_shell->view));
    return FALSE;
}

gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer) {
    if (g_shell && g_shell->view) gtk_widget_show(GTK_WIDGET(g_shell->view));
    return FALSE;
}

// The window is going and the clean-up follows: a start from now on no longer finds this copy on
// the bus, and waits for the lock until this process has ended.
void step_aside() {
    if (g_instance.lock) g_instance.lock->note_closing();
    if (g_instance.app == nullptr) return;
    GApplication* app = G_APPLICATION(g_instance.app);
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (bus == nullptr || id == nullptr) return;
    GError* error = nullptr;
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        &error);
    if (released != nullptr) g_variant_unref(released);
    if (error != nullptr) g_error_free(error);
}

void on_destroy(GtkWidget*, gpointer) {
    step_aside();
    if (g_shell && g_shell->hooks.on_window_event) {
        g_shell->hooks.on_window_event(WindowEvent::Destroyed);
    }
    if (g_shell) {
        g_shell->view = nullptr;
        g_shell->window = nullptr;
    }
    gtk_main_quit();
}

// The page asked to close (window.close(), or a WebDriver session closing its window).
void on_view_close(WebKitWebView*, gpointer) {
    if (g_shell && g_shell->window) gtk_widget_destroy(g_shell->window);
}

// Closes the window as the user's close does: hidden at once, then destroyed, which runs the
// shut-down. Before the window exists, the close is remembered for when it does; once it is gone,
// nothing more happens.
void close_window() {
    if (g_shell == nullptr) {
        g_instance.exit_requested = true;
    } else if (g_shell->window != nullptr) {
        gtk_widget_hide(g_shell->window);
        gtk_widget_destroy(g_shell->window);  // on_destroy ends the main loop
    }
}

// SIGTERM (a log-out, a service stop, kill), SIGINT and SIGHUP, delivered by the main loop.
gboolean on_exit_signal(gpointer) {
    close_window();
    return G_SOURCE_CONTINUE;
}

// Another start of the program asked this copy to show itself.
void on_activate(GApplication*, gpointer) {
    if (g_shell && g_shell->window && gtk_widget_get_visible(g_shell->window)) {
        gtk_window_present(GTK_WINDOW(g_shell->window));
    }
}

// ---- first paint (diagnostics for the start-up benchmark) ----

void record_first_paint(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, &error));
    if (error) g_error_free(error);
    if (g_shell == nullptr || g_shell->settings.first_paint_file.empty()) return;
    if (g_shell->probe) g_shell->probe->note("first paint");
    std::ofstream out(g_shell->settings.first_paint_file, std::ios::trunc);
    out << monotonic_ns() << "\n";
}

void note_first_paint(WebKitWebView* view) {
    if (g_shell->painted || g_shell->settings.first_paint_file.empty()) return;
    g_shell->painted = true;
    static const char* body =
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return 1;";
    webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr,
                                                   nullptr, record_first_paint, nullptr);
}

// ---- which document the window shows ----

// A new document in the main frame: from now on it alone is the caller of every message and the
// receiver of every event. Whatever the one before it listened for goes with it.
void note_commit(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    g_shell->committed_uri = uri ? uri : "";
    ++g_shell->document;
    g_shell->app_document = is_app_page(g_shell->committed_uri);
    if (g_shell->hooks.on_page_committed) g_shell->hooks.on_page_committed();
}

// ---- the office usable (diagnostics for the start-up benchmark) ----

// Waits for the page's own mark that the office is usable, then for that state to be painted;
// answers the page's timeline (its boot marks and the clock at the answer) as JSON text.
constexpr const char* kUsableWatch = R"(
const name = 'qv-office-usable';
// Frames that came late: the page's thread was busy (or the window drew nothing) that long.
const late = [];
let last = performance.now(), watching = true;
requestAnimationFrame(function frame(t) {
  if (t - last > 50) late.push({ from: last, ms: t - last });
  last = t;
  if (watching) requestAnimationFrame(frame);
});
if (performance.getEntriesByName(name).length === 0) {
  await new Promise((resolve) => {
    const watch = new PerformanceObserver((list) => {
      if (list.getEntriesByName(name).length > 0) { watch.disconnect(); resolve(); }
    });
    watch.observe({ type: 'mark', buffered: true });
  });
}
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
watching = false;
const marks = performance.getEntriesByType('mark').map((m) => ({ name: m.name, ms: m.startTime }));
return JSON.stringify({ now_ms: performance.now(), marks: marks, late_frames: late });
)";

void record_usable(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, &error));
    const std::int64_t usable_ns = monotonic_ns();
    nlohmann::json page;
    if (error) {
        page = {{"error", error->message ? error->message : ""}};
        g_error_free(error);
    } else if (value && jsc_value_is_string(value.get())) {
        GText text(jsc_value_to_string(value.get()));
        page = nlohmann::json::parse(text ? text.get() : "null", nullptr, false);
    }
    if (g_shell == nullptr || !g_shell->probe) return;
    std::ofstream out(g_shell->settings.usable_file, std::ios::trunc);
    out << g_shell->probe->report(usable_ns, std::move(page)).dump() << "\n";
}

void note_load(WebKitWebView* view, WebKitLoadEvent event) {
    if (!g_shell->probe) return;
    if (event == WEBKIT_LOAD_COMMITTED) g_shell->probe->note("load committed");
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_shell->probe->note("load finished");
    static bool watching = false;
    if (watching) return;
    watching = true;
    webkit_web_view_call_async_javascript_function(view, kUsableWatch, -1, nullptr, nullptr,
                                                   nullptr, nullptr, record_usable, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (g_shell == nullptr) return;
    note_load(view, event);
    if (event == WEBKIT_LOAD_COMMITTED) note_commit(view);
    if (event == WEBKIT_LOAD_FINISHED) note_first_paint(view);
}

NavigationKind navigation_kind(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationKind::Link;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationKind::Form;
        default:
            return NavigationKind::Other;
    }
}

gboolean decide_navigation_action(WebKitPolicyDecision* decision, bool new_window) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    NavigationRequest asked;
    asked.url = uri ? uri : "";
    asked.kind = navigation_kind(webkit_navigation_action_get_navigation_type(action));
    asked.new_window = new_window;
    asked.user_gesture = webkit_navigation_action_is_user_gesture(action);
    asked.redirect = webkit_navigation_action_is_redirect(action);
    NavigationVerdict verdict = decide_navigation(asked);
    if (verdict == NavigationVerdict::Allow) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationVerdict::OpenExternally && g_shell->hooks.open_external) {
        g_shell->hooks.open_external(std::string(asked.url));
    }
    return TRUE;
}

// A document arrives: only the program's own pages are shown, and nothing is downloaded.
gboolean decide_response(WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    if (uri != nullptr && is_app_page(uri) &&
        webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (g_shell == nullptr) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decide_navigation_action(decision, false);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return decide_navigation_action(decision, true);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(decision);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// ---- file drags ----

void report(const char* name, nlohmann::json payload) {
    if (g_shell && g_shell->hooks.on_native_event) g_shell->hooks.on_native_event(name, payload);
}

nlohmann::json position() {
    return {{"x", g_shell->drag.x}, {"y", g_shell->drag.y}};
}

// A drag from another program reaches the page only as file drag events, and only while it
// carries local files (a URI list of file: addresses). Every other drag from outside (a link, text,
// a list of web addresses) is refused here: WebKit never sees it, so nothing from it is dropped
// into the page and no address in it is ever loaded. Drags that start inside the page stay
// WebKit's.
bool from_outside(GdkDragContext* context) {
    return g_shell != nullptr && gtk_drag_get_source_widget(context) == nullptr;
}

bool offers_uri_list(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u != nullptr; ++u) {
            GText path(g_filename_from_uri(*u, nullptr, nullptr));
            if (path) paths.emplace_back(path.get());
        }
        g_strfreev(uris);
    }
    return paths;
}

void cancel_pending_leave() {
    if (g_shell->drag.leave_source != 0) {
        g_source_remove(g_shell->drag.leave_source);
        g_shell->drag.leave_source = 0;
    }
}

void request_paths(GtkWidget* widget, GdkDragContext* context, guint time) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer) {
    if (!from_outside(context)) return FALSE;
    cancel_pending_leave();
    DragState& d = g_shell->drag;
    if (!offers_uri_list(context) || d.refused) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    d.x = x;
    d.y = y;
    if (!d.requested) {
        d.requested = true;
        request_paths(widget, context, time);
    } else if (d.active) {
        report("drag-over", {{"position", position()}});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean fire_leave(gpointer) {
    if (g_shell == nullptr) return G_SOURCE_REMOVE;
    bool was_active = g_shell->drag.active;
    g_shell->drag = DragState{};
    if (was_active) report("drag-leave", nlohmann::json::object());
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    if (!from_outside(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave right before a drop, in the same turn of the main loop; report it only
    // when no drop follows.
    cancel_pending_leave();
    g_shell->drag.leave_source = g_timeout_add(100, fire_leave, nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer) {
    if (!from_outside(context)) return FALSE;
    cancel_pending_leave();
    DragState& d = g_shell->drag;
    if (!offers_uri_list(context) || d.refused) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        fire_leave(nullptr);
        return TRUE;
    }
    d.x = x;
    d.y = y;
    d.dropping = true;
    d.requested = true;
    request_paths(widget, context, time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                  guint, guint time, gpointer) {
    if (!from_outside(context)) return;
    // Data from outside is never WebKit's to insert or load.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    DragState& d = g_shell->drag;
    if (!d.requested) return;
    if (gtk_selection_data_get_length(data) < 0 && !d.dropping) {
        d.requested = false;  // the source did not answer: ask again on the next move
        return;
    }
    std::vector<std::string> paths = local_paths(data);
    if (d.dropping) {
        if (paths.empty()) {
            gtk_drag_finish(context, FALSE, FALSE, time);
            fire_leave(nullptr);
            return;
        }
        report("drag-drop", {{"paths", paths}, {"position", position()}});
        gtk_drag_finish(context, TRUE, FALSE, time);
        d = DragState{};
        return;
    }
    if (paths.empty()) {
        d.refused = true;
    } else if (!d.active) {
        d.active = true;
        d.paths = paths;
        report("drag-enter", {{"paths", paths}, {"position", position()}});
    }
}

// ---- automation ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    return g_shell ? g_shell->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// ---- the plugins' view of the window ----

class GtkShellPort : public ShellPort {
  public:
    void deliver_event(const std::string& name, const nlohmann::json& payload) override {
        Shell::emit(name, payload);
    }
    std::optional<WindowInfo> window_info() override {
        if (g_shell == nullptr || g_shell->window == nullptr) return std::nullopt;
        GtkWindow* w = GTK_WINDOW(g_shell->window);
        WindowInfo info;
        int scale = gtk_widget_get_scale_factor(g_shell->window);
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        info.inner_width = width * scale;
        info.inner_height = height * scale;
        info.outer_width = info.inner_width;
        info.outer_height = info.inner_height;
        if (GdkWindow* gdk = gtk_widget_get_window(g_shell->window)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            info.outer_width = frame.width * scale;
            info.outer_height = frame.height * scale;
            info.x = frame.x * scale;
            info.y = frame.y * scale;
            GdkWindowState state = gdk_window_get_state(gdk);
            info.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
            info.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        }
        info.scale_factor = scale;
        info.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
        info.maximized = gtk_window_is_maximized(w);
        info.focused = gtk_window_is_active(w);
        info.visible = gtk_widget_get_visible(g_shell->window);
        info.decorated = gtk_window_get_decorated(w);
        info.resizable = gtk_window_get_resizable(w);
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     nullptr);
        info.theme = dark ? "dark" : "light";
        return info;
    }
    void toggle_maximize() override {
        if (g_shell == nullptr || g_shell->window == nullptr) return;
        GtkWindow* w = GTK_WINDOW(g_shell->window);
        if (gtk_window_is_maximized(w)) {
            gtk_window_unmaximize(w);
        } else {
            gtk_window_maximize(w);
        }
    }
    std::string toolkit_version() override {
        return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
               std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version());
    }
};

// The first size and the minimum size, each no larger than the work area of the monitor the
// window opens on, so a screen smaller than the window still shows all of it. On a screen that
// holds them both stay as configured.
GdkRectangle fit_to_work_area(int width, int height) {
    GdkRectangle size{0, 0, width, height};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return size;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return size;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width > 0) size.width = std::min(width, area.width);
    if (area.height > 0) size.height = std::min(height, area.height);
    return size;
}

void set_icon(GtkWindow* window, const WindowSettings& s) {
    if (s.icon_size <= 0 ||
        s.icon_rgba.size() != static_cast<std::size_t>(s.icon_size * s.icon_size * 4)) {
        return;
    }
    GPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(s.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                  s.icon_size, s.icon_size, s.icon_size * 4,
                                                  nullptr, nullptr));
    gtk_window_set_icon(window, icon.get());
}

}  // namespace

void run_on_main_thread(std::function<void()> f) {
    // Run at once only on the thread that runs the main loop. From any other thread the job is
    // always queued: g_main_context_invoke would run it right there whenever the loop is not
    // running (before it starts, after it ended), on the wrong thread for GTK and WebKit.
    if (g_main_context_is_owner(g_main_context_default())) {
        f();
        return;
    }
    auto box = std::make_unique<std::function<void()>>(std::move(f));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        box.release(),
        [](gpointer p) {
            std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(p));
        });
}

ShellPort& shell_port() {
    static GtkShellPort port;
    return port;
}

void Shell::request_exit() {
    run_on_main_thread(close_window);
}

Result<InstanceClaim> Shell::claim_instance(const InstanceSettings& settings) {
    g_set_prgname("quorvinelda");
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    GtkApplication* app = gtk_application_new(settings.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
    GError* error = nullptr;
    // Without a session bus the application counts as the only one: the lock decides then.
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
        std::fprintf(stderr, "quorvinelda: not registered on the session bus: %s\n",
                     error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
    } else if (g_application_get_is_remote(G_APPLICATION(app))) {
        g_application_activate(G_APPLICATION(app));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        // The application is kept: this process leaves at once, and releasing a registered
        // application outside its own run loop only earns a warning.
        g_instance.app = app;
        return InstanceClaim::AnotherRuns;
    }
    InstanceLock lock = InstanceLock::take(settings.lock_file, kClosingWait);
    if (lock.state() == InstanceLock::State::HeldElsewhere) {
        std::fprintf(stderr, "quorvinelda: already running for %s\n",
                     settings.lock_file.parent_path().c_str());
        g_instance.app = app;
        return InstanceClaim::AnotherRuns;
    }
    if (lock.state() == InstanceLock::State::Unavailable) {
        std::fprintf(stderr, "quorvinelda: no instance lock: %s\n", lock.error().c_str());
    }
    g_instance.app = app;
    g_instance.lock.emplace(std::move(lock));
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_exit_signal, nullptr);
    return InstanceClaim::Run;
}

void Shell::emit(const std::string& name, const nlohmann::json& payload) {
    std::string script = deliver_event_script(
        name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    run_on_main_thread([script = std::move(script)] {
        // Events are for the program's own document only; any other never sees them.
        run_in_channel_world(script);
    });
}

Result<int> Shell::run(const WindowSettings& settings, ShellHooks hooks) {
    g_set_prgname("quorvinelda");
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    // The window's class is the application id, which the installed desktop entry names as its
    // StartupWMClass, so that docks and menus tie the window to that entry. (The program name
    // stays: the web view keeps its data in folders named after it.)
    gdk_set_program_class("com.quorvinelda.desktop");
    RunningShell shell;
    shell.settings = settings;
    shell.hooks = std::move(hooks);
    if (!settings.usable_file.empty()) {
        shell.probe.emplace();
        shell.probe->note("shell start");
    }
    g_shell = &shell;

    // The default context keeps the web view's data between runs.
    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset_scheme, nullptr,
                                           nullptr);
    if (settings.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The channel and its end live in a script world of their own; the page's hub talks to that
    // end through window events. Both go only into the top frame of the program's own pages.
    webkit_user_content_manager_register_script_message_handler_in_world(content, kChannel,
                                                                         kChannelWorld);
    g_signal_connect(content, "script-message-received::qv", G_CALLBACK(on_script_message),
                     nullptr);
    const char* const app_pages[] = {kAppPages, nullptr};
    const std::string channel_end(channel_end_script());
    WebKitUserScript* end = webkit_user_script_new_for_world(
        channel_end.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, app_pages, nullptr);
    webkit_user_content_manager_add_script(content, end);
    webkit_user_script_unref(end);
    if (!shell.hooks.bootstrap_script.empty()) {
        WebKitUserScript* script = webkit_user_script_new(
            shell.hooks.bootstrap_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shell.window = window;
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    const GdkRectangle first = fit_to_work_area(settings.width, settings.height);
    const GdkRectangle least = fit_to_work_area(settings.min_width, settings.min_height);
    gtk_window_set_default_size(GTK_WINDOW(window), first.width, first.height);
    GdkGeometry geometry{};
    geometry.min_width = least.width;
    geometry.min_height = least.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), settings.focus);
    set_icon(GTK_WINDOW(window), settings);

    GdkRGBA background{};
    bool has_background = gdk_rgba_parse(&background, settings.background.c_str());
    if (has_background) {
        // The window shows the page's background colour before the page has painted.
        GPtr<GtkCssProvider> css(gtk_css_provider_new());
        std::string rule = "window { background-color: " + settings.background + "; }";
        gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                       GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", settings.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    shell.view = view;
    if (has_background) webkit_web_view_set_background_color(view, &background);
    // The page is drawn without GPU compositing: a small change (the stage's pet taking a step)
    // then repaints only its own few pixels, where composited drawing redraws and hands over the
    // whole window on every frame, which costs several times as much with a software renderer.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (settings.automation) {
        // Under automation the page's console (and the policy's refusals, which WebKit reports
        // there) goes to standard output, where the end-to-end harness reads it.
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(view), TRUE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(window, "unmap-event", G_CALLBACK(on_window_unmapped), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_window_mapped), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);

    webkit_web_view_load_uri(view, settings.start_url.c_str());
    if (g_instance.app != nullptr) gtk_application_add_window(g_instance.app, GTK_WINDOW(window));
    gtk_widget_show_all(window);
    if (settings.focus) gtk_window_present(GTK_WINDOW(window));
    if (g_instance.exit_requested) Shell::request_exit();
    gtk_main();
    // Let replies and events already queued for the main loop run before leaving.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_shell = nullptr;
    return 0;
}

}  // namespace qv::platform
