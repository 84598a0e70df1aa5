/*
 * Binds six command names to the functions that carry them out: a body takes its named arguments
 * out of the call, picks the services it needs from the context and hands both on. Services the
 * context may lack are tested before they are dereferenced, so their absence comes back as an
 * error result. The four settings commands share the keyring order, the cancel is registered to
 * run at once, and the relay names no order.
 */
#include "runtime/llm/llm_commands.h"

#include "runtime/llm/chat_registry.h"
#include "runtime/llm/llm_settings.h"

namespace qv::llm {

namespace {

// The texts go over as received, blanks included: an empty or blank one still means "leave this as
// it is", and the trimming is done where the settings are applied.
ModelSettings settings_of(const BoundArgs& a) {
    return ModelSettings{a.text("provider"), a.text("model"), a.number("temperature"),
                         a.text("apiKey")};
}

// SettingsServices holds the store and the record as references, so both pointers must be tested
// before they are bound. The confirmer stays a pointer and goes through untested, since having
// none is allowed and counts as a No.
Result<SettingsServices> settings_services(CommandContext& ctx) {
    if (ctx.credentials == nullptr) return make_error("credential store unavailable");
    if (ctx.deployment == nullptr) return make_error("deployment record unavailable");
    return SettingsServices{*ctx.credentials, ctx.confirmer, *ctx.deployment};
}

}  // namespace

void register_llm_commands(CommandBodies& bodies, MasterGatewayStart start_master) {
    bodies.add(
        "get_it_llm_config",
        [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            if (ctx.credentials == nullptr) return make_error("credential store unavailable");
            return get_it_llm_config(*ctx.credentials, a.opt_text("provider"));
        },
        order::on({order::kKeyring}));
    bodies.add(
        "apply_it_llm_config",
        [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            auto services = settings_services(ctx);
            if (!services) return std::move(services).take_error();
            return apply_it_llm_config(*services, settings_of(a));
        },
        order::on({order::kKeyring}));
    bodies.add(
        "get_agent_llm_config",
        [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            if (ctx.credentials == nullptr) return make_error("credential store unavailable");
            return get_agent_llm_config(*ctx.credentials, a.text("agentId"),
                                        a.opt_text("provider"));
        },
        order::on({order::kKeyring}));
    bodies.add(
        "apply_agent_llm_config",
        [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            auto services = settings_services(ctx);
            if (!services) return std::move(services).take_error();
            return apply_agent_llm_config(*services, a.text("agentId"), settings_of(a),
                                          a.opt_json("extra"));
        },
        order::on({order::kKeyring}));
    // Kept out of the keyring order the settings commands share, because a stop is of use only
    // while the chat it names is still running.
    bodies.add(
        "llm_cancel_plain_chat",
        [](CommandContext&, const BoundArgs& a) -> Result<json> {
            return llm_cancel_plain_chat(a.text("requestId"));
        },
        order::at_once());
    bodies.add(
        "hermes_chat_completions",
        [start_master](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
            if (ctx.credentials == nullptr) {
                return make_error("credential store unavailable");
            }
            if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
            const ChatRelayServices services{*ctx.credentials, ctx.emit, start_master};
            return hermes_chat_proxy(
                services, *ctx.runtime,
                ChatRelayArgs{a.opt_text("agentId"), a.value("messages"), a.opt_bool("stream"),
                              a.opt_text("requestId"), a.opt_json("modelOptions")});
        });
}

}  // namespace qv::llm
