#include "app/app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "app/command_bindings.h"
#include "app/command_channel.h"
#include "app/instance_identity.h"
#include "app/shell_plugins.h"
#include "cloud/cloud.h"
#include "commands/dispatcher.h"
#include "commands/executors.h"
#include "commands/shared_state.h"
#include "documents/documents.h"
#include "documents/runtime_home.h"
#include "platform/child_marks.h"
#include "platform/confirm.h"
#include "platform/credential_store.h"
#include "platform/folders.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/secret_service.h"
#include "platform/shell.h"
#include "runtime/gateways/gateways.h"
#include "runtime/hermes/hermes.h"
#include "runtime/profiles/profiles.h"

namespace qv {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<AppContext> result;
    std::string failure;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->result = build_app_context();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
std::optional<AppContext> build_context_on_thread(int& exit_code) {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread{};
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        exit_code = 101;
        return std::nullopt;
    }
    pthread_setname_np(thread, "qv-context");
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                     job.failure.c_str());
        exit_code = 101;
        return std::nullopt;
    }
    return std::move(job.result);
}

void clean_up_children(RuntimeState& runtime) {
    for (const auto& failure : end_tracked_children(runtime)) {
        std::fprintf(stderr, "quorvinelda: could not stop %s\n", failure.c_str());
    }
    auto report = gateways::end_bridge_processes();
    for (const auto& failure : report.failures) {
        std::fprintf(stderr, "quorvinelda: %s\n", failure.c_str());
    }
}

}  // namespace

int run(const StartOptions& options) {
    // Only what this run starts under a name carries the marks; a copy started from inside a
    // marked process must not hand them on to the installers and scripts it leaves running.
    platform::forget_inherited_child_marks();
    // Before anything touches a document or a process: a second start only brings the running
    // copy's window to the front.
    auto claim = platform::Shell::claim_instance(instance_settings());
    if (!claim) {
        std::fprintf(stderr, "error while running Quorvinelda: %s\n", claim.error().c_str());
        return 101;
    }
    if (*claim == platform::InstanceClaim::AnotherRuns) return 0;

    AppState app_state;
    RuntimeState runtime;
    // Declared before the executors, so they outlive every command that uses them.
    auto credential_store =
        platform::make_secret_service_credential_store(platform::system_secret_service());
    auto confirmer = platform::make_gtk_confirmer();
    OrderedExecutor serial("qv-commands");
    ThreadExecutor pool(4, "qv-tasks");

    // Native events reach the page through the event plugin, which exists once the context is
    // built; nothing emits before the window runs.
    std::optional<ShellPlugins> plugins;
    CommandContext ctx;
    ctx.app_state = &app_state;
    ctx.runtime = &runtime;
    ctx.credentials = credential_store.get();
    ctx.confirmer = confirmer.get();
    ctx.deployment = &deployment();
    ctx.emit = [&plugins](const std::string& name, const nlohmann::json& payload) {
        if (plugins) plugins->emit(name, payload);
    };
    ctx.exit_app = [] { platform::Shell::request_exit(); };
    CommandDispatcher dispatcher(ctx, all_command_bodies(), serial, pool);

    int exit_code = 0;
    auto context = build_context_on_thread(exit_code);
    if (!context) return exit_code;
    remove_stale_document_temp_files();
    // A profile that a run which ended was building or deleting is not left half made.
    for (const auto& folder : profiles::remove_unfinished_profiles(hermes_home())) {
        std::fprintf(stderr, "quorvinelda: removed the unfinished profile %s\n", folder.c_str());
    }
    // What a run that crashed left running is this run's to stop now.
    for (const auto& name : gateways::adopt_left_children(runtime)) {
        std::fprintf(stderr, "quorvinelda: took back %s from an earlier run\n", name.c_str());
    }
    plugins.emplace(context->authority, context->product, &platform::shell_port(),
                    &platform::system_opener());

    platform::WindowSettings window = window_settings(*context);
    window.automation = options.automation;
    window.first_paint_file = platform::env_text("QUORVINELDA_FIRST_PAINT_FILE").value_or("");
    window.usable_file = platform::env_text("QUORVINELDA_USABLE_FILE").value_or("");

    CommandChannel channel(context->authority, dispatcher);
    channel.set_plugin_handler([&plugins](const std::string& name, const Payload& payload,
                                          const CallOrigin& origin, ReplyFn& reply) {
        plugins->handle(name, payload, origin, reply);
        return true;
    });
    platform::ShellHooks hooks;
    hooks.on_call = [&channel](const std::string& name, Payload payload, const CallOrigin& origin,
                               ReplyFn reply) {
        channel.call(name, std::move(payload), origin, std::move(reply));
    };
    hooks.on_window_event = [&runtime](platform::WindowEvent event) {
        if (event == platform::WindowEvent::Destroyed) clean_up_children(runtime);
    };
    const AppManifest& manifest = *context;
    hooks.serve = [&manifest](const std::string& path) { return serve_interface(manifest, path); };
    hooks.serve_asset = [&manifest](const std::string& path) {
        return serve_local_file(manifest, path);
    };
    hooks.on_native_event = [&plugins](const std::string& name, const nlohmann::json& payload) {
        plugins->emit(name, payload);
    };
    hooks.on_page_committed = [&plugins] { plugins->forget_listeners(); };
    hooks.open_external = [&plugins](const std::string& url) {
        if (auto opened = plugins->open_url(url); !opened) {
            std::fprintf(stderr, "quorvinelda: %s\n", opened.error().c_str());
        }
    };
    hooks.bootstrap_script = channel_bootstrap_script();

    auto ran = platform::Shell::run(window, std::move(hooks));
    // The sign-in listener sends its events through this function's plugins: it ends first.
    cloud::cancel_browser_callback(app_state);
    if (!ran) {
        std::fprintf(stderr, "error while running Quorvinelda: %s\n", ran.error().c_str());
        return 101;
    }
    // A command still waiting on a gateway must not hold the exit: give running commands a
    // moment, then leave without waiting for them. Background work (a tool install) is not
    // waited for either; its status file says where it stopped.
    bool drained = serial.shutdown(std::chrono::seconds(2)) &&
                   pool.shutdown(std::chrono::seconds(2)) &&
                   hermes::wait_for_background_tasks(std::chrono::milliseconds(0));
    if (!drained) {
        std::fflush(nullptr);
        std::quick_exit(*ran);
    }
    return *ran;
}

}  // namespace qv
