#include "commands/command_registry.h"

namespace qv {

void CommandBodies::add(std::string_view name, CommandBody body) {
    bodies_[std::string(name)] = std::move(body);
}

const CommandBody* CommandBodies::find(std::string_view name) const {
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second;
}

}  // namespace qv
