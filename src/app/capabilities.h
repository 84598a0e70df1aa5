#pragma once
// Which commands a page may call. Two layers, both fixed at build time:
//  - the catalogue: one permission manifest for the application and one per shell plugin, each
//    with named permissions that allow or deny commands and a default set;
//  - the resolved table: what granting `allow-app-ipc`, "core:default" and "opener:default" to the
//    window "main", for pages of the program's own origin, gives. The check before any command or
//    plugin runs reads only the resolved table.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.h"

namespace qv {

// A label pattern: "*" stands for any run of characters (empty and "/" included), every other
// character for itself. Compiled once when the table is built.
class WildcardPattern {
  public:
    explicit WildcardPattern(std::string_view pattern);
    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::vector<std::string> literals_;  // the pattern split at "*"
};

// Allowed and denied scope values of a permission or a plugin (JSON values).
struct ScopeValues {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct CommandPermission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<ScopeValues> scope;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Permission identifiers of the same manifest, or "<manifest key>:default" references.
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::string key;
    std::optional<PermissionSet> default_set;
    std::map<std::string, CommandPermission> permissions;  // by identifier, bytewise
};

// One grant of a command.
struct AllowedCommand {
    bool local = true;                          // local pages only; else remote pages matching...
    std::optional<WildcardPattern> remote_url;  // ...this address pattern
    std::vector<WildcardPattern> windows;
    std::vector<WildcardPattern> webviews;
    std::optional<std::string> scope_ref;
};

// The catalogue of permission manifests, by key.
std::map<std::string, PermissionManifest> permission_catalogue();

// The full name a command of manifest `key` is called by: bare for the application's manifest,
// "plugin:<name>|<command>" for a plugin (the key less a leading "core:").
std::string full_command_name(std::string_view manifest_key, std::string_view command);

class CommandAuthority {
  public:
    // The table for the window "main" on the program's own origin.
    static CommandAuthority build();

    // The grants that apply to this call, or none when it must be refused.
    std::optional<std::vector<const AllowedCommand*>> authorize_call(
        std::string_view full_name, const CallOrigin& origin) const;
    bool allows(std::string_view full_name, const CallOrigin& origin) const;

    std::size_t allowed_count() const { return allowed_.size(); }
    std::vector<std::string> allowed_names() const;
    std::size_t denied_count() const { return denied_.size(); }
    // The scope stored for a plugin's manifest key ("opener"), or none.
    const ScopeValues* global_scope(std::string_view manifest_key) const;
    const std::map<std::string, PermissionManifest>& manifests() const { return manifests_; }

  private:
    std::map<std::string, PermissionManifest> manifests_;
    std::map<std::string, std::vector<AllowedCommand>, std::less<>> allowed_;
    std::map<std::string, std::vector<AllowedCommand>, std::less<>> denied_;
    std::map<std::string, ScopeValues, std::less<>> global_scopes_;
    bool check_app_commands_ = true;
};

// "Command <name> not allowed by ACL"
std::string acl_refusal(std::string_view full_name);

// The link opener's test of one URL against its scope: none when it may be opened, else the
// refusal "Not allowed to open url <url>[ with <program>]". Patterns match the whole URL,
// case-sensitively; an entry that names no program does not admit a call that names one.
std::optional<std::string> opener_url_refusal(const ScopeValues& scope, std::string_view url,
                                              const std::optional<std::string>& with);

}  // namespace qv
