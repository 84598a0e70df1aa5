// qv_invoke: runs one command exactly as the page of the window "main" would, through the
// capability check and the dispatcher, and prints the reply.
//
//   qv_invoke [--confirm yes|no] [--bytes] NAME [JSON | @FILE]
//   qv_invoke [--confirm yes|no] --together NAME JSON JSON...
//   qv_invoke --list
//   qv_invoke --deployment
//
// Prints the reply as one line of JSON and exits 0, or "ERR: <text>" and exits 1. Events the
// command sends go to standard error as "EVENT <name> <json>" lines. A sign-in listener the
// command started is waited for (its events printed) before the driver ends.
//
// --together sends each JSON as a call of its own, all of them at once, as the page does when its
// calls overlap; the replies are printed one a line in the order of the JSONs, and the driver
// exits 0 only when none was rejected.

#include <glib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "app/app_context.h"
#include "app/command_bindings.h"
#include "app/command_channel.h"
#include "app/deployment.h"
#include "cloud/cloud.h"
#include "commands/dispatcher.h"
#include "commands/executors.h"
#include "commands/shared_state.h"
#include "core/json_depth.h"
#include "platform/confirm.h"
#include "platform/credential_store.h"
#include "platform/secret_service.h"
#include "runtime/hermes/background_tasks.h"

namespace {

// Answers every confirmation the same way and notes the question on standard error.
class ScriptedConfirmer final : public qv::platform::Confirmer {
  public:
    explicit ScriptedConfirmer(bool answer) : answer_(answer) {}
    bool confirm(std::string_view kind) override {
        std::fprintf(stderr, "CONFIRM %.*s\n", static_cast<int>(kind.size()), kind.data());
        return answer_;
    }

  private:
    bool answer_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: qv_invoke [--confirm yes|no] [--bytes] NAME [JSON | @FILE]\n"
                 "       qv_invoke [--confirm yes|no] --together NAME JSON JSON...\n"
                 "       qv_invoke --list\n"
                 "       qv_invoke --deployment\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<bool> confirm;
    bool bytes = false;
    bool together = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--list") {
            for (const auto& spec : qv::command_table()) {
                std::printf("%s%s\n", std::string(spec.name).c_str(),
                            spec.mode == qv::RunMode::Async ? " async" : "");
            }
            return 0;
        } else if (a == "--deployment") {
            const auto& d = qv::deployment();
            nlohmann::json record = {
                {"backend_domain", d.backend_domain},
                {"backend_project_host", d.backend_project_host},
                {"storage_api_domain", d.storage_api_domain},
                {"storage_public_domain", d.storage_public_domain},
                {"worker_domain", d.worker_domain},
                {"product_domain", d.product_domain},
                {"update_download_domain", d.update_download_domain},
                {"update_static_host", d.update_static_host},
                {"content_delivery_host", d.content_delivery_host},
                {"providers",
                 {{"xai", d.providers.xai},
                  {"zai", d.providers.zai},
                  {"groq", d.providers.groq},
                  {"gemini", d.providers.gemini},
                  {"alibaba", d.providers.alibaba},
                  {"minimax", d.providers.minimax},
                  {"deepseek", d.providers.deepseek},
                  {"anthropic", d.providers.anthropic},
                  {"openai", d.providers.openai},
                  {"openrouter", d.providers.openrouter},
                  {"kimi", d.providers.kimi}}},
            };
            std::printf("%s\n", record.dump().c_str());
            return 0;
        } else if (a == "--confirm" && i + 1 < argc) {
            std::string v = argv[++i];
            if (v != "yes" && v != "no") return usage();
            confirm = v == "yes";
        } else if (a == "--bytes") {
            bytes = true;
        } else if (a == "--together") {
            together = true;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.empty() || (together ? rest.size() < 3 : rest.size() > 2)) return usage();
    const std::string name = rest[0];
    std::vector<std::string> texts(rest.begin() + 1, rest.end());
    if (texts.empty()) texts.push_back("{}");

