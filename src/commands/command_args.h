#pragma once
// Binding a call's payload to a command's declared arguments, and the bound values a body reads.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/command_table.h"
#include "core/call.h"
#include "core/result.h"

namespace qv {

struct PlainChatMessage {
    std::string role;
    std::string content;
};

using ArgValue = std::variant<std::monostate, std::string, bool, double, std::uint16_t, json,
                              std::vector<PlainChatMessage>, std::map<std::string, std::string>>;

// The bound arguments of one call, by key. Required kinds are always present once bound.
class BoundArgs {
  public:
    void set(std::string_view key, ArgValue v) { values_[std::string(key)] = std::move(v); }

    const std::string& text(const std::string& key) const;
    std::optional<std::string> opt_text(const std::string& key) const;
    bool boolean(const std::string& key) const;
    std::optional<bool> opt_bool(const std::string& key) const;
    double number(const std::string& key) const;
    std::optional<double> opt_number(const std::string& key) const;
    std::uint16_t port(const std::string& key) const;
    const json& value(const std::string& key) const;  // kinds json, json? (null when none), list
    std::optional<json> opt_json(const std::string& key) const;
    const std::vector<PlainChatMessage>& messages(const std::string& key) const;
    const std::map<std::string, std::string>& text_map(const std::string& key) const;

  private:
    const ArgValue& at(const std::string& key) const;
    std::map<std::string, ArgValue> values_;
};

// Binds in declared order; the first failing argument ends binding with a text that names the
// command and the argument's key. Shared-state arguments are not read from the payload.
Result<BoundArgs> bind_args(const CommandSpec& spec, const Payload& payload);

}  // namespace qv
