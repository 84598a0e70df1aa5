/*
 * Builds a table of command grants once, then decides calls from it. `CommandAuthority::build`
 * makes the catalogue, and a `Resolver` expands a few named items of it into maps of allowed
 * commands, denied commands and scopes. `authorize_call` looks a full name up in those maps and
 * keeps the grants that fit the call's origin. Lookup is by exact string, so callers must spell
 * names as `full_command_name` does. `opener_url_refusal` is a separate test of one URL against a
 * list of scope values.
 */
#include "app/capabilities.h"

#include <algorithm>
#include <stdexcept>

#include "commands/command_table.h"

namespace qv {

namespace {

using json = nlohmann::json;

// `full_command_name` treats this key specially: its commands keep their bare names, while other
// keys give "plugin:" names.
constexpr std::string_view kAppManifest = "__app-acl__";
// Holds no "*", so as a pattern it matches this exact window label and no other.
constexpr std::string_view kMainWindow = "main";

// The views refer to string literals, which last as long as the program; a row filled from
// temporary strings would leave them dangling.
struct PluginCatalogue {
    std::string_view key;
    std::vector<std::string_view> commands;     // in the catalogue's order
    std::vector<std::string_view> default_set;  // commands whose "allow-" permission it lists
};

// The shell's plugins: every command of a plugin has an "allow-" and a "deny-" permission; the
// default set lists only "allow-" permissions.
const std::vector<PluginCatalogue>& plugin_catalogue() {
    // Built on the first call and shared afterwards. A name in a default set must also stand in
    // the row's command list: permissions are made from that list alone, and a member without one
    // makes `Resolver::grant` throw while the table is built.
    static const std::vector<PluginCatalogue> plugins = {
        {"core:app",
         {"app_hide", "app_show", "bundle_type", "default_window_icon",
          "fetch_data_store_identifiers", "identifier", "name", "register_listener",
          "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
          "supports_multiple_windows", "toolkit_version", "version"},
         {"version", "name", "toolkit_version", "identifier", "bundle_type", "register_listener",
          "remove_listener", "supports_multiple_windows"}},
        {"core:event",
         {"emit", "emit_to", "listen", "unlisten"},
         {"listen", "unlisten", "emit", "emit_to"}},
        {"core:image",
         {"from_bytes", "from_path", "new", "rgba", "size"},
         {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "set_as_windows_menu_for_nsapp",
          "set_as_help_menu_for_nsapp",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"},
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"core:resources", {"close"}, {"close"}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"}},
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
          "set_webview_background_color", "set_webview_focus", "set_webview_position",
          "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
          "webview_position", "webview_show", "webview_size"},
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window",
         {"activity_name",
          "available_monitors",
          "center",
          "close",
          "create",
          "current_monitor",
          "cursor_position",
          "destroy",
          "get_all_windows",
          "hide",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "maximize",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "request_user_attention",
          "scale_factor",
          "scene_identifier",
          "set_always_on_bottom",
          "set_always_on_top",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_effects",
          "set_enabled",
          "set_focus",
          "set_focusable",
          "set_fullscreen",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_overlay_icon",
          "set_position",
          "set_progress_bar",
          "set_resizable",
          "set_shadow",
          "set_simple_fullscreen",
          "set_size",
          "set_size_constraints",
          "set_skip_taskbar",
          "set_theme",
          "set_title",
          "set_title_bar_style",
          "set_visible_on_all_workspaces",
          "show",
          "start_dragging",
          "start_resize_dragging",
          "theme",
          "title",
          "toggle_maximize",
          "unmaximize",
          "unminimize"},
         {"get_all_windows",    "scale_factor",
          "inner_position",     "outer_position",
          "inner_size",         "outer_size",
          "is_fullscreen",      "is_minimized",
          "is_maximized",       "is_focused",
          "is_decorated",       "is_resizable",
          "is_maximizable",     "is_minimizable",
          "is_closable",        "is_visible",
          "is_enabled",         "title",
          "current_monitor",    "primary_monitor",
          "monitor_from_point", "available_monitors",
          "cursor_position",    "theme",
          "is_always_on_top",   "activity_name",
          "scene_identifier",   "internal_toggle_maximize"}},
        {"opener",
         {"open_path", "open_url", "reveal_item_in_dir"},
         {"open_url", "reveal_item_in_dir"}},
    };
    return plugins;
}

// Permission identifiers use dashes where command names use underscores, so "open_url" becomes
// "open-url". Two commands that differ only in that character would share one identifier.
std::string dashed(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

std::string allow_id(std::string_view command) {
    return "allow-" + dashed(command);
}

// Turns a row into a manifest: "open_url" gives "allow-open-url", which allows the command, and
// "deny-open-url", which denies it. Nothing takes effect here; a permission counts only once the
// `Resolver` grants it.
PermissionManifest plugin_manifest(const PluginCatalogue& plugin) {
    PermissionManifest manifest;
    manifest.key = plugin.key;
    for (auto command : plugin.commands) {
        std::string c(command);
        // `emplace` keeps the first entry, so a command listed twice in a row changes nothing.
        manifest.permissions.emplace(allow_id(command),
                                     CommandPermission{allow_id(command), {c}, {}, {}});
        std::string deny = "deny-" + dashed(command);
        manifest.permissions.emplace(deny, CommandPermission{deny, {}, {c}, {}});
    }
    PermissionSet set{"default", "", {}};
    // Members are identifiers, not command names, because the `Resolver` looks them up among the
    // permissions built above.
    for (auto command : plugin.default_set) set.members.push_back(allow_id(command));
    manifest.default_set = std::move(set);
    return manifest;
}

// The link opener's scope: web, mail and telephone addresses, no program named.
ScopeValues default_url_scope() {
    ScopeValues scope;
    // Each pattern has to cover the whole URL: "tel:*" admits "tel:" followed by anything. The
    // entries have no "app" field, so `opener_url_refusal` does not let them admit a call that
    // names a program.
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        scope.allow.push_back(json{{"url", pattern}});
    }
    return scope;
}

// The one form of grant the `Resolver` hands out. The webview list stays empty, so the window
// label alone decides, and a webview labelled "main" in another window gets nothing from it.
AllowedCommand local_main_grant() {
    AllowedCommand grant;
    grant.local = true;
    grant.windows.emplace_back(kMainWindow);
    return grant;
}

// Locality must agree in both directions: a local grant does not serve a remote page, nor a remote
// grant a local one. A remote grant without an address pattern applies to nothing.
bool grant_applies(const AllowedCommand& grant, const CallOrigin& origin) {
    if (grant.local != origin.local) return false;
    if (!grant.local && !(grant.remote_url && grant.remote_url->matches(origin.url))) return false;
    auto any = [](const std::vector<WildcardPattern>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const WildcardPattern& p) { return p.matches(label); });
    };
    // One matching label is enough, from either list. An empty list matches nothing, so a grant
    // with both lists empty applies to no call.
    return any(grant.webviews, origin.webview_label) || any(grant.windows, origin.window_label);
}

