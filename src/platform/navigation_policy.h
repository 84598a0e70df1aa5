#pragma once
// Which documents the window may show. The window shows the program's own pages
// (quorvinelda://localhost/) and nothing else: every navigation, redirect, form submission and new
// window that leads anywhere else is refused, in every frame, so no page of another origin ever
// becomes a document that could reach the command channel or receive its events. A link that the
// user followed to a web or mail address is handed to the desktop's default program instead.
// Pure functions, so the policy is tested without a window.

#include <string_view>

namespace qv::platform {

// The origin the window serves its interface on, and the asset scheme's.
inline constexpr std::string_view kAppOrigin = "quorvinelda://localhost";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

// An address of a page of the program's own origin: "quorvinelda://localhost/" and below. Other
// hosts, ports, user parts and the asset scheme are not.
bool is_app_page(std::string_view url);

enum class NavigationKind { Link, Form, Other };

struct NavigationRequest {
    std::string_view url;
    NavigationKind kind = NavigationKind::Other;
    bool new_window = false;    // the page asked for another window (target, window.open)
    bool user_gesture = false;  // started by the user's own click or key
    bool redirect = false;      // a server's answer sent the load on to `url`
};

enum class NavigationVerdict {
    Allow,           // load it in the view
    OpenExternally,  // refuse it here and hand the address to the opener (which checks its scope)
    Refuse,          // drop it
};

NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace qv::platform
