/*
 * Supplies the build's constants as structs and derives the page's content security policy from
 * the hosts in a deployment record. app_config puts the whole configuration together and gets the
 * policy text from content_security_policy, while product_info passes the version constant through
 * parse_semantic_version, so a malformed constant throws there. Nothing here keeps state between
 * calls.
 */
#include "app/app_config.h"

#include <charconv>
#include <stdexcept>

#include "app/window_icon_data.h"

namespace qv {

namespace {

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (const auto& p : parts) {
        // The separator goes in only once there is text before it, so the result neither starts
        // nor ends with one.
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

std::string any_subdomain(std::string_view domain) {
    return "https://*." + std::string(domain);
}
std::string exact_host(std::string_view host) {
    return "https://" + std::string(host);
}

}  // namespace

std::string content_security_policy(const DeploymentRecord& r) {
    // The command channel is a script message handler, not a fetch; the page's own origin stands
    // where a fetch-based channel would be, so the interface can read its data files.
    std::vector<std::string> connect = {"quorvinelda:",
                                        "quorvinelda://localhost",
                                        "http://localhost:*",
                                        "http://127.0.0.1:*",
                                        any_subdomain(r.backend_domain),
                                        exact_host(r.backend_project_host),
                                        any_subdomain(r.storage_api_domain),
                                        any_subdomain(r.storage_public_domain),
                                        any_subdomain(r.worker_domain),
                                        any_subdomain(r.product_domain)};
    // A listed fetch directive replaces default-src rather than adding to it, which is why 'self'
    // is repeated for images, styles and fonts. base-uri and form-action have no fallback to
    // default-src, so they must be spelled out.
    std::vector<std::string> directives = {
        "default-src 'self'",
        "connect-src " + join(connect, " "),
        "img-src 'self' https: data: blob: asset: asset://localhost",
        "style-src 'self' 'unsafe-inline'",
        "font-src 'self' data:",
        // The page embeds no plug-in, never changes its base address and submits no form: a
        // link or form injected into it can neither load a plug-in nor send data off the page.
        "object-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    };
    return join(directives, "; ");
}

AppConfig app_config(const DeploymentRecord& record) {
    AppConfig config;
    config.product_name = "Quorvinelda";
    config.version = kAppVersion;
    config.identifier = kAppIdentifier;
    config.dev_url = "http://localhost:1420/";
    config.frontend_dist = "../dist";

    MainWindowSettings& w = config.main_window;
    w.title = config.product_name;
    w.width = 1280;
    w.height = 800;
    w.min_width = 960;
    w.min_height = 640;
    w.background = Rgba{0xF0, 0xF4, 0xF8, 0xFF};

    config.security.content_security_policy = content_security_policy(record);
    config.security.asset_scope = {"$APPDATA/**", "$APPLOCALDATA/**"};
    config.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/icon.png",
                         "icons/icon.ico"};
    return config;
}

SemanticVersion parse_semantic_version(const std::string& text) {
    SemanticVersion v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // from_chars takes no leading blank or plus sign and reports a number too large for int,
        // so such texts end here.
        if (ec != std::errc() || next == p) throw std::invalid_argument("bad version " + text);
        p = next;
        if (i < 2) {
            // "2.2" stops here: after the second number the text is used up where a dot must
            // follow.
            if (p == end || *p != '.') throw std::invalid_argument("bad version " + text);
            ++p;
        }
    }
    // Anything left after the third number is refused, so "2.2.33-rc" throws instead of passing as
    // 2.2.33.
    if (p != end) throw std::invalid_argument("bad version " + text);
    return v;
}

ProductInfo product_info() {
    ProductInfo info;
    info.name = "Quorvinelda";
    info.version_text = kAppVersion;
    info.version = parse_semantic_version(info.version_text);
    info.authors = "Quorvinelda";
    info.description = "Quorvinelda desktop cloud shell";
    info.package_name = "quorvinelda";
    return info;
}

WindowIcon default_window_icon() {
    return WindowIcon{32, 32, std::span<const std::uint8_t>(kWindowIconRgba)};
}

}  // namespace qv
