#include "runtime/hermes/hermes_commands.h"

#include "runtime/hermes/browser_use_setup.h"
#include "runtime/hermes/discovery.h"
#include "runtime/hermes/installer.h"

namespace qv {

void register_hermes_commands(CommandBodies& bodies) {
    using json = nlohmann::json;
    bodies.add("discover_hermes", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return hermes::discover_hermes();
    });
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
    bodies.add("ensure_browser_use", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return hermes::ensure_browser_use();
    });
}

}  // namespace qv
