// The resolved capability table, its check and the link opener's URL scope.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/capabilities.h"
#include "commands/command_table.h"

namespace qv {
namespace {

// Builds the command authority and checks it from several sides: the names it grants, the
// manifests behind them, its answer for a given call origin, and the URL scope held for the opener
// plugin. The authority tests share one const instance, built on first use, so none depends on
// another having run before it. Counts and names are compared exactly, so granting or dropping a
// single command breaks more than one expectation. The pattern test at the end needs no authority
// and exercises the text matching alone.
const CommandAuthority& table() {
    static const CommandAuthority authority = CommandAuthority::build();
    return authority;
}

// A default-constructed origin counts as a local call from the main window. The refused origins
// further down start from the same default and change either the labels or the local flag and URL.
CallOrigin main_local() {
    return CallOrigin{};
}

TEST(CapabilityTable, ResolvesToTheAppCommandsAndThePluginDefaultSets) {
    auto names = table().allowed_names();
    // 187 is 94 plugin commands plus the 93 names that allow-app-ipc lists in the next test. The
    // check is fatal because the neighbour checks below index into this list.
    ASSERT_EQ(names.size(), 187u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    auto plugin_count = std::count_if(names.begin(), names.end(), [](const std::string& n) {
        return n.rfind("plugin:", 0) == 0;
    });
    EXPECT_EQ(plugin_count, 94);
    EXPECT_EQ(table().denied_count(), 0u);
    for (const auto& spec : command_table()) {
        EXPECT_TRUE(table().allows(spec.name, main_local())) << spec.name;
    }

    // Per plugin, how many of its commands are granted.
    std::map<std::string, int> per_plugin;
    // The prefix is seven characters long, so "plugin:event|listen" has its bar at 12 and
    // substr(7, 5) yields "event".
    for (const auto& n : names) {
        if (n.rfind("plugin:", 0) != 0) continue;
        per_plugin[n.substr(7, n.find('|') - 7)]++;
    }
    // These add up to the 94 counted above. Each equals the size of that plugin's default set in
    // the next test, except opener, whose three members grant only two commands.
    const std::map<std::string, int> expected = {
        {"app", 8},  {"event", 4},     {"image", 5}, {"menu", 22},   {"opener", 2},
        {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
    EXPECT_EQ(per_plugin, expected);
    // Bare names sort around "plugin:" bytewise.
    auto first_plugin = std::find_if(names.begin(), names.end(), [](const std::string& n) {
        return n.rfind("plugin:", 0) == 0;
    });
    // Stepping back from begin() would be undefined, so this check has to stop the test. Sorting
    // keeps the plugin names in one block: "persist" < "plugin:" < "preview", and first_plugin +
    // 94 is the first name after the block.
    ASSERT_NE(first_plugin, names.begin());
    EXPECT_EQ(*(first_plugin - 1), "persist_skill_shortcut");
    EXPECT_EQ(*(first_plugin + 94), "preview_dismiss_agent");
}

TEST(CapabilityTable, CatalogueHasTwelveManifestsAndTheirPermissions) {
    const auto& manifests = table().manifests();
    ASSERT_EQ(manifests.size(), 12u);
    EXPECT_EQ(manifests.begin()->first, "__app-acl__");
    // Each pair is the number of default set members, then the number of permissions. The second
    // numbers add up to the 334 checked after the loop.
    const std::map<std::string, std::pair<std::size_t, std::size_t>> expected = {
        {"__app-acl__", {0, 1}},   {"core", {9, 0}},           {"core:app", {8, 30}},
        {"core:event", {4, 8}},    {"core:image", {5, 10}},    {"core:menu", {22, 44}},
        {"core:path", {8, 16}},    {"core:resources", {1, 2}}, {"core:tray", {12, 24}},
        {"core:webview", {4, 36}}, {"core:window", {28, 156}}, {"opener", {3, 7}}};
    std::size_t total = 0;
    for (const auto& [key, counts] : expected) {
        const auto& m = manifests.at(key);
        // A manifest without a default set and one with an empty set both count as 0 here.
        std::size_t set_size = m.default_set ? m.default_set->members.size() : 0;
        EXPECT_EQ(set_size, counts.first) << key;
        EXPECT_EQ(m.permissions.size(), counts.second) << key;
        total += m.permissions.size();
    }
    EXPECT_EQ(total, 334u);
    EXPECT_EQ(manifests.at("__app-acl__").permissions.at("allow-app-ipc").allowed_commands.size(),
              93u);
    EXPECT_EQ(manifests.at("core:tray").permissions.at("allow-set-icon").allowed_commands,
              std::vector<std::string>{"set_icon"});
    EXPECT_EQ(manifests.at("core:tray").permissions.at("deny-set-icon").denied_commands,
              std::vector<std::string>{"set_icon"});
}

TEST(CapabilityTable, AdmitsExactlyTheGrantedCallsOfTheMainWindow) {
    CallOrigin other_window;
    other_window.window_label = other_window.webview_label = "settings";
    CallOrigin main_upper;
    // Window and webview labels change together, so neither can match "main" by itself. "Main"
    // shows that case matters, "main2" that a matching prefix is not enough.
    main_upper.window_label = main_upper.webview_label = "Main";
    CallOrigin main_suffix;
    main_suffix.window_label = main_suffix.webview_label = "main2";
    CallOrigin remote;
    remote.local = false;
    remote.url = "https://example.test/";

    struct Case {
        const char* name;
        CallOrigin origin;
        bool allowed;
    };
    // The refusals first vary the name with the origin left at main: commands not granted, unknown
    // names, and a known name in the wrong case. The last five keep a granted name and vary the
    // origin, so there only the origin can cause the refusal.
    const Case cases[] = {
        {"load_settings", main_local(), true},
        {"plugin:event|listen", main_local(), true},
        {"plugin:opener|reveal_item_in_dir", main_local(), true},
        {"plugin:window|internal_toggle_maximize", main_local(), true},
        {"plugin:app|toolkit_version", main_local(), true},
        {"plugin:resources|close", main_local(), true},
        {"plugin:opener|open_path", main_local(), false},
        {"plugin:window|set_title", main_local(), false},
        {"plugin:app|app_hide", main_local(), false},
        {"plugin:app|app_show", main_local(), false},
        {"plugin:webview|create_webview", main_local(), false},
        {"no_such_command", main_local(), false},
        {"plugin:nothing|here", main_local(), false},
        {"Load_settings", main_local(), false},
        {"load_settings", other_window, false},
        {"load_settings", main_upper, false},
        {"load_settings", main_suffix, false},
        {"load_settings", remote, false},
        {"plugin:event|listen", remote, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table().allows(c.name, c.origin), c.allowed)
            << c.name << " from " << c.origin.window_label << (c.origin.local ? "" : " remote");
    }
    EXPECT_EQ(acl_refusal("plugin:opener|open_path"),
              "Command plugin:opener|open_path not allowed by ACL");
}

TEST(CapabilityTable, GrantsAreLocalToTheMainWindow) {
    auto grants = table().authorize_call("save_settings", main_local());
    // The result must be present and hold exactly one grant before front() is dereferenced.
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), 1u);
    const AllowedCommand& g = *grants->front();
    EXPECT_TRUE(g.local);
    ASSERT_EQ(g.windows.size(), 1u);
    EXPECT_EQ(g.windows[0].text(), "main");
    // An empty webview list does not block the call: the window pattern is enough for this grant
    // to apply.
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope_ref);
}

TEST(CapabilityTable, OpenerScopeAdmitsWebMailAndPhoneAddressesOnly) {
    const ScopeValues* scope = table().global_scope("opener");
    // The scope comes back as a pointer that may be null, and everything below dereferences it.
    ASSERT_NE(scope, nullptr);
    ASSERT_EQ(scope->allow.size(), 4u);
    EXPECT_TRUE(scope->deny.empty());
    struct Case {
        const char* url;
        std::optional<std::string> with;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"https://example.test/a?b", {}, {}},
        {"http://127.0.0.1:8642/", {}, {}},
        {"mailto:someone@example.test", {}, {}},
        {"tel:+123", {}, {}},
        {"file:///etc/passwd", {}, "Not allowed to open url file:///etc/passwd"},
        {"HTTPS://example.test/", {}, "Not allowed to open url HTTPS://example.test/"},
        {"javascript:alert(1)", {}, "Not allowed to open url javascript:alert(1)"},
        {"https://example.test/", "firefox",
         "Not allowed to open url https://example.test/ with firefox"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opener_url_refusal(*scope, c.url, c.with), c.refusal) << c.url;
    }
}

TEST(WildcardPattern, MatchesWholeTexts) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A star also matches an empty run, so "a*b*c" takes "abc". The fixed parts may not overlap:
    // "a*a" needs two characters, and the single "a" cannot serve as both ends.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"*", "", true},
        {"*", "any/thing", true},
        {"https://*", "https://a/b", true},
        {"https://*", "http://a", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "acb", false},
        {"a*a", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WildcardPattern(c.pattern).matches(c.text), c.matches)
            << c.pattern << " vs " << c.text;
    }
}

}  // namespace
}  // namespace qv
