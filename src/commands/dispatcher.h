#pragma once
// The native end of the command channel: matches a name against the command table, binds the
// arguments, runs the body (a synchronous command in the ordered executor behind the earlier
// commands on what it touches, an asynchronous one in the worker pool) and sends exactly one
// reply. Nothing a body does (an error, an exception) escapes as anything but an error reply.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_args.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/executors.h"
#include "commands/ordered_executor.h"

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
    CommandDispatcher(CommandContext ctx, CommandBodies bodies, OrderedExecutor& ordered,
                      Executor& pool);

    // False only when the name is not a command; the caller then answers "not found". Every
    // accepted call gets one reply through call.reply, from the thread that ran it.
    bool dispatch(Call call);

  private:
    struct JoinGroup;

    void dispatch_ordered(const CommandSpec& spec, Call call);

    CommandContext ctx_;
    CommandBodies bodies_;
    OrderedExecutor& ordered_;
    Executor& pool_;
    std::mutex join_mu_;
    // Joining calls not yet answered, by command and keys; the running or queued call holds the
    // group, so a dropped call takes its joiners' answers with it.
    std::map<std::string, std::weak_ptr<JoinGroup>> joins_;
};

}  // namespace qv
