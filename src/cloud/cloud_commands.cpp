/*
 * Binds the names of the cloud commands to the functions that do the work. A body takes its named
 * arguments and what it needs from the context, then passes the result or error back. Fetching,
 * installing and updating stop with an error when there is no deployment record, and the two start
 * commands when there is no app state. Registration only stores the bodies, so these checks run at
 * each call.
 */
#include "cloud/cloud.h"

namespace qv::cloud {

namespace {

// Turns a null pointer into an error, so that callers past the check may dereference twice: once
// for the Result, once for the pointer.
Result<AppState*> app_state(CommandContext& ctx) {
    if (ctx.app_state == nullptr) return make_error("app state unavailable");
    return ctx.app_state;
}

Result<const DeploymentRecord*> deployment(CommandContext& ctx) {
    if (ctx.deployment == nullptr) return make_error("deployment record unavailable");
    return ctx.deployment;
}

// One appearance series: its version is read after an install of it has ended.
CommandOrder appearance_order() {
    // The id is part of the key: "s1" gives "appearance:s1" for the install and the version read
    // alike, and another series gets another key. Both commands must register with this same order
    // for that to work.
    return order::by_member(
        "seriesId", [](const std::string& id) { return OrderKeys{"appearance:" + id}; },
        OrderKeys{"appearance:*"});
}

}  // namespace

void register_cloud_commands(CommandBodies& bodies) {
    bodies.add("start_google_login",
               [](CommandContext& ctx, const BoundArgs& args) -> Result<json> {
                   auto app = app_state(ctx);
                   // The error is moved out and returned anew because the failed Result is of
                   // another type than Result<json>.
                   if (!app) return std::move(app).take_error();
                   return start_google_login(**app, ctx.emit, args.text("supabaseUrl"));
               });
    bodies.add("start_composio_callback",
               [](CommandContext& ctx, const BoundArgs&) -> Result<json> {
                   auto app = app_state(ctx);
                   if (!app) return std::move(app).take_error();
                   return start_composio_callback(**app, ctx.emit);
               });
    bodies.add(
        "cancel_browser_callback",
        [](CommandContext& ctx, const BoundArgs&) -> Result<json> {
            // A missing app state is no error here, unlike in the start commands: the call does
            // nothing and answers null.
            if (ctx.app_state != nullptr) cancel_browser_callback(*ctx.app_state);
            return json(nullptr);
        },
        order::at_once());
    bodies.add("cloud_fetch", [](CommandContext& ctx, const BoundArgs& args) -> Result<json> {
        auto record = deployment(ctx);
        if (!record) return std::move(record).take_error();
        CloudFetchArgs fetch{args.text("url"), args.text("method"), args.text_map("headers"),
                             args.opt_text("body")};
        return cloud_fetch(**record, fetch);
    });
    // Makes the body for both pack kinds, which differ only in the kind and in the argument that
    // names the pack. The inner lambda outlives this function, so it captures by value; id_key may
    // stay a pointer because the callers pass string literals.
    auto install = [](PackKind kind, const char* id_key) {
        return [kind, id_key](CommandContext& ctx, const BoundArgs& args) -> Result<json> {
            auto record = deployment(ctx);
            if (!record) return std::move(record).take_error();
            PackInstallArgs pack{args.text("url"), args.text(id_key), args.text("version"),
                                 args.opt_text("sha256")};
            return install_pack(**record, kind, pack);
        };
    };
    bodies.add("install_skin_pack", install(PackKind::Skin, "skinId"));
    bodies.add("install_character_pack", install(PackKind::Character, "characterId"));
    bodies.add("apply_app_update", [](CommandContext& ctx, const BoundArgs& args) -> Result<json> {
        auto record = deployment(ctx);
        if (!record) return std::move(record).take_error();
        UpdateArgs update{args.text("url"), args.text("sha256"), args.text("kind"),
                          args.text("version")};
        return apply_app_update(**record, update, UpdateHost{ctx.runtime, ctx.emit, ctx.exit_app});
    });
    bodies.add(
        "install_appearance_zip",
        [](CommandContext& ctx, const BoundArgs& args) -> Result<json> {
            auto record = deployment(ctx);
            if (!record) return std::move(record).take_error();
            AppearanceInstallArgs appearance{args.text("url"), args.text("seriesId"),
                                             args.text("version")};
            return install_appearance_zip(**record, appearance);
        },
        appearance_order());
    bodies.add(
        "appearance_version",
        [](CommandContext&, const BoundArgs& args) -> Result<json> {
            return appearance_version(args.text("seriesId"));
        },
        appearance_order());
    bodies.add("load_installed_skin", [](CommandContext&, const BoundArgs& args) -> Result<json> {
        return load_installed_skin(args.text("skinId"));
    });
    bodies.add("load_character_pack", [](CommandContext&, const BoundArgs& args) -> Result<json> {
        return load_character_pack(args.text("characterId"));
    });
}

}  // namespace qv::cloud
