/*
 * Ties the names of the chat commands to the functions that do the work; each body only unpacks
 * its arguments and passes them on. The two plain chat bodies first collect their services from
 * the context and return an error when one is absent. The other three ignore the context and work
 * on the runtime home or the per-user data folder.
 */
#include "runtime/llm/chat_commands.h"

#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "runtime/llm/chat_attachments.h"
#include "runtime/llm/chat_reasoning.h"
#include "runtime/llm/plain_chat.h"

namespace qv::llm {

using json = nlohmann::json;

namespace {

Result<PlainChatServices> plain_chat_services(const CommandContext& ctx) {
    // Both pointers may be null and are dereferenced below, so they are tested first.
    if (ctx.credentials == nullptr || ctx.deployment == nullptr) {
        return make_error("plain chats need the credential store and the deployment record");
    }
    return PlainChatServices{*ctx.credentials, *ctx.deployment, {}};
}

}  // namespace

void register_chat_commands(CommandBodies& bodies) {
    bodies.add("llm_plain_complete", [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
        auto services = plain_chat_services(ctx);
        if (!services) return std::move(services).take_error();
        return llm_plain_complete(*services, a.opt_text("agentId"), a.text("prompt"));
    });
    bodies.add("llm_plain_chat", [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
        auto services = plain_chat_services(ctx);
        if (!services) return std::move(services).take_error();
        return llm_plain_chat(*services, a.opt_text("agentId"), a.messages("messages"),
                              a.opt_text("requestId"), a.opt_text("reasoningEffort"));
    });
    bodies.add("get_chat_reasoning", [](CommandContext&, const BoundArgs&) -> Result<json> {
        // The home is looked up on every call, not once at registration.
        return get_chat_reasoning(hermes_home());
    });
    bodies.add("set_chat_reasoning", [](CommandContext&, const BoundArgs& a) -> Result<json> {
        return set_chat_reasoning(hermes_home(), a.boolean("thinking"), a.text("effort"));
    });
    bodies.add("stage_chat_attachment", [](CommandContext&, const BoundArgs& a) -> Result<json> {
        // Folder and clock are chosen here and passed in, so the staging code depends on no fixed
        // place or time.
        return stage_chat_attachment(
            app_data_dir() / "chat-attachments",
            AttachmentSource{a.text("name"), a.opt_text("sourcePath"), a.opt_text("dataB64")},
            std::chrono::system_clock::now());
    });
}

}  // namespace qv::llm
