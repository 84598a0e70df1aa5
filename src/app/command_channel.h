#pragma once
// The path of one call from the page: the capability check, then a shell plugin (for
// "plugin:<name>|<command>") or the command dispatcher. Every call gets exactly one reply.

#include <functional>
#include <string>

#include "app/capabilities.h"
#include "commands/dispatcher.h"

namespace qv {

// Answers a granted plugin call; returns false when it does not know the command.
using PluginHandler = std::function<bool(const std::string& name, const Payload& payload,
                                         const CallOrigin& origin, ReplyFn& reply)>;

class CommandChannel {
  public:
    CommandChannel(const CommandAuthority& authority, CommandDispatcher& dispatcher);

    void set_plugin_handler(PluginHandler handler) { plugins_ = std::move(handler); }
    void call(const std::string& name, Payload payload, const CallOrigin& origin, ReplyFn reply);

  private:
    const CommandAuthority& authority_;
    CommandDispatcher& dispatcher_;
    PluginHandler plugins_;
};

}  // namespace qv
