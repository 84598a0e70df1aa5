/*
 * Binds command names to the functions that do the work. Each body takes what it needs from the
 * bound arguments and the context, calls into `hermes` and returns the reply, so the rules of an
 * operation live there and not here. Bodies that need both the runtime state and the credential
 * store go through `with_runtime`, which turns a missing one into an error before the work starts.
 * The last argument of `add`, where given, says how the command is ordered, by the resources it
 * names.
 */
#include "runtime/hermes/hermes_commands.h"

#include "documents/runtime_home.h"
#include "runtime/hermes/browser_use_setup.h"
#include "runtime/hermes/discovery.h"
#include "runtime/hermes/installer.h"
#include "runtime/hermes/kanban.h"
#include "runtime/hermes/n8n_key.h"
#include "runtime/hermes/n8n_launcher.h"
#include "runtime/hermes/n8n_mcp.h"
#include "runtime/hermes/n8n_server.h"
#include "runtime/hermes/update.h"
#include "runtime/hermes/version.h"

namespace qv {

namespace {

using json = nlohmann::json;
using platform::CredentialStore;

// The body of a command that needs the shared runtime state and the credential store.
template <class F>
CommandBody with_runtime(F f) {
    // `f` is copied into the returned body, which is used after `with_runtime` has returned, so
    // `f` must hold what it needs by value. The pointers are checked on each call, the runtime
    // first, and `f` can then work with plain references.
    return [f](CommandContext& ctx, const BoundArgs& args) -> Result<json> {
        if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
        if (ctx.credentials == nullptr) return make_error("credential store unavailable");
        return f(ctx, *ctx.runtime, *ctx.credentials, args);
    };
}

}  // namespace

void register_hermes_commands(CommandBodies& bodies, hermes::MasterGatewayControl master) {
    bodies.add(
        "discover_hermes",
        [](CommandContext&, const BoundArgs&) -> Result<json> { return hermes::discover_hermes(); },
        order::at_once());
    // The set-up is handed over as a callback because it must wait: the import calls it only once
    // the home has proved ready and is stored. Its reply is dropped, so a failed browser set-up
    // does not turn an accepted import into a failure.
    bodies.add("import_hermes_path", [](CommandContext&, const BoundArgs& args) -> Result<json> {
        return hermes::import_hermes_path(args.text("path"),
                                          [] { (void)hermes::ensure_browser_use(); });
    });
    bodies.add("launch_hermes_installer", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return hermes::launch_hermes_installer();
    });
    bodies.add("hermes_install_status", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return hermes::hermes_install_status();
    });
    bodies.add(
        "ensure_browser_use",
        [](CommandContext&, const BoundArgs&) -> Result<json> {
            return hermes::ensure_browser_use();
        },
        order::on({order::kBrowserTool}));

    bodies.add(
        "hermes_agent_version",
        [](CommandContext& ctx, const BoundArgs&) -> Result<json> {
            // Checked here instead of through `with_runtime`, which would also refuse when the
            // credential store is missing, and the version does not need that store.
            if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
            return hermes::hermes_agent_version(ctx.runtime->update_hold);
        },
        order::at_once());
    // `master` is captured by value here and in the n8n commands that use it: the bodies run after
    // this registration has returned, when its parameter is gone.
    bodies.add("launch_hermes_update",
               with_runtime([master](CommandContext&, RuntimeState& state, CredentialStore& store,
                                     const BoundArgs&) -> Result<json> {
                   return hermes::launch_hermes_update(state, store, master);
               }),
               order::on({order::kAllGateways}));

    // The kanban commands all name the same resource. Each calls `hermes_home()` when it runs and
    // not at registration, so a change of home needs no new registration.
    bodies.add(
        "hermes_kanban_init",
        [](CommandContext&, const BoundArgs&) { return hermes::hermes_kanban_init(hermes_home()); },
        order::on({order::kKanban}));
    bodies.add(
        "hermes_kanban_list",
        [](CommandContext&, const BoundArgs&) { return hermes::hermes_kanban_list(hermes_home()); },
        order::on({order::kKanban}));
    bodies.add(
        "hermes_kanban_show",
        [](CommandContext&, const BoundArgs& args) {
            return hermes::hermes_kanban_show(hermes_home(), args.text("taskId"));
        },
        order::on({order::kKanban}));
    bodies.add(
        "hermes_kanban_create",
        [](CommandContext&, const BoundArgs& args) {
            // A body that was not given stays distinct from an empty one up to this call; the
            // callee treats both alike and leaves out `--body`.
            return hermes::hermes_kanban_create(hermes_home(), args.text("title"),
                                                args.opt_text("body"));
        },
        order::on({order::kKanban}));
    bodies.add(
        "hermes_kanban_read_text",
        [](CommandContext&, const BoundArgs& args) {
            return hermes::hermes_kanban_read_text(hermes_home(), args.text("path"));
        },
        order::on({order::kKanban}));

    bodies.add("n8n_is_installed", [](CommandContext&, const BoundArgs&) -> Result<json> {
        // The reply is a bare true or false, not an object with "ok", and the location that was
        // found is not passed on.
        return json(hermes::find_n8n_cmd().has_value());
    });
    bodies.add("launch_n8n_installer",
               [](CommandContext&, const BoundArgs&) { return hermes::launch_n8n_installer(); });
    bodies.add("n8n_install_status", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return hermes::n8n_install_status();
    });
    bodies.add("start_n8n_gateway",
               with_runtime([master](CommandContext&, RuntimeState& state, CredentialStore& store,
                                     const BoundArgs&) {
                   return hermes::start_n8n_gateway(state, store, master);
               }),
               order::on({order::kN8n, order::kMasterGateway}));
    bodies.add("ensure_n8n_mcp",
               with_runtime([master](CommandContext&, RuntimeState& state, CredentialStore& store,
                                     const BoundArgs&) {
                   return hermes::ensure_n8n_mcp(state, store, master);
               }),
               order::on({order::kMasterGateway}));
    bodies.add("save_n8n_api_key",
               with_runtime([master](CommandContext& ctx, RuntimeState& state,
                                     CredentialStore& store, const BoundArgs& args) {
                   // `confirmer` goes from the context to the callee as it is; unlike the state
                   // and the store, it is not checked here.
                   return hermes::save_n8n_api_key(state, store, ctx.confirmer, master,
                                                   args.text("apiKey"));
               }),
               order::on({order::kKeyring, order::kMasterGateway}));
    bodies.add(
        "load_n8n_api_key",
        [](CommandContext& ctx, const BoundArgs&) -> Result<json> {
            // Reading the key works without the runtime state, so only the store is required.
            if (ctx.credentials == nullptr) return make_error("credential store unavailable");
            return hermes::load_n8n_api_key(*ctx.credentials);
        },
        order::on({order::kKeyring}));
}

}  // namespace qv
