/*
 * Two small command bodies that ignore their context and arguments: one answers a constant, the
 * other whether a lookup found something.
 */
#include "app/builtin_commands.h"

#include "runtime/hermes/hermes.h"

namespace qv {

void register_builtin_commands(CommandBodies& bodies) {
    bodies.add(
        "tos_version",
        [](CommandContext&, const BoundArgs&) -> Result<nlohmann::json> {
            return nlohmann::json(kTosVersion);
        },
        order::at_once());
    bodies.add("n8n_is_installed", [](CommandContext&, const BoundArgs&) -> Result<nlohmann::json> {
        // Only presence is reported; the value that was found stays out of the reply.
        return nlohmann::json(hermes::find_n8n_cmd().has_value());
    });
}

}  // namespace qv
