#include "lib/command_registry.h"

#include "lib/builtin_commands.h"
#include "runtime/credentials/credentials.h"
#include "lib/documents.h"
#include "runtime/gateways/health.h"
#include "runtime/hermes/hermes_commands.h"

namespace qv {

void CommandBodies::add(std::string_view name, CommandBody body) {
    bodies_[std::string(name)] = std::move(body);
}

const CommandBody* CommandBodies::find(std::string_view name) const {
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second;
}

CommandBodies all_command_bodies() {
    CommandBodies bodies;
    register_builtin_commands(bodies);
    register_credential_commands(bodies);
    register_document_commands(bodies);
    register_hermes_commands(bodies);
    gateways::register_gateway_commands(bodies);
    return bodies;
}

}  // namespace qv
