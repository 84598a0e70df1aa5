#pragma once
// The built-in application configuration: identity, version, the main window's settings, the
// page's security policy and the local-file scope. Constants of the build; nothing is read from
// disk.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/deployment.h"
#include "documents/app_data.h"

namespace qv {

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct ProductInfo {
    std::string name;
    std::string version_text;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct MainWindowSettings {
    std::string label = "main";
    std::string page = "index.html";  // relative to the program's own origin
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    Rgba background;
    bool drag_drop = true;  // the shell reports file drags and drops to the page
    bool zoom_hotkeys = false;
    bool incognito = false;  // web data is kept between runs
    bool browser_extensions = false;
};

struct SecurityPolicy {
    std::string content_security_policy;  // no script-src: the shell adds it per page
    // Local files the page may load through the asset scheme. "$APPDATA" is the roaming data
    // folder joined with the identifier, "$APPLOCALDATA" the local one; "/**" is any depth.
    std::vector<std::string> asset_scope;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;
    std::string frontend_dist;
    MainWindowSettings main_window;
    SecurityPolicy security;
    std::vector<std::string> icon_files;
};

// The default window icon: 32 x 32 RGBA, rows top to bottom, referenced in place.
struct WindowIcon {
    int width = 32;
    int height = 32;
    std::span<const std::uint8_t> rgba;
};

inline constexpr const char* kAppVersion = "2.2.33";
// The identifier (kAppIdentifier) is the data folder's name: documents/app_data.h holds it, once.

// The page's security policy for the hosts of `record`.
std::string content_security_policy(const DeploymentRecord& record);

AppConfig app_config(const DeploymentRecord& record);
ProductInfo product_info();
WindowIcon default_window_icon();

// "2.2.33" -> {2, 2, 33}; throws on a text that is not MAJOR.MINOR.PATCH (the version is a
// constant, so a throw means a broken build and stops start-up).
SemanticVersion parse_semantic_version(const std::string& text);

}  // namespace qv
