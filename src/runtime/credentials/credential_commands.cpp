/*
 * Binds the names of the key and field commands to functions in the credentials namespace. The
 * commands that touch stored keys go through with_store, which takes the store and the confirmer
 * from the call's context and adds the current home folder. The commands that remember fields skip
 * that wrapper and read only their arguments. No state is kept here: each body unpacks its
 * arguments and passes the result back.
 */
#include "documents/runtime_home.h"
#include "runtime/credentials/credentials.h"
#include "runtime/credentials/managed_fields.h"
#include "runtime/credentials/managed_keys.h"

namespace qv {

namespace {

using credentials::json;

// The body of a command that needs the credential store; the runtime home is looked up anew for
// every call, as the settings may have moved it.
template <class F>
CommandBody with_store(F f) {
    // f is captured by copy, so the returned body owns its handler and stays valid after
    // with_store returns. Naming the return type lets a handler return anything that converts to
    // Result<json>.
    return [f](CommandContext& ctx, const BoundArgs& args) -> Result<json> {
        // The check comes before the dereference, so handlers can take the store by reference. The
        // confirmer is not checked and reaches them as a pointer, null included.
        if (ctx.credentials == nullptr) return make_error("credential store unavailable");
        return f(*ctx.credentials, ctx.confirmer, hermes_home(), args);
    };
}

}  // namespace

void register_credential_commands(CommandBodies& bodies) {
    using platform::Confirmer;
    using platform::CredentialStore;
    bodies.add("list_managed_api_keys",
               with_store([](CredentialStore& store, Confirmer*, const fs::path& home,
                             const BoundArgs&) -> Result<json> {
                   // Listing is the one store command that leaves the confirmer unused, so it has
                   // no means of asking the user.
                   return credentials::list_managed_api_keys(store, home);
               }),
               order::on({order::kKeyring}));
    bodies.add("upsert_managed_api_key",
               with_store([](CredentialStore& store, Confirmer* confirmer, const fs::path& home,
                             const BoundArgs& args) {
                   return credentials::upsert_managed_api_key(
                       store, confirmer, home, args.text("envKey"), args.text("value"));
               }),
               order::on({order::kKeyring}));
    bodies.add("reveal_managed_api_key",
               with_store([](CredentialStore& store, Confirmer* confirmer, const fs::path& home,
                             const BoundArgs& args) {
                   return credentials::reveal_managed_api_key(store, confirmer, home,
                                                              args.text("envKey"));
               }),
               order::on({order::kKeyring}));
    bodies.add("reveal_llm_env_key",
               with_store([](CredentialStore& store, Confirmer* confirmer, const fs::path& home,
                             const BoundArgs& args) {
                   return credentials::reveal_llm_env_key(store, confirmer, home,
                                                          args.text("envKey"));
               }),
               order::on({order::kKeyring}));
    bodies.add("delete_managed_api_key",
               with_store([](CredentialStore& store, Confirmer* confirmer, const fs::path& home,
                             const BoundArgs& args) {
                   return credentials::delete_managed_api_key(store, confirmer, home,
                                                              args.text("envKey"));
               }),
               order::on({order::kKeyring}));
    // Registered without with_store, so it also works when the context has no credential store,
    // and without the keyring order the commands above carry. Label and category are optional;
    // envKey is read as a plain text argument.
    bodies.add("remember_managed_api_field",
               [](CommandContext&, const BoundArgs& args) -> Result<json> {
                   return credentials::remember_managed_field(
                       args.text("envKey"), args.opt_text("label"), args.opt_text("category"));
               });
    bodies.add("remember_managed_api_fields",
               [](CommandContext&, const BoundArgs& args) -> Result<json> {
                   // The whole "fields" value is passed on as it came; nothing about its shape is
                   // checked at this point.
                   return credentials::remember_managed_fields(args.value("fields"));
               });
}

}  // namespace qv
