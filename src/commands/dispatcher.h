#pragma once
// The native end of the command channel: matches a name against the command table, binds the
// arguments, runs the body on the serial command thread or the worker pool, and sends exactly one
// reply. Nothing a body does (an error, an exception) escapes as anything but an error reply.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_args.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/executors.h"

namespace qv {

struct Call {
    std::string name;
    Payload payload;
    ReplyFn reply;
};

// {"ok": false, "error": "cancelled"}: the one reply for an action called off.
nlohmann::json cancelled_result();

// Runs one bound call of a command on the current thread; used by the dispatcher's jobs and by
// tests that call a body without threads.
Result<nlohmann::json> run_command(const CommandSpec& spec, const CommandBodies& bodies,
                                   CommandContext& ctx, const Payload& payload);

class CommandDispatcher {
  public:
    CommandDispatcher(CommandContext ctx, CommandBodies bodies, Executor& serial, Executor& pool);

    // False only when the name is not a command; the caller then answers "not found". Every
    // accepted call gets one reply through call.reply, from the thread that ran it.
    bool dispatch(Call call);

  private:
    CommandContext ctx_;
    CommandBodies bodies_;
    Executor& serial_;
    Executor& pool_;
};

}  // namespace qv
