// The built-in configuration: identity, the main window, the security policy and the icon.

#include "app/app_config.h"

#include <gtest/gtest.h>

#include "app/app_context.h"

namespace qv {
namespace {

// Test hosts only: the program's own record is never used here.
constexpr DeploymentRecord kTestRecord{
    .backend_domain = "backend.test",
    .backend_project_host = "project.backend.test",
    .storage_api_domain = "storage-api.test",
    .storage_public_domain = "storage-public.test",
    .worker_domain = "workers.test",
    .product_domain = "product.test",
    .update_download_domain = "download.product.test",
    .update_static_host = "static.pages.test",
    .content_delivery_host = "cdn.product.test",
};

TEST(AppConfig, SecurityPolicyNamesTheRecordsHostsInOrder) {
    EXPECT_EQ(content_security_policy(kTestRecord),
              "default-src 'self'; "
              "connect-src quorvinelda: quorvinelda://localhost http://localhost:* "
              "http://127.0.0.1:* https://*.backend.test https://project.backend.test "
              "https://*.storage-api.test https://*.storage-public.test https://*.workers.test "
              "https://*.product.test; "
              "img-src 'self' https: data: blob: asset: asset://localhost; "
              "style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:; "
              "object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(AppConfig, IdentityWindowAndScope) {
    AppConfig c = app_config(kTestRecord);
    EXPECT_EQ(c.product_name, "Quorvinelda");
    EXPECT_EQ(c.version, "2.2.33");
    EXPECT_EQ(c.identifier, "com.quorvinelda.desktop");
    EXPECT_EQ(c.dev_url, "http://localhost:1420/");
    const MainWindowSettings& w = c.main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Quorvinelda");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 800));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(960, 640));
    // The colour is pinned as numbers here and as "#F0F4F8" in ShellWindowFollowsTheManifest, so a
    // new background has to change in both tests.
    EXPECT_EQ(std::make_tuple(w.background.r, w.background.g, w.background.b, w.background.a),
              std::make_tuple(0xF0, 0xF4, 0xF8, 0xFF));
    EXPECT_TRUE(w.focus);
    EXPECT_FALSE(w.zoom_hotkeys);
    EXPECT_FALSE(w.incognito);
    EXPECT_EQ(c.security.asset_scope,
              (std::vector<std::string>{"$APPDATA/**", "$APPLOCALDATA/**"}));
    EXPECT_EQ(c.icon_files.size(), 4u);
}

TEST(AppConfig, ProductInfoAndVersionParse) {
    ProductInfo p = product_info();
    EXPECT_EQ(p.version_text, "2.2.33");
    EXPECT_EQ(std::make_tuple(p.version.major, p.version.minor, p.version.patch),
              std::make_tuple(2, 2, 33));
    EXPECT_EQ(p.description, "Quorvinelda desktop cloud shell");
    EXPECT_EQ(p.package_name, "quorvinelda");
    // These texts break the three-number form in different ways: nothing at all, one number short,
    // one too many, a letter, a suffix. An unrelated exception type fails the test as well.
    for (const char* bad : {"", "2.2", "2.2.33.1", "2.x.3", "2.2.33-beta"}) {
        EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << bad;
    }
}

TEST(AppConfig, WindowIconIsAnOpaque32PixelSquare) {
    WindowIcon icon = default_window_icon();
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Index 3 is the first pixel's alpha byte and each step of 4 reaches the next one: 32 x 32
    // pixels of 4 bytes make 4096. ASSERT stops at the first pixel that is not opaque instead of
    // reporting up to 1024 of them.
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;
}

TEST(AppConfig, ShellWindowFollowsTheManifest) {
    AppManifest m = build_app_context();
    platform::WindowSettings s = window_settings(m);
    EXPECT_EQ(s.label, "main");
    EXPECT_EQ(s.start_url, "quorvinelda://localhost/index.html");
    EXPECT_EQ(s.background, "#F0F4F8");
    EXPECT_EQ(s.icon_size, 32);
    // An exact count, so a change to what the authority allows has to update this number too.
    EXPECT_EQ(m.authority.allowed_count(), 187u);
}

}  // namespace
}  // namespace qv
