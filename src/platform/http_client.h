#pragma once
// The program's one HTTP client (libcurl underneath): one request at a time per call, on the
// caller's thread, with every wait bounded and a cancel that ends the call at once.
//
// Redirects are followed by this code, not by libcurl, so that each hop can be checked by the
// caller (allowed hosts, https only) and so that credentials never travel to another origin.
// Nothing here can switch certificate verification off; a test may name an extra CA bundle.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

// The parts of an absolute URL that decide where a request goes.
struct UrlParts {
    std::string scheme;      // lower case
    std::string host;        // lower case, without brackets for IPv6
    std::uint16_t port = 0;  // explicit or the scheme's default
    std::string path;        // with the query, never empty ("/")
    bool same_origin(const UrlParts& o) const {
        return scheme == o.scheme && host == o.host && port == o.port;
    }
};

// Parses an absolute http or https URL; none for anything else or for a URL with user
// information. `base` resolves a relative reference (a redirect's Location).
std::optional<UrlParts> parse_http_url(std::string_view url);
// Parses an absolute URL of any scheme (host may then be empty, port 0 when the scheme has no
// default), or says what is wrong with it. A URL with user information is refused here too.
Result<UrlParts> parse_url(std::string_view url);
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// Ends a running request from another thread within a poll round (milliseconds). One token may
// serve one request at a time; a token cancelled before the request starts ends it at once.
class HttpCancel {
  public:
    HttpCancel();
    ~HttpCancel();
    HttpCancel(const HttpCancel&) = delete;
    HttpCancel& operator=(const HttpCancel&) = delete;

    void cancel();
    bool cancelled() const;

    struct State;  // shared with the running request

  private:
    friend class HttpTransfer;
    std::shared_ptr<State> state_;
};

// What happens to the caller's headers when a redirect leaves the first URL's origin (scheme,
// host and port).
enum class CrossOriginHeaders {
    DropCredentials,  // drop Authorization, Proxy-Authorization, Cookie, x-api-key; keep the rest
    DropAll,          // send none of the caller's headers to another origin
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;  // a body without a Content-Type header is sent without one
    std::string body;

    std::chrono::milliseconds connect_timeout{10'000};  // per connection
    std::chrono::milliseconds total_timeout{0};         // the whole call, all hops; 0 = none
    // Longest silence once the answer's head has arrived; 0 = none.
    std::chrono::milliseconds idle_timeout{0};
    std::size_t max_body = 0;  // bytes of the final answer's body; 0 = no limit

    int max_redirects = 0;    // 0: a 3xx answer is returned as it is
    bool https_only = false;  // every hop, the first included, must be https
    CrossOriginHeaders cross_origin = CrossOriginHeaders::DropCredentials;
    // Asked before each redirect is followed (after the built-in checks); false refuses the hop.
    std::function<bool(const UrlParts& to)> allow_hop;

    bool use_system_proxy = false;  // else no proxy, whatever the environment says
    std::string extra_ca_file;      // tests: trust this CA bundle instead of the system store

    // Streaming: called once with the final answer's status and headers (false aborts), then
    // with each piece of its body (false aborts). Without on_data the body is collected.
    std::function<bool(int status, const std::vector<HttpHeader>& headers)> on_head;
    std::function<bool(std::string_view piece)> on_data;

    std::shared_ptr<HttpCancel> cancel;
};

enum class HttpFailure {
    None,
    InvalidRequest,    // not an absolute http(s) URL, http where https_only, a bad header
    Cancelled,         // the token was cancelled
    ConnectTimeout,    // no connection within connect_timeout
    Timeout,           // total_timeout passed
    IdleTimeout,       // the answer went silent for idle_timeout
    TooLarge,          // the body passed max_body
    RedirectRefused,   // a hop broke a rule (scheme, https to http, allow_hop)
    TooManyRedirects,  // more than max_redirects hops
    Aborted,           // on_head or on_data returned false
    Network,           // resolving, connecting, TLS, or the connection broke
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::None;
    std::string error;  // for the failure; never holds a URL's query or a header value
    int status = 0;     // of the last answer received (0 when none)
    std::vector<HttpHeader> headers;
    std::string body;       // collected when the request had no on_data
    std::string final_url;  // the URL of the last hop tried
    bool head_received = false;

    bool ok() const { return failure == HttpFailure::None; }
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// Runs the request to its end: an answer, or a failure. Never throws.
HttpResponse http_send(const HttpRequest& request);

// A URL fit for error texts and logs: scheme, host, port and path, without query or fragment.
std::string redact_url(std::string_view url);

}  // namespace qv::platform
