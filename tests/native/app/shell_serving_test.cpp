// What the shell answers on its two schemes, and the plugin commands behind the capability check.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/app_context.h"
#include "app/asset_scope.h"
#include "app/command_channel.h"
#include "app/shell_plugins.h"
#include "commands/executors.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Asks the shell for local files, interface pages and plugin commands, and checks the complete
// answers. The file test points both data folder variables at a scratch folder before it builds
// the manifest, and the old values come back when the scope ends. Command tests send a name
// through the channel, which consults the authority first and passes admitted plugin commands to
// ShellPlugins. Those act on a fake port and a fake opener that record what reaches them, so a
// test can also prove that nothing did.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive the change.
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // An empty optional means the variable did not exist, which differs from being set to an
        // empty text: the first is removed again, the second restored as empty.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; the callers pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk when the
    // function returns.
    std::ofstream(p, std::ios::binary) << text;
}

// Escapes the slashes too, so a whole path becomes one segment after the leading slash: "/tmp/a"
// turns into "/%2Ftmp%2Fa".
std::string encoded(const fs::path& p) {
    std::string out = "/";
    // Unsigned matters twice: isalnum is undefined for negative values, and a sign-extended byte
    // would print more than two hex digits.
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminating zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

TEST(AssetScheme, ServesFilesInsideTheScopeOnly) {
    // The process id keeps parallel runs apart, and the removal clears what an earlier run with
    // the same id may have left.
    fs::path home = fs::temp_directory_path() / ("qv-scope-" + std::to_string(getpid()));
    fs::remove_all(home);
    // Both variables must be set before the manifest is built and the first file is asked for. The
    // application's folder under each of them is in scope, while other-app next to it is not.
    ScopedEnv roaming("APPDATA", (home / "roaming").string());
    ScopedEnv local("LOCALAPPDATA", (home / "local").string());
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "px";
    write(home / "roaming/com.quorvinelda.desktop/skins/a.png", png);
    write(home / "local/com.quorvinelda.desktop/b.json", "{}");
    write(home / "roaming/other-app/c.png", png);
    write(home / "documents/secret.txt", "secret");
    fs::create_directories(home / "local/com.quorvinelda.desktop/link");
    // The link's own path lies inside the scope, so comparing path texts cannot catch it; the
    // refusal has to come from following the path on disk.
    fs::create_symlink(home / "documents/secret.txt",
                       home / "local/com.quorvinelda.desktop/link/escape.txt");
    // The clean-up at the end is harmless here because remove_all deletes a link without following
    // it.
    fs::create_directory_symlink("/", home / "roaming/com.quorvinelda.desktop/rootlink");
    // This folder really exists, so "x/../skins/a.png" would lead to a real file, and its 403 is
    // due to the parent step alone.
    fs::create_directories(home / "roaming/com.quorvinelda.desktop/x");
    // "%rf" is no valid escape, so decoding leaves it as it stands and this literal name can be
    // requested.
    write(home / "roaming/com.quorvinelda.desktop/..%rfx", "odd name");

    AppManifest manifest = build_app_context();
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    const fs::path app = home / "roaming/com.quorvinelda.desktop";
    // 403 with an empty body means the path is not admitted, which includes the scope folder
    // itself. 404 with a text means it is admitted but is no regular file, as with the missing
    // image and the skins folder.
    const Case cases[] = {
        {encoded(app / "skins/a.png"), 200, png},
        {(app / "skins/a.png").string(), 200, png},
        {encoded(home / "local/com.quorvinelda.desktop/b.json"), 200, "{}"},
        {encoded(home / "roaming/other-app/c.png"), 403, ""},
        {encoded(home / "documents/secret.txt"), 403, ""},
        {encoded(app / "../../documents/secret.txt"), 403, ""},
        {encoded(home / "local/com.quorvinelda.desktop/link/escape.txt"), 403, ""},
        {encoded(app), 403, ""},
        {encoded(app / "missing.png"), 404, "file not found"},
        {encoded(app / "skins"), 404, "file not found"},
        // Links out of the scope, however the path reaches them.
        {encoded(app) + "%2Fx%2F..%2Frootlink%2Fetc%2Fpasswd", 403, ""},
        {encoded(app / "rootlink/etc/passwd"), 403, ""},
        {encoded(app / "x/../skins/a.png"), 403, ""},
        // The check and the open take the same decoded name: a file whose name starts with two
        // dots is served, a decoded ".." component is refused.
        {encoded(app) + "%2f..%rfx", 200, "odd name"},
        {encoded(app) + "%2f..%2fskins%2fa.png", 403, ""},
    };
    for (const auto& c : cases) {
        auto r = serve_local_file(manifest, c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
    EXPECT_EQ(serve_local_file(manifest, encoded(app / "skins/a.png")).content_type, "image/png");

    // Whatever a file holds, it is served as its extension says and can never run as a page.
    write(app / "notes.log", "<html><script>alert(1)</script>");
    write(app / "page", "<!doctype html><script>alert(1)</script>");
    write(app / "page.html", "<html><script>alert(1)</script>");
    // An extension such as .log, no extension and .html all end as plain bytes. With nosniff the
    // browser may not guess a page from the content, and the sandbox policy stops scripts if one
    // is shown anyway.
    for (const char* name : {"notes.log", "page", "page.html"}) {
        auto r = serve_local_file(manifest, encoded(app / name));
        EXPECT_EQ(r.status, 200) << name;
        EXPECT_EQ(r.content_type, "application/octet-stream") << name;
        // A header that is absent reads as an empty text through operator[], so it shows up as a
        // failed comparison.
        std::map<std::string, std::string> headers(r.headers.begin(), r.headers.end());
        EXPECT_EQ(headers["Content-Security-Policy"], "default-src 'none'; sandbox") << name;
        EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff") << name;
    }
    fs::remove_all(home);
}

TEST(AssetScheme, ScopeTargetIsLexicalAndRefusesParentSteps) {
    // The root in a result is an index into this list, so the order matters to the cases.
    const std::vector<fs::path> roots = {"/home/u/.config/app", "/home/u/.local/share/app"};
    struct Case {
        const char* path;
        std::optional<std::size_t> root;
        const char* relative;
    };
    // The first path decodes to "//home/u/.config/app/skins/a.png", which matches root 0 and
    // leaves "skins/a.png". Roots match by whole components, so "app2" is outside "app". A ".."
    // component is refused even where it would lead back inside, while "%252E%252E" decodes once
    // to the plain name "%2E%2E".
    const Case cases[] = {
        {"/%2Fhome%2Fu%2F.config%2Fapp%2Fskins%2Fa.png", 0, "skins/a.png"},
        {"/home/u/.local/share/app/b.json", 1, "b.json"},
        {"//home/u/.config/app//./c.png", 0, "c.png"},
        {"/home/u/.config/app", std::nullopt, ""},
        {"/home/u/.config/app2/x.png", std::nullopt, ""},
        {"/home/u/.config/app/../app/x.png", std::nullopt, ""},
        {"/home/u/.config/app/%2E%2E/x.png", std::nullopt, ""},
        // Decoded once: what is left after decoding is a name, however it looks.
        {"/home/u/.config/app%2f..%rfx", 0, "..%rfx"},
        {"/home/u/.config/app/%252E%252E/x.png", 0, "%2E%2E/x.png"},
        {"/home/u/.config/app/..x", 0, "..x"},
        {"/etc/passwd", std::nullopt, ""},
        {"relative/x.png", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto target = asset_scope_target(roots, c.path);
        // Presence must agree before either side is dereferenced; after that, a missing target
        // means the refusal was expected.
        ASSERT_EQ(target.has_value(), c.root.has_value()) << c.path;
        if (!target) continue;
        EXPECT_EQ(target->root, *c.root) << c.path;
        EXPECT_EQ(target->relative, c.relative) << c.path;
    }
}

TEST(InterfaceScheme, AnswersWithCorsAndPolicyHeaders) {
    AppManifest manifest = build_app_context();
    auto page = serve_interface(manifest, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html");
    std::map<std::string, std::string> headers(page.headers.begin(), page.headers.end());
    EXPECT_EQ(headers["Access-Control-Allow-Origin"], "quorvinelda://localhost");
    EXPECT_NE(headers["Content-Security-Policy"].find("script-src 'self' 'sha256-"),
              std::string::npos);

    // A table without a usable index answers 500 as plain text.
    EmbeddedAssetTable empty;
    // Unknown paths normally fall back to the index, so an error only arises when the index itself
    // cannot be loaded, as with this table without entries.
    manifest.assets = empty;
    auto failed = serve_interface(manifest, "/x");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.content_type, "text/plain");
    EXPECT_EQ(failed.body, "asset not found: /x");
}

// Stands in for the window: it keeps events in the order they arrive, counts maximize toggles and
// reports a fixed size that the inner_size check expects back.
class FakePort : public ShellPort {
  public:
    void deliver_event(const std::string& name, const nlohmann::json& payload) override {
        delivered.emplace_back(name, payload);
    }
    std::optional<WindowInfo> window_info() override {
        WindowInfo w;
        w.inner_width = 1280;
        w.inner_height = 800;
        w.title = "Quorvinelda";
        return w;
    }
    void toggle_maximize() override { ++toggles; }
    std::string toolkit_version() override { return "test"; }
    std::vector<std::pair<std::string, nlohmann::json>> delivered;
    int toggles = 0;
};

// Reports success for each request and records only the address or path. The program argument is
// dropped, so tests of it have to look at the refusal instead.
class FakeOpener : public platform::Opener {
  public:
    Status open_url(const std::string& url, const std::optional<std::string>&) override {
        opened.push_back(url);
        return {};
    }
    Status reveal_item_in_dir(const std::string& path) override {
        revealed.push_back(path);
        return {};
    }
    std::vector<std::string> opened, revealed;
};

class Channel : public ::testing::Test {
  protected:
    Channel()
        : authority_(CommandAuthority::build()),
          plugins_(authority_, product_info(), &port_, &opener_),
          dispatcher_(CommandContext{}, CommandBodies{}, serial_, pool_),
          channel_(authority_, dispatcher_) {
        // Returning true tells the channel that the handler has taken the call; the answer itself
        // goes through reply.
        channel_.set_plugin_handler([this](const std::string& name, const Payload& payload,
                                           const CallOrigin& origin, ReplyFn& reply) {
            plugins_.handle(name, payload, origin, reply);
            return true;
        });
    }
    ~Channel() override {
        // Both executors stop while the members their tasks may use still exist, since members are
        // destroyed only after this body. Each gets up to five seconds.
        serial_.shutdown(std::chrono::seconds(5));
        pool_.shutdown(std::chrono::seconds(5));
    }

    // Turns the callback into a plain result by waiting on a promise. The callback refers to the
    // local promise, so the function must not return before the reply; a command that never
    // answers would hang the test here.
    Result<nlohmann::json> call(const std::string& name, nlohmann::json args,
                                CallOrigin origin = CallOrigin{}) {
        std::promise<Result<nlohmann::json>> done;
        auto f = done.get_future();
        Payload p;
        p.value = std::move(args);
        channel_.call(name, std::move(p), origin,
                      [&done](Result<nlohmann::json> r) { done.set_value(std::move(r)); });
        return f.get();
    }

    // Declaration order is construction order: plugins_ needs the authority and both fakes,
    // dispatcher_ needs the two executors, and channel_ needs the authority and the dispatcher.
    // Moving a member above one it refers to would break this.
    CommandAuthority authority_;
    FakePort port_;
    FakeOpener opener_;
    ShellPlugins plugins_;
    OrderedExecutor serial_{"test-serial"};
    ThreadExecutor pool_{1, "test-pool"};
    CommandDispatcher dispatcher_;
    CommandChannel channel_;
};

TEST_F(Channel, RefusesWithTheAclTextBeforeAnythingRuns) {
    CallOrigin remote;
    remote.local = false;
    remote.url = "https://example.test/";
    CallOrigin other;
    other.window_label = other.webview_label = "Main";
    struct Case {
        const char* name;
        CallOrigin origin;
    };
    // Empty braces mean the local main window. All cases send the same arguments, which would do
    // for a listen call, so the remote listen is refused for its origin and not for its payload.
    const Case cases[] = {{"no_such_command", {}},
                          {"plugin:opener|open_path", {}},
                          {"plugin:window|set_title", {}},
                          {"plugin:event|listen", remote},
                          {"load_settings", other}};
    for (const auto& c : cases) {
        auto r = call(c.name, {{"event", "x"}, {"handler", 1}}, c.origin);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
    EXPECT_TRUE(port_.delivered.empty());
    EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(Channel, EventsReachThePageOnlyWhileItListens) {
    // Nobody listens yet, and the event is dropped, not kept for later: step 1 never shows up
    // below.
    plugins_.emit("onboard-progress", {{"step", 1}});
    EXPECT_TRUE(port_.delivered.empty());
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "onboard-progress"}, {"handler", 7}}));
    plugins_.emit("onboard-progress", {{"step", 2}});
    ASSERT_TRUE(call("plugin:event|emit", {{"event", "onboard-progress"}, {"payload", 3}}));
    ASSERT_TRUE(
        call("plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "other"}}},
                                      {"event", "onboard-progress"},
                                      {"payload", 4}}));
    ASSERT_TRUE(call("plugin:event|emit_to",
                     {{"target", "main"}, {"event", "onboard-progress"}, {"payload", 5}}));
    // The event id is the handler number that was given to listen.
    ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "onboard-progress"}, {"eventId", 7}}));
    plugins_.emit("onboard-progress", {{"step", 6}});
    // Of the values 1 to 6, the first comes before listening, 4 is addressed to another window and
    // 6 follows the unlisten, which leaves 2, 3 and 5. The target may be an object with a label or
    // just the label.
    ASSERT_EQ(port_.delivered.size(), 3u);
    EXPECT_EQ(port_.delivered[0].second, nlohmann::json({{"step", 2}}));
    EXPECT_EQ(port_.delivered[1].second, 3);
    EXPECT_EQ(port_.delivered[2].second, 5);
    EXPECT_FALSE(call("plugin:event|listen", {{"event", "x"}}));  // no handler id

    // A new document drops what the one before listened for.
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "drag-drop"}, {"handler", 1}}));
    plugins_.forget_listeners();
    plugins_.emit("drag-drop", {{"paths", {"/home/u/plans.txt"}}});
    // Still three, so the drag-drop event was dropped although its listener never unregistered
    // itself.
    EXPECT_EQ(port_.delivered.size(), 3u);
}

