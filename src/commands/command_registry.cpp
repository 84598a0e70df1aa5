/*
 * Stores each command's body and ordering rule under one name, so the dispatcher can look up
 * either.
 */
#include "commands/command_registry.h"

namespace qv {

void CommandBodies::add(std::string_view name, CommandBody body, CommandOrder order) {
    // Registering a name again replaces both its body and its order.
    bodies_[std::string(name)] = Entry{std::move(body), std::move(order)};
}

const CommandBody* CommandBodies::find(std::string_view name) const {
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second.body;
}

const CommandOrder& CommandBodies::order_of(std::string_view name) const {
    // Static, so the returned reference stays valid for unknown names.
    static const CommandOrder fallback = order::documents();
    auto it = bodies_.find(name);
    return it == bodies_.end() ? fallback : it->second.order;
}

}  // namespace qv