// Expands items into the caller's maps and keeps no results of its own. It holds the manifests by
// reference, so they must outlive it and be filled before the first grant.
class Resolver {
  public:
    explicit Resolver(const std::map<std::string, PermissionManifest>& manifests)
        : manifests_(manifests) {}

    // Grants one item: "<key>:default" (a default set) or "<key>:<permission>".
    void grant(std::string_view key, std::string_view item,
               std::map<std::string, std::vector<AllowedCommand>, std::less<>>& allowed,
               std::map<std::string, std::vector<AllowedCommand>, std::less<>>& denied,
               std::map<std::string, ScopeValues, std::less<>>& scopes) const {
        // An unknown key throws, as do a missing default set and an unknown permission below, so a
        // misspelt built-in name stops the build of the table instead of silently dropping a
        // grant.
        const PermissionManifest& manifest = at(key);
        if (item == "default") {
            if (!manifest.default_set) throw std::logic_error("manifest without default set");
            // Default sets may refer to other default sets, and the recursion follows them. A set
            // must not reach itself through its members, since nothing else would end the descent.
            for (const auto& member : manifest.default_set->members) {
                // The last colon is the one that separates, since keys contain colons too:
                // "core:path:default" splits into "core:path" and "default". Splitting at the
                // first would look for "path:default" under "core".
                auto colon = member.rfind(':');
                if (colon != std::string::npos && member.substr(colon + 1) == "default") {
                    grant(member.substr(0, colon), "default", allowed, denied, scopes);
                } else {
                    // A plain member such as "allow-open-url" belongs to the manifest whose set is
                    // being expanded, so the key stays the same.
                    grant(key, member, allowed, denied, scopes);
                }
            }
            return;
        }
        // This map has the default comparator, so a lookup needs a real `std::string`; the maps of
        // `CommandAuthority` use `std::less<>` and take a view directly.
        auto it = manifest.permissions.find(std::string(item));
        if (it == manifest.permissions.end()) throw std::logic_error("unknown permission");
        const CommandPermission& permission = it->second;
        for (const auto& c : permission.allowed_commands) {
            // Grants add up: a command reached through two permissions gets two entries under one
            // name, and `allowed_count` still counts it once.
            allowed[full_command_name(key, c)].push_back(local_main_grant());
        }
        for (const auto& c : permission.denied_commands) {
            denied[full_command_name(key, c)].push_back(local_main_grant());
        }
        // Only a permission that names no command puts its scope under the manifest key, as
        // "allow-default-urls" does. The values are appended, so several such permissions combine.
        if (permission.scope && permission.allowed_commands.empty() &&
            permission.denied_commands.empty()) {
            auto& scope = scopes[std::string(key)];
            scope.allow.insert(scope.allow.end(), permission.scope->allow.begin(),
                               permission.scope->allow.end());
            scope.deny.insert(scope.deny.end(), permission.scope->deny.begin(),
                              permission.scope->deny.end());
        }
    }

