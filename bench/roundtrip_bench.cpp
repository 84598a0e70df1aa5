// Round trip of one command: page -> capability check -> dispatcher -> reply in the page, against a
// bare WebKit script-message handler that echoes at once. One mode per process:
//
//   qv_bench_roundtrip shell [CALLS]   the program's own shell, channel, check and dispatcher
//   qv_bench_roundtrip bare  [CALLS]   a plain WebKitGTK window with an echo handler
//
// Prints one JSON line {"mode", "calls", "ms", "us_per_call"}; run_bench.py compares the two.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_context.h"
#include "app/command_bindings.h"
#include "app/command_channel.h"
#include "app/shell_plugins.h"
#include "bench/bench_page.h"
#include "commands/dispatcher.h"
#include "commands/executors.h"
#include "platform/opener.h"
#include "platform/shell.h"

namespace {

// Stays 1 until a valid result has been printed, so a run whose window ends without one exits as
// failed.
int g_exit = 1;

// Parses without exceptions: bad JSON gives a discarded value. That and a page result with an
// "error" field go to stderr and leave stdout without a line, so run_bench.py finds only real
// figures there.
void print_result(const char* mode, const std::string& json_text) {
    auto v = nlohmann::json::parse(json_text, nullptr, false);
    if (v.is_discarded() || v.contains("error")) {
        std::fprintf(stderr, "%s: %s\n", mode, json_text.c_str());
        g_exit = 1;
        return;
    }
    v["mode"] = mode;
    std::printf("%s\n", v.dump().c_str());
    std::fflush(stdout);
    g_exit = 0;
}

// Wires the channel as the program does, with the same executor names and pool size. The objects
// refer to one another, so the order of declaration matters: locals are destroyed in reverse, and
// the states and executors outlive the dispatcher and the channel.
int run_shell(int calls) {
    qv::AppState app_state;
    qv::RuntimeState runtime;
    qv::OrderedExecutor serial("qv-commands");
    qv::ThreadExecutor pool(4, "qv-tasks");
    qv::CommandContext ctx;
    ctx.app_state = &app_state;
    ctx.runtime = &runtime;
    qv::CommandDispatcher dispatcher(ctx, qv::all_command_bodies(), serial, pool);
    qv::AppManifest manifest = qv::build_app_context();
    qv::ShellPlugins plugins(manifest.authority, manifest.product, &qv::platform::shell_port(),
                             &qv::platform::system_opener());
    qv::CommandChannel channel(manifest.authority, dispatcher);
    channel.set_plugin_handler([&plugins](const std::string& name, const qv::Payload& payload,
                                          const qv::CallOrigin& origin, qv::ReplyFn& reply) {
        plugins.handle(name, payload, origin, reply);
        return true;
    });

    // Both the timed calls and the final report use the program's own invoke, so the page needs no
    // second way to reach this process.
    const std::string page =
        qv::bench::round_trip_page("(name, args) => window.__QV__.invoke(name, args)",
                                   "(r) => window.__QV__.invoke('bench_done', r)", calls);
    qv::platform::WindowSettings window = qv::window_settings(manifest);
    qv::platform::ShellHooks hooks;
    hooks.on_call = [&channel](const std::string& name, qv::Payload payload,
                               const qv::CallOrigin& origin, qv::ReplyFn reply) {
        // Taken out before the channel, because bench_done is this benchmark's own name and no
        // program command. The timed tos_version calls fall through to channel.call and pay for
        // the whole path.
        if (name == "bench_done") {
            print_result("shell", std::get<nlohmann::json>(payload.value).dump());
            reply(nlohmann::json(nullptr));
            gtk_main_quit();
            return;
        }
        channel.call(name, std::move(payload), origin, std::move(reply));
    };
    // Answers every path with the same page. It holds a reference to page, which therefore has to
    // live until Shell::run returns.
    hooks.serve = [&page](const std::string&) {
        return qv::platform::SchemeResponse{200, "text/html", {}, page};
    };
    hooks.bootstrap_script = qv::channel_bootstrap_script();
    auto ran = qv::platform::Shell::run(window, std::move(hooks));
    // Reached once the window loop has ended. Each executor gets up to two seconds to finish.
    serial.shutdown(std::chrono::seconds(2));
    pool.shutdown(std::chrono::seconds(2));
    if (!ran) std::fprintf(stderr, "shell: %s\n", ran.error().c_str());
    return g_exit;
}

// Answers in the same callback with the message object it received, so the page's promise settles
// with no dispatch in between. The property values and the two strings are owned here and released
// here.
gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    char* name = jsc_value_to_string(cmd);
    if (std::strcmp(name, "bench_done") == 0) {
        JSCValue* payload = jsc_value_object_get_property(message, "payload");
        char* text = jsc_value_to_json(payload, 0);
        print_result("bare", text);
        g_free(text);
        g_object_unref(payload);
        // Only asks the loop to stop: the rest of this callback still runs, so the reply and the
        // releases below happen for bench_done too.
        gtk_main_quit();
    }
    webkit_script_message_reply_return_value(reply, message);
    g_free(name);
    g_object_unref(cmd);
    // TRUE tells WebKit that the reply has been dealt with here.
    return TRUE;
}

int run_bare(int calls) {
    // Returns failure when no display can be opened, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    const std::string page = qv::bench::round_trip_page(
        "(name, args) => window.webkit.messageHandlers.echo.postMessage({cmd: name, payload: "
        "args})",
        "(r) => window.webkit.messageHandlers.echo.postMessage({cmd: 'bench_done', payload: r})",
        calls);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo",
                                                                           nullptr);
    // The detail after "::" must equal the name registered above and the one the page uses under
    // messageHandlers. Handler and signal are both in place before the page is loaded and its
    // script starts calling.
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo),
                     nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    // The content manager can be given only at construction. The view takes its own reference, so
    // the one held here is dropped on the next line.
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    gtk_widget_destroy(window);
    return g_exit;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // The count covers timed calls only; the page first makes 200 untimed ones. Text that is no
    // number, zero and negative counts fall back to 2000. If those take 300 ms, the page reports
    // 150 us per call.
    int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (calls <= 0) calls = 2000;
    if (mode == "shell") return run_shell(calls);
    if (mode == "bare") return run_bare(calls);
    std::fprintf(stderr, "usage: qv_bench_roundtrip shell|bare [CALLS]\n");
    return 2;
}
