// The baseline of the start-up benchmark: a plain WebKitGTK window of the same size that loads the
// same interface page from the built interface folder on disk (no embedded table, no policy, no
// command channel, no capability table), drawn without GPU compositing as the program is. Writes
// the monotonic time (ns) at which the page has painted to $QUORVINELDA_FIRST_PAINT_FILE, as the
// program does.
//
// With --frame-loop it is the baseline of the stage benchmark instead: the same window showing an
// empty page whose script asks for every display frame and does nothing in it, the least any
// per-frame loop costs here.
//
//   qv_bench_bare_window UI_FOLDER
//   qv_bench_bare_window --frame-loop

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::filesystem::path g_root;

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    std::filesystem::path file = g_root / path.substr(1);
    if (!std::filesystem::is_regular_file(file)) file = g_root / "index.html";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string body = bytes.str();
    std::string ext = file.extension().string();
    const char* type = ext == ".js"                        ? "text/javascript"
                       : ext == ".css"                     ? "text/css"
                       : ext == ".json"                    ? "application/json"
                       : ext == ".png"                     ? "image/png"
                       : ext == ".svg"                     ? "image/svg+xml"
                       : ext == ".woff2" || ext == ".woff" ? "application/font-woff"
                                                           : "text/html";
    GBytes* data = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type);
    g_object_unref(stream);
    g_bytes_unref(data);
}

void painted(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (const char* out = g_getenv("QUORVINELDA_FIRST_PAINT_FILE")) {
        std::ofstream(out, std::ios::trunc)
            << (static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) << "\n";
    }
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    static bool done = false;
    if (event != WEBKIT_LOAD_FINISHED || done) return;
    done = true;
    webkit_web_view_call_async_javascript_function(
        view,
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;",
        -1, nullptr, nullptr, nullptr, nullptr, painted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_root = argv[1];
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "quorvinelda", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "quorvinelda");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    // Drawn as the program draws (no GPU compositing): with it, setting up GL under a software
    // renderer stalls some starts by seconds, which would flatter every ratio against this window.
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (g_root == "--frame-loop") {
        webkit_web_view_load_html(
            WEBKIT_WEB_VIEW(view),
            "<!doctype html><html><body style=\"background:#f0f4f8\"><script>"
            "requestAnimationFrame(function frame() { requestAnimationFrame(frame); });"
            "</script></body></html>",
            "about:blank");
    } else {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quorvinelda://localhost/index.html");
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
