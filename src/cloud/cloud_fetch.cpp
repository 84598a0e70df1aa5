/*
 * Sends one request to the backend and packs the answer as JSON. cloud_fetch checks scheme and
 * host, fills in the request, lets guarded_send carry it out under the same host rule, and gives
 * status and bytes to cloud_fetch_result. An HTTP error status is still a result; an error comes
 * back only for a bad URL, a refusal or an exchange that got no response head.
 */
#include "cloud/cloud_fetch.h"

#include <chrono>

#include "cloud/guarded_send.h"
#include "cloud/host_rules.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "core/unicode_case.h"

namespace qv::cloud {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxAnswerBytes = std::size_t{8} << 20;
constexpr std::string_view kNoConnection = "無法連線至雲端：";
constexpr std::string_view kOnlyHttps = "only https is allowed";
constexpr std::string_view kHostNotAllowed = "host not allowed";

}  // namespace

std::string cloud_fetch_method(std::string_view method) {
    // "patch" gives "PATCH", while "HEAD" falls back to "GET".
    std::string upper = unicode_upper(method);
    for (std::string_view m : {"PUT", "POST", "PATCH", "DELETE"}) {
        if (upper == m) return upper;
    }
    return "GET";
}

// An HTML page gives body {} and its start as raw; the text "5" gives body 5 and raw "5"; an empty
// text gives {} and "".
json cloud_fetch_result(int status, std::string_view bytes) {
    std::string text = sanitize_utf8(bytes);
    // The error's text is not needed: the parser that reports none throws nothing either, which
    // matters for the HTML pages that proxies and gateways answer with.
    auto parsed = parse_utf8_json(text);
    json body = parsed ? *parsed : json::object();
    json raw = nullptr;
    if (!parsed || !(parsed->is_object() || parsed->is_array())) {
        raw = std::string(utf8_prefix(text, 240));
    }
    return json{{"status", status}, {"body", std::move(body)}, {"raw", std::move(raw)}};
}

Result<json> cloud_fetch(const DeploymentRecord& record, const CloudFetchArgs& args) {
    auto url = platform::parse_url(args.url);
    if (!url) return make_error(url.error());
    if (url->scheme != "https") return make_error(std::string(kOnlyHttps));
    if (!is_backend_host(record, url->host)) return make_error(std::string(kHostNotAllowed));

    platform::HttpRequest request;
    request.method = cloud_fetch_method(args.method);
    request.url = args.url;
    for (const auto& [name, value] : args.headers) request.headers.push_back({name, value});
    if (args.body && !args.body->empty()) request.body = *args.body;
    request.connect_timeout = 4s;
    request.total_timeout = 8s;
    request.max_body = kMaxAnswerBytes;

    // The check above covers args.url alone; this callback lets guarded_send put the same question
    // for the hosts it goes to.
    auto sent = guarded_send(std::move(request), [&record](std::string_view host) {
        return is_backend_host(record, host);
    });
    switch (sent.refusal) {
        case HopRefusal::NotHttps:
            return make_error(std::string(kOnlyHttps));
        case HopRefusal::HostNotAllowed:
            return make_error(std::string(kHostNotAllowed));
        case HopRefusal::None:
            break;
    }
    const auto& http = sent.http;
    // Without a response head there is no status to report, so this transport failure is returned
    // as an error.
    if (!http.head_received) return make_error(std::string(kNoConnection) + http.error);
    // An answer whose body broke off, ran too long or was too large counts as an empty text.
    return cloud_fetch_result(http.status, http.ok() ? std::string_view(http.body) : "");
}

}  // namespace qv::cloud
