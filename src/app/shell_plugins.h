#pragma once
// The shell's own plugin commands ("plugin:<name>|<command>") that a granted call reaches after
// the capability check: the event channel (listen, unlisten, emit, emit_to), resources, the link
// opener, and the application and window queries. Granted commands that mean nothing on this
// platform answer with an error of their own, never with the capability refusal.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "app/app_config.h"
#include "app/capabilities.h"
#include "commands/command_args.h"
#include "commands/dispatcher.h"
#include "platform/opener.h"
#include "platform/shell.h"

namespace qv {

class ShellPlugins {
  public:
    ShellPlugins(const CommandAuthority& authority, ProductInfo product, ShellPort* port,
                 platform::Opener* opener);

    // Answers a granted plugin call; every call gets exactly one reply.
    void handle(const std::string& name, const Payload& payload, const CallOrigin& origin,
                const ReplyFn& reply);

    // A native event: delivered to the page when the page listens for it.
    void emit(const std::string& name, const nlohmann::json& payload);
    bool has_listener(const std::string& name) const;
    // The page that listened is gone (a new document was committed): nothing is delivered until
    // the next one listens.
    void forget_listeners();

    // Opens an address with the desktop's default program when the opener's URL scope allows it;
    // otherwise the scope's refusal ("Not allowed to open url ...").
    Status open_url(const std::string& url, const std::optional<std::string>& with = {});

  private:
    Result<nlohmann::json> event_call(const std::string& command, const nlohmann::json& args);
    Result<nlohmann::json> opener_call(const std::string& command, const nlohmann::json& args);
    Result<nlohmann::json> app_call(const std::string& command);
    Result<nlohmann::json> window_call(const std::string& command);

    const CommandAuthority& authority_;
    ProductInfo product_;
    ShellPort* port_;
    platform::Opener* opener_;
    mutable std::mutex mu_;
    std::map<std::string, std::set<std::int64_t>> listeners_;  // event -> handler ids
};

// "plugin:<plugin>|<command>" split into its two parts; none for a bare name.
std::optional<std::pair<std::string, std::string>> split_plugin_name(const std::string& name);

// The answer of a granted command that has no meaning here.
Error plugin_unsupported(const std::string& name);

}  // namespace qv
