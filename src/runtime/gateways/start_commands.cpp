/*
 * Binds two interface commands to the functions that start the master gateway and a profile's
 * gateway, refusing a call whose context lacks the runtime state or the credential store.
 */
#include "runtime/gateways/start_commands.h"

#include "runtime/gateways/master_gateway.h"
#include "runtime/gateways/profile_gateway.h"

namespace qv::gateways {

void register_gateway_start_commands(CommandBodies& bodies) {
    bodies.add(
        "start_master_gateway",
        [](CommandContext& ctx, const BoundArgs&) -> Result<json> {
            if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
            if (ctx.credentials == nullptr) return make_error("credential store unavailable");
            return start_master_gateway(*ctx.runtime, *ctx.credentials);
        },
        order::joining(order::on({order::kMasterGateway})));
    // The order entry is built from the same "slug" argument that the body hands to
    // ensure_profile_gateway, so the argument name must be changed in both places together.
    bodies.add(
        "ensure_profile_gateway",
        [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
            if (ctx.credentials == nullptr) return make_error("credential store unavailable");
            return ensure_profile_gateway(*ctx.runtime, *ctx.credentials, a.text("slug"));
        },
        order::joining(order::gateway_named("slug")));
}

}  // namespace qv::gateways