    std::vector<qv::Payload> payloads;
    for (std::string& text : texts) {
        // "@FILE": the payload is the file's content (for payloads longer than a command line
        // holds).
        if (text.starts_with("@")) {
            std::ifstream in(text.substr(1), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "qv_invoke: cannot read %s\n", text.substr(1).c_str());
                return 2;
            }
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        qv::Payload& payload = payloads.emplace_back();
        if (bytes) {
            payload = qv::Payload::bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
            continue;
        }
        // As the window's channel does: a payload nested too deep is refused before it is parsed.
        if (qv::json_nesting_depth(text) > qv::kMaxPayloadDepth) {
            std::printf("ERR: %s\n", qv::payload_too_deep_text(name).c_str());
            return 1;
        }
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_discarded()) {
            std::fprintf(stderr, "qv_invoke: the payload is not JSON\n");
            return 2;
        }
        payload.value = std::move(parsed);
    }

    qv::AppState app_state;
    qv::RuntimeState runtime;
    auto credential_store =
        qv::platform::make_secret_service_credential_store(qv::platform::system_secret_service());
    // Without --confirm the real dialog asks, shown by this thread's main loop below.
    std::unique_ptr<qv::platform::Confirmer> confirmer;
    if (confirm) {
        confirmer = std::make_unique<ScriptedConfirmer>(*confirm);
    } else {
        gtk_init_check(nullptr, nullptr);
        confirmer = qv::platform::make_gtk_confirmer();
    }
    qv::OrderedExecutor serial("qv-commands");
    qv::ThreadExecutor pool(4, "qv-tasks");
    std::mutex err_mu;
    qv::CommandContext ctx;
    ctx.app_state = &app_state;
    ctx.runtime = &runtime;
    ctx.emit = [&err_mu](const std::string& event, const nlohmann::json& body) {
        std::lock_guard lock(err_mu);
        std::cerr << "EVENT " << event << " " << body.dump() << std::endl;
    };
    ctx.credentials = credential_store.get();
    ctx.confirmer = confirmer.get();
    ctx.deployment = &qv::deployment();
    // The self-updater's hand-over: this driver ends once it has printed the reply.
    std::atomic<bool> exit_asked{false};
    ctx.exit_app = [&exit_asked] { exit_asked = true; };

    auto context = qv::build_app_context();
    qv::CommandDispatcher dispatcher(ctx, qv::all_command_bodies(), serial, pool);
    qv::CommandChannel channel(context.authority, dispatcher);

    std::vector<std::promise<qv::Result<nlohmann::json>>> done(payloads.size());
    std::atomic<std::size_t> unanswered{payloads.size()};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    };
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        channel.call(name, std::move(payloads[i]), qv::CallOrigin{},
                     [&done, &unanswered, i, loop, quit](qv::Result<nlohmann::json> r) {
                         done[i].set_value(std::move(r));
                         // The last reply ends the loop below, even before it runs.
                         if (--unanswered == 0) g_idle_add(quit, loop);
                     });
    }
    g_timeout_add_seconds(600, quit, loop);
    g_main_loop_run(loop);
    std::vector<qv::Result<nlohmann::json>> results;
    for (auto& promise : done) {
        auto answer = promise.get_future();
        if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::printf("ERR: no reply within 10 minutes\n");
            std::fflush(nullptr);
            std::quick_exit(1);
        }
        results.push_back(answer.get());
    }
    serial.shutdown(std::chrono::seconds(5));
    pool.shutdown(std::chrono::seconds(5));
    bool rejected = false;
    for (const auto& result : results) {
        if (!result) {
            std::printf("ERR: %s\n", result.error().c_str());
            rejected = true;
            continue;
        }
        std::printf("%s\n",
                    result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    std::fflush(stdout);
    if (rejected) return 1;
    if (exit_asked) std::quick_exit(0);
    qv::cloud::wait_for_callback_listeners(std::chrono::minutes(11));
    // The program keeps running after a command starts background work (a tool's set-up or
    // installation); this driver stands in for it until that work has finished.
    qv::hermes::wait_for_background_tasks(std::chrono::minutes(30));
    return 0;
}
