#pragma once
// The one way the cloud commands reach the network: https on every hop, at most 10 redirects,
// each one checked against the caller's host rule, the caller's headers sent to the first origin
// only, a 30 s limit on silence once the answer has begun, and a cap on the body.

#include <functional>
#include <string_view>

#include "platform/http_client.h"

namespace qv::cloud {

// Why a redirect was not followed, so the caller can answer as it would for the first URL.
enum class HopRefusal { None, NotHttps, HostNotAllowed };

struct GuardedResponse {
    platform::HttpResponse http;
    HopRefusal refusal = HopRefusal::None;
};

using HostRule = std::function<bool(std::string_view host)>;

// Sends the request with the guards above laid over it (https only, redirects, headers, idle
// limit). The caller sets method, URL, headers, body, deadlines, the body cap and streaming.
GuardedResponse guarded_send(platform::HttpRequest request, const HostRule& host_allowed);

}  // namespace qv::cloud
