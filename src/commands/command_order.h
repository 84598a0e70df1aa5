#pragma once
// What a synchronous command touches, which decides which other commands it keeps its call order
// with (see ordered_executor.h). Every subsystem says it beside the body it registers:
//   documents   the per-user documents and the runtime's files, edited quickly (the default);
//   keyring     the system's credential store, which may take up to its deadline to answer;
//   gateway:X   one gateway ("gateway:master", "gateway:<profile>"); "gateway:*" all of them;
//   and the other long-running things by name (bridge, n8n, kanban, appearance:<series>).
// A command that only asks (a health probe, a version probe, a cancel) names nothing and runs at
// once. A joining command's call, made while an earlier call of it on the same keys has not yet
// answered, gets that call's answer instead of running again (one gateway start, one launcher).

#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using OrderKeys = std::vector<std::string>;

struct CommandOrder {
    // The keys of one call, from its payload (an object, or null for a byte payload). Runs on the
    // thread that receives the call: it only looks members up.
    std::function<OrderKeys(const nlohmann::json& payload)> keys;
    bool joins = false;
};

namespace order {

inline constexpr std::string_view kDocuments = "documents";
inline constexpr std::string_view kKeyring = "keyring";
inline constexpr std::string_view kMasterGateway = "gateway:master";
inline constexpr std::string_view kAllGateways = "gateway:*";
inline constexpr std::string_view kBridge = "bridge";
inline constexpr std::string_view kN8n = "n8n";
inline constexpr std::string_view kKanban = "kanban";
inline constexpr std::string_view kBrowserTool = "browser-use";

// Fixed keys.
CommandOrder on(std::initializer_list<std::string_view> keys);
// The per-user documents: the default of every synchronous command.
CommandOrder documents();
// Nothing: the call runs at once beside anything.
CommandOrder at_once();
// A joining order on fixed keys.
CommandOrder joining(CommandOrder order);
// The text member `member` of the payload, made into a key by `make` (for example the gateway of
// the profile a call names); `absent` when the member is missing or not a text.
CommandOrder by_member(std::string member, std::function<OrderKeys(const std::string&)> make,
                       OrderKeys absent);
// The gateway of the agent or profile that the payload's text member `member` names; every
// gateway when the member is missing.
CommandOrder gateway_named(std::string member);
// The gateway key of one agent or profile name: "gateway:" and the name trimmed and
// ASCII-lower-cased, as the program's folder lookups compare agent names.
std::string gateway_key(std::string_view agent);

}  // namespace order

}  // namespace qv
