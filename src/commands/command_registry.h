#pragma once
// The bodies behind the command table. Each subsystem registers its own bodies by name, with what
// each synchronous one touches (command_order.h); a name of the table with no body yet answers
// that it is not available in this build.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/command_args.h"
#include "commands/command_context.h"
#include "commands/command_order.h"
#include "core/result.h"

namespace qv {

using CommandBody = std::function<Result<nlohmann::json>(CommandContext&, const BoundArgs&)>;

class CommandBodies {
  public:
    void add(std::string_view name, CommandBody body, CommandOrder order = order::documents());
    const CommandBody* find(std::string_view name) const;
    // The order a synchronous command keeps; the documents' order for a name with no body.
    const CommandOrder& order_of(std::string_view name) const;

  private:
    struct Entry {
        CommandBody body;
        CommandOrder order;
    };
    std::map<std::string, Entry, std::less<>> bodies_;
};

// The reply for a command whose body a later part of the program provides.
Error not_available(std::string_view command);

}  // namespace qv
