/*
 * Routes a call by its name once the authority has let it pass; authority and dispatcher are held
 * by reference and must outlive the channel.
 */
#include "app/command_channel.h"

namespace qv {

CommandChannel::CommandChannel(const CommandAuthority& authority, CommandDispatcher& dispatcher)
    : authority_(authority), dispatcher_(dispatcher) {}

void CommandChannel::call(const std::string& name, Payload payload, const CallOrigin& origin,
                          ReplyFn reply) {
    // A name without a grant ends here, so a misspelt command is reported as not allowed rather
    // than not found.
    if (!authority_.allows(name, origin)) {
        reply(make_error(acl_refusal(name)));
        return;
    }
    if (name.rfind("plugin:", 0) == 0) {
        // A handler that returns false must not have replied, as the error below would be a second
        // reply.
        if (plugins_ && plugins_(name, payload, origin, reply)) return;
        reply(make_error("plugin command " + name + " is not supported on this platform"));
        return;
    }
    // `reply` is copied, not moved, because it is needed again when the dispatcher declines.
    Call call{name, std::move(payload), reply};
    if (!dispatcher_.dispatch(std::move(call))) {
        reply(make_error("Command " + name + " not found"));
    }
}

}  // namespace qv
