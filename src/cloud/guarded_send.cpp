/*
 * Lays fixed guards over a caller's request, sends it, and works out from the outcome which guard
 * stopped a redirect.
 */
#include "cloud/guarded_send.h"

#include <chrono>

namespace qv::cloud {

GuardedResponse guarded_send(platform::HttpRequest request, const HostRule& host_allowed) {
    using namespace std::chrono_literals;
    GuardedResponse out;
    bool host_refused = false;
    request.https_only = true;
    request.max_redirects = 10;
    request.cross_origin = platform::CrossOriginHeaders::DropAll;
    // Zero counts as unset; an idle limit the caller chose stands.
    if (request.idle_timeout.count() == 0) request.idle_timeout = 30s;
    request.allow_hop = [&host_allowed, &host_refused](const platform::UrlParts& to) {
        if (host_allowed(to.host)) return true;
        // A refused redirect comes back as one failure code, so this flag is what tells a
        // disallowed host from a hop that was not https.
        host_refused = true;
        return false;
    };
    out.http = platform::http_send(request);
    if (out.http.failure == platform::HttpFailure::RedirectRefused) {
        out.refusal = host_refused ? HopRefusal::HostNotAllowed : HopRefusal::NotHttps;
    }
    return out;
}

}  // namespace qv::cloud
