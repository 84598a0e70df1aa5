#pragma once
// The command table: the 93 commands the interface may call, each with its arguments in binding
// order, its reply kind and whether it runs on the serial command thread or as a task.

#include <span>
#include <string_view>
#include <vector>

namespace qv {

enum class ArgKind {
    Text,     // a JSON string, required
    OptText,  // a JSON string, or none when absent or null
    Bool,
    OptBool,
    Number,  // any JSON number, as a double
    OptNumber,
    Port,      // a whole number 0..65535
    Json,      // any JSON value, null included; required
    OptJson,   // any JSON value; absent or null give none
    List,      // a JSON array of anything
    Messages,  // a JSON array of {"role": text, "content": text}
    TextMap,   // a JSON object whose values are all strings
    AppState,  // the shared record, never read from the payload
    RuntimeState,
};

enum class ReplyKind { Json, Text, Bool, Null };
enum class RunMode { Sync, Async };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    ReplyKind reply;
    RunMode mode;
    // True when the body reads nothing from the payload (only shared state or nothing at all).
    bool reads_payload() const;
};

const std::vector<CommandSpec>& command_table();

// Exact, case-sensitive lookup; names outside 11..27 bytes are unknown without comparing.
const CommandSpec* find_command(std::string_view name);

}  // namespace qv