  private:
    const PermissionManifest& at(std::string_view key) const {
        auto it = manifests_.find(std::string(key));
        if (it == manifests_.end()) throw std::logic_error("unknown manifest");
        return it->second;
    }
    const std::map<std::string, PermissionManifest>& manifests_;
};

}  // namespace

// Splits at every star, so n stars give n + 1 literals, some perhaps empty: "a*b" gives "a" and
// "b", "*" gives two empty ones, and a pattern without a star gives just itself.
WildcardPattern::WildcardPattern(std::string_view pattern) : text_(pattern) {
    std::size_t start = 0;
    while (true) {
        auto star = pattern.find('*', start);
        // After the last star `star` is npos, and the count is then larger than what remains;
        // `substr` cuts it to the end of the pattern.
        literals_.emplace_back(pattern.substr(start, star - start));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
}

// The first and last literals are fixed to the ends of the text, and those between are searched
// for in order. Taking the leftmost find each time is enough, because it leaves the most room for
// the literals that follow.
bool WildcardPattern::matches(std::string_view text) const {
    if (literals_.size() == 1) return text == literals_[0];
    const std::string& first = literals_.front();
    const std::string& last = literals_.back();
    // Keeps prefix and suffix from sharing characters: "ab*ba" must not match "aba", where 3 is
    // less than 2 + 2. It also keeps the `substr` positions below in range.
    if (text.size() < first.size() + last.size()) return false;
    if (text.substr(0, first.size()) != first) return false;
    if (text.substr(text.size() - last.size()) != last) return false;
    std::size_t pos = first.size();
    const std::size_t end = text.size() - last.size();
    for (std::size_t i = 1; i + 1 < literals_.size(); ++i) {
        // The text is cut before the suffix so that a middle literal can't use its characters:
        // "a*b*b" fails on "ab", as the one "b" belongs to the suffix. An empty literal from "**"
        // is found at once and moves nothing.
        auto found = text.substr(0, end).find(literals_[i], pos);
        if (found == std::string_view::npos) return false;
        pos = found + literals_[i].size();
    }
    return true;
}

// "core:window" with "close" gives "plugin:window|close", and "opener" with "open_url" gives
// "plugin:opener|open_url".
std::string full_command_name(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == kAppManifest) return std::string(command);
    std::string_view plugin = manifest_key;
    if (plugin.substr(0, 5) == "core:") plugin.remove_prefix(5);
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Makes a fresh catalogue at each call. It only describes what could be granted;
// `CommandAuthority::build` chooses what is.
std::map<std::string, PermissionManifest> permission_catalogue() {
    std::map<std::string, PermissionManifest> catalogue;

    PermissionManifest app;
    app.key = kAppManifest;
    CommandPermission ipc{"allow-app-ipc", {}, {}, {}};
    // Every row of the command table is included, and `build` grants this permission, so adding a
    // command there also opens it to local pages in the main window.
    for (const auto& spec : command_table()) ipc.allowed_commands.emplace_back(spec.name);
    // A pair initialises its first member before its second, so the key is copied before the
    // record that holds it is moved from.
    app.permissions.emplace(ipc.identifier, std::move(ipc));
    catalogue.emplace(app.key, std::move(app));

    PermissionManifest core;
    core.key = "core";
    PermissionSet core_default{"default", "", {}};
    // "core" has no permissions of its own, only these references. A new "core:" plugin row must
    // be named here too, or its default set is not granted.
    for (const char* key : {"core:path", "core:event", "core:window", "core:webview", "core:app",
                            "core:image", "core:resources", "core:menu", "core:tray"}) {
        core_default.members.push_back(std::string(key) + ":default");
    }
    core.default_set = std::move(core_default);
    catalogue.emplace(core.key, std::move(core));

    for (const auto& plugin : plugin_catalogue()) {
        auto manifest = plugin_manifest(plugin);
        catalogue.emplace(manifest.key, std::move(manifest));
    }
    // Must follow the loop, which creates the "opener" manifest and its default set. The added
    // permission names no command, so its URL patterns end up as the global scope of "opener".
    auto& opener = catalogue.at("opener");
    opener.permissions.emplace(
        "allow-default-urls", CommandPermission{"allow-default-urls", {}, {}, default_url_scope()});
    opener.default_set->members.push_back("allow-default-urls");
    return catalogue;
}

// The manifests are stored first because the resolver reads them in place. Afterwards the resolved
// maps hold their own copies and checks no longer consult the catalogue.
CommandAuthority CommandAuthority::build() {
    CommandAuthority authority;
    authority.manifests_ = permission_catalogue();
    Resolver resolver(authority.manifests_);
    // The one capability of the program: the window "main", local pages only.
    for (auto [key, item] :
         {std::pair<std::string_view, std::string_view>{kAppManifest, "allow-app-ipc"},
          {"core", "default"},
          {"opener", "default"}}) {
        // The three items lead only to allowing permissions and one scope, so the denied map stays
        // empty.
        resolver.grant(key, item, authority.allowed_, authority.denied_, authority.global_scopes_);
    }
    return authority;
}

// Returns at least one grant or nothing, not an empty list. The pointers lead into the allowed
// map, so they hold only while this object lives unchanged.
std::optional<std::vector<const AllowedCommand*>> CommandAuthority::authorize_call(
    std::string_view full_name, const CallOrigin& origin) const {
    // A denial goes by name alone: it wins over any grant, and the origin stored with it is not
    // compared.
    if (denied_.find(full_name) != denied_.end()) return std::nullopt;
    auto it = allowed_.find(full_name);
    if (it == allowed_.end()) return std::nullopt;
    std::vector<const AllowedCommand*> grants;
    for (const auto& grant : it->second) {
        if (grant_applies(grant, origin)) grants.push_back(&grant);
    }
    if (grants.empty()) return std::nullopt;
    return grants;
}

bool CommandAuthority::allows(std::string_view full_name, const CallOrigin& origin) const {
    if (authorize_call(full_name, origin)) return true;
    // Bare names would pass unchecked from local pages only if application commands were not
    // checked; this table checks them.
    bool plugin = full_name.substr(0, 7) == "plugin:";
    return !plugin && !check_app_commands_ && origin.local;
}

// Names come out in bytewise order, the order of the map, without regard to denials or origin.
std::vector<std::string> CommandAuthority::allowed_names() const {
    std::vector<std::string> names;
    for (const auto& [name, grants] : allowed_) names.push_back(name);
    return names;
}

// Null means that no scope was collected for the key. "opener" gives four allow patterns,
// "core:window" gives null. The pointer leads into this object's map.
const ScopeValues* CommandAuthority::global_scope(std::string_view manifest_key) const {
    auto it = global_scopes_.find(manifest_key);
    return it == global_scopes_.end() ? nullptr : &it->second;
}

std::string acl_refusal(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

// A URL needs one matching allow entry and no matching deny entry, so an empty scope refuses
// everything. Entries that aren't objects or lack a string "url" are passed over.
std::optional<std::string> opener_url_refusal(const ScopeValues& scope, std::string_view url,
                                              const std::optional<std::string>& with) {
    auto entry_matches = [&](const json& entry) {
        if (!entry.is_object()) return false;
        auto u = entry.find("url");
        if (u == entry.end() || !u->is_string()) return false;
        if (!WildcardPattern(u->get<std::string>()).matches(url)) return false;
        auto app = entry.find("app");
        bool names_program = app != entry.end() && app->is_string();
        // Without a program the URL alone decides, even for an entry that names one. With a
        // program, the entry must name exactly that one.
        if (!with) return true;
        return names_program && app->get<std::string>() == *with;
    };
    // Deny entries are tested on the URL only: an "app" field does not narrow them, so a match
    // refuses the call with or without a program.
    bool denied = std::any_of(scope.deny.begin(), scope.deny.end(), [&](const json& e) {
        auto u = e.is_object() ? e.find("url") : e.end();
        return e.is_object() && u != e.end() && u->is_string() &&
               WildcardPattern(u->get<std::string>()).matches(url);
    });
    bool allowed = std::any_of(scope.allow.begin(), scope.allow.end(), entry_matches);
    if (!denied && allowed) return std::nullopt;
    std::string text = "Not allowed to open url " + std::string(url);
    if (with) text += " with " + *with;
    return text;
}

}  // namespace qv
