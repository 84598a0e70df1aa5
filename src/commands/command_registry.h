#pragma once
// The bodies behind the command table. Each subsystem registers its own bodies by name; a name
// of the table with no body yet answers that it is not available in this build.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/command_args.h"
#include "commands/command_context.h"
#include "core/result.h"

namespace qv {

using CommandBody = std::function<Result<nlohmann::json>(CommandContext&, const BoundArgs&)>;

class CommandBodies {
  public:
    void add(std::string_view name, CommandBody body);
    const CommandBody* find(std::string_view name) const;

  private:
    std::map<std::string, CommandBody, std::less<>> bodies_;
};

// The reply for a command whose body a later part of the program provides.
Error not_available(std::string_view command);

}  // namespace qv
