/*
 * Decides by plain string comparison whether a host or an update URL fits the deployment record.
 * The host rules rest on one test for names below a domain, with exact matches added for certain
 * hosts. The URL rule takes the scheme and host first, then splits the path into segments and
 * compares them with the two accepted layouts. An empty field in the record matches no host.
 */
#include "cloud/host_rules.h"

#include <string>
#include <vector>

namespace qv::cloud {

namespace {

// A host strictly under the domain: at least one label before ".<domain>".
bool is_under(std::string_view host, std::string_view domain) {
    // An empty domain would otherwise match a host that ends in a dot. For "example.org",
    // "a.example.org" passes, ".example.org" is too short, and "badexample.org" fails below
    // because the character before the domain is "d" and not a dot.
    if (domain.empty() || host.size() <= domain.size() + 1) return false;
    return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Empty parts are kept, and n separators give n + 1 parts, so "1.2.3." has four and "1..3" has an
// empty one; both fail as a version. The parts are views into the given text and must not outlive
// it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

bool is_backend_host(const DeploymentRecord& record, std::string_view host) {
    return is_under(host, record.backend_domain);
}

bool is_allowed_pack_host(const DeploymentRecord& record, std::string_view host) {
    // The domains here need a label in front of them; the content delivery host has to match
    // exactly.
    return is_under(host, record.storage_api_domain) ||
           is_under(host, record.storage_public_domain) || is_under(host, record.worker_domain) ||
           is_under(host, record.backend_domain) ||
           (!record.content_delivery_host.empty() && host == record.content_delivery_host) ||
           is_under(host, record.product_domain);
}

bool is_allowed_update_host(const DeploymentRecord& record, std::string_view host) {
    const auto& domain = record.update_download_domain;
    // Unlike the pack domains, the bare update domain is accepted as well as the names below it.
    return (!domain.empty() && (host == domain || is_under(host, domain))) ||
           (!record.update_static_host.empty() && host == record.update_static_host);
}

bool is_version_triplet(std::string_view text) {
    auto parts = split(text, '.');
    if (parts.size() != 3) return false;
    for (auto part : parts) {
        if (part.empty()) return false;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
        }
    }
    return true;
}

bool is_allowed_update_url(const DeploymentRecord& record, const platform::UrlParts& url) {
    if (url.scheme != "https" || !is_allowed_update_host(record, url.host)) return false;
    std::string_view path = url.path;
    path = path.substr(0, path.find_first_of("?#"));
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    // Slashes were trimmed at the ends only, so a doubled one inside leaves an empty segment:
    // "download//x" has three segments and is refused.
    auto segments = split(path, '/');
    if (segments.size() == 2 && segments[0] == "download") {
        constexpr std::string_view prefix = "Quorvinelda-Setup-";
        constexpr std::string_view suffix = ".sh";
        std::string_view name = segments[1];
        // "Quorvinelda-Setup-1.2.3.sh" has 26 characters; taking off 18 for the prefix and 3 for
        // the suffix leaves the 5 of "1.2.3".
        return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
               name.ends_with(suffix) &&
               is_version_triplet(
                   name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
    return segments.size() == 4 && segments[0] == "updates" && segments[1] == "linux" &&
           is_version_triplet(segments[2]) &&
           (segments[3] == "installer.sh" || segments[3] == "payload.zip");
}

}  // namespace qv::cloud
