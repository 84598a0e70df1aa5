#include "platform/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace qv::platform {

namespace {

constexpr const char* kScheme = "quorvinelda";
constexpr const char* kOrigin = "quorvinelda://localhost";
constexpr const char* kChannel = "qv";

struct RunningShell {
    WindowSettings settings;
    ShellHooks hooks;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// Owned by Shell::run's stack frame; touched only on the GTK thread.
RunningShell* g_shell = nullptr;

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

bool is_local_page(const char* uri) {
    if (uri == nullptr) return false;
    std::string_view u(uri);
    std::string_view origin(kOrigin);
    return u.size() > origin.size() && u.substr(0, origin.size()) == origin &&
           u[origin.size()] == '/';
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (g_shell == nullptr) return;
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    SchemeResponse answer;
    bool host_ok = std::string_view(uri ? uri : "").rfind("quorvinelda://localhost", 0) == 0;
    if (!host_ok || !g_shell->hooks.serve) {
        answer = SchemeResponse{404, "text/plain", {}, ""};
    } else {
        answer = g_shell->hooks.serve(path ? path : "/");
    }
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : answer.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Turns the page's message {cmd, payload} into a call; payload may be a typed array of bytes.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer) {
    if (g_shell == nullptr || !jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(reply, "malformed command call");
        return TRUE;
    }
    GPtr<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
    if (!jsc_value_is_string(cmd.get())) {
        webkit_script_message_reply_return_error_message(reply, "malformed command call");
        return TRUE;
    }
    GText name_c(jsc_value_to_string(cmd.get()));
    std::string name(name_c.get());
    GPtr<JSCValue> raw(jsc_value_object_get_property(message, "payload"));
    Payload payload;
    if (jsc_value_is_typed_array(raw.get())) {
        gsize len = 0;
        auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(raw.get(), &len));
        payload = Payload::bytes(std::vector<std::uint8_t>(data, data + len));
    } else if (jsc_value_is_undefined(raw.get())) {
        payload.value = nlohmann::json::object();
    } else {
        GText text(jsc_value_to_json(raw.get(), 0));
        auto parsed = nlohmann::json::parse(text ? text.get() : "null", nullptr, false);
        payload.value = parsed.is_discarded() ? nlohmann::json() : parsed;
    }
    CallOrigin origin;
    origin.window_label = "main";
    const char* page = webkit_web_view_get_uri(g_shell->view);
    origin.local = is_local_page(page);
    origin.url = page ? page : "";

    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(message);
    g_object_ref(js);
    auto sender = [reply, js](Result<nlohmann::json> result) {
        run_on_main_thread([reply, js, result = std::move(result)] {
            if (result) {
                std::string text = result->dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
                GPtr<JSCValue> value(jsc_value_new_from_json(js, text.c_str()));
                webkit_script_message_reply_return_value(reply, value.get());
            } else {
                webkit_script_message_reply_return_error_message(reply, result.error().c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };
    g_shell->hooks.on_call(name, std::move(payload), origin, sender);
    return TRUE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    // The close cannot be cancelled: hide at once, then let the window be destroyed.
    gtk_widget_hide(widget);
    if (g_shell && g_shell->hooks.on_window_event) {
        g_shell->hooks.on_window_event(WindowEvent::CloseRequested);
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
    if (g_shell && g_shell->hooks.on_window_event) {
        g_shell->hooks.on_window_event(WindowEvent::Destroyed);
    }
    if (g_shell) g_shell->view = nullptr;
    gtk_main_quit();
}

}  // namespace

void run_on_main_thread(std::function<void()> f) {
    auto box = std::make_unique<std::function<void()>>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        box.release(),
        [](gpointer p) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(p)); });
}

void Shell::emit(const std::string& name, const nlohmann::json& payload) {
    std::string script = "window.__QV__&&window.__QV__.dispatchEvent(" +
                         nlohmann::json(name).dump() + "," +
                         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         ");";
    run_on_main_thread([script = std::move(script)] {
        if (g_shell == nullptr || g_shell->view == nullptr) return;
        webkit_web_view_evaluate_javascript(g_shell->view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

Result<int> Shell::run(const WindowSettings& settings, ShellHooks hooks) {
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    RunningShell shell{settings, std::move(hooks)};
    g_shell = &shell;

    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                            nullptr);
    g_signal_connect(content, "script-message-with-reply-received::qv",
                     G_CALLBACK(on_script_message), nullptr);
    if (!shell.hooks.bootstrap_script.empty()) {
        WebKitUserScript* script = webkit_user_script_new(
            shell.hooks.bootstrap_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shell.window = window;
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
    GdkGeometry geometry{};
    geometry.min_width = settings.min_width;
    geometry.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    shell.view = view;
    GdkRGBA background{};
    if (gdk_rgba_parse(&background, settings.background.c_str())) {
        webkit_web_view_set_background_color(view, &background);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

    webkit_web_view_load_uri(view, settings.start_url.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    // Let replies and events already queued for the main loop run before leaving.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_shell = nullptr;
    return 0;
}

}  // namespace qv::platform