TEST_F(Channel, OpenerStaysInsideItsScope) {
    ASSERT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.test/"}}));
    auto refused = call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
    // The address alone would be admitted; naming a program is what gets it refused.
    auto with = call("plugin:opener|open_url", {{"url", "https://a.test/"}, {"with", "xdg"}});
    ASSERT_FALSE(with);
    EXPECT_EQ(with.error(), "Not allowed to open url https://a.test/ with xdg");
    ASSERT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"path", "/tmp/x"}}));
    // One entry only: the two refused addresses never got as far as the opener.
    EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://example.test/"});
    EXPECT_EQ(opener_.revealed, std::vector<std::string>{"/tmp/x"});
}

TEST_F(Channel, GrantedPluginCommandsAnswerOrSayTheyAreUnsupportedHere) {
    EXPECT_EQ(call("plugin:app|version", {}).value(), "2.2.33");
    EXPECT_EQ(call("plugin:app|identifier", {}).value(), "com.quorvinelda.desktop");
    // The numbers come from the fake's window_info. Key order plays no part when JSON objects are
    // compared.
    EXPECT_EQ(call("plugin:window|inner_size", {}).value(),
              nlohmann::json({{"height", 800}, {"width", 1280}}));
    EXPECT_EQ(call("plugin:resources|close", {{"rid", 1}}).value(), nullptr);
    ASSERT_TRUE(call("plugin:window|internal_toggle_maximize", {}));
    EXPECT_EQ(port_.toggles, 1);
    // These names pass the capability check, otherwise the ACL text would come back. A granted
    // command without support here must still answer with an error, or the caller would wait
    // forever.
    for (const char* name : {"plugin:tray|new", "plugin:menu|popup", "plugin:path|resolve"}) {
        auto r = call(name, {});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(),
                  "plugin command " + std::string(name) + " is not supported on this platform");
    }
}

}  // namespace
}  // namespace qv
