#include "platform/navigation_policy.h"

namespace qv::platform {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Schemes the user may follow a link to outside the window. The opener's own scope decides
// finally; this only keeps everything else from reaching it.
bool is_external_address(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
        if (starts_with(url, scheme)) return true;
    }
    return false;
}

// Frames the interface itself may make: an empty frame or one written from the page's own text;
// both belong to the origin of the page that made them.
bool is_inherited_blank(std::string_view url) {
    return url == "about:blank" || url == "about:srcdoc";
}

}  // namespace

bool is_app_page(std::string_view url) {
    return url.size() > kAppOrigin.size() && starts_with(url, kAppOrigin) &&
           url[kAppOrigin.size()] == '/';
}

NavigationVerdict decide_navigation(const NavigationRequest& request) {
    // One window: its own pages (a redirect among them stays inside the program's scheme) and
    // blank frames; a blank frame reached by a redirect would carry the redirecting origin.
    if (!request.new_window &&
        (is_app_page(request.url) || (!request.redirect && is_inherited_blank(request.url)))) {
        return NavigationVerdict::Allow;
    }
    // Only what the user started may take an address out of the window: a link or a script
    // acting on the user's click, never a form (its data would go along), a redirect or a page
    // acting on its own.
    if (request.user_gesture && !request.redirect && request.kind != NavigationKind::Form &&
        is_external_address(request.url)) {
        return NavigationVerdict::OpenExternally;
    }
    return NavigationVerdict::Refuse;
}

}  // namespace qv::platform
